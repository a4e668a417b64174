#pragma once
// The service in a temporary program folder on one simulated controller:
// made (the object only, for tests that drive its pieces) or started (Run on
// a thread of its own, listening on a free port).
// Header-only: bench programs include test rigs without linking orv_test_support.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "common/log/Log.h"
#include "service/WatchService.h"
#include "tests/support/LocalPorts.h"
#include "tests/support/ServiceConfig.h"
#include "tests/support/SimController.h"
#include "tests/support/TempDir.h"

namespace orvtest {

// A new service object on a program folder. The process has one log and the
// end of every service object stops it; it is restarted first, so each
// service object of a test program logs as the first one of a process does.
inline std::unique_ptr<orv::CWatchService> MakeService(const std::string& programFolder)
{
    orv::Log().RestartLog();
    return std::make_unique<orv::CWatchService>(programFolder);
}

struct RigOptions {
    bool paced = false;          // the controller answers at 4800-baud speed
    int writeAndReadInterval = 0;
    int timeInterval = 60;       // minutes: the poll stays out of the way after its first round
    bool waitFirstPoll = true;   // Start returns once the first poll round is over
    uint8_t passwordMask = 0x5A;
    std::string extraIni;        // more sections for config.ini
};

class ServiceRig {
public:
    ServiceRig() = default;
    ~ServiceRig() { Stop(); }
    ServiceRig(const ServiceRig&) = delete;
    ServiceRig& operator=(const ServiceRig&) = delete;

    // The controller, config.ini (its link the only port, a free server port)
    // and the service object, not running.
    bool Make(const RigOptions& options = RigOptions())
    {
        if (m_dir.Path().empty() || !m_controller.Start(m_dir, "ctl", options.paced))
            return false;
        m_port = FreePort();
        if (m_port <= 0)
            return false;
        ServiceConfig config;
        config.ports = {m_controller.Link()};
        config.serverPort = m_port;
        config.passwordMask = options.passwordMask;
        config.writeAndReadInterval = options.writeAndReadInterval;
        config.timeInterval = options.timeInterval;
        config.extra = options.extraIni;
        if (!WriteServiceConfig(m_dir.Path(), config))
            return false;
        m_svc = MakeService(m_dir.Path());
        return true;
    }

    // Make, then Run on a thread of its own until the server listens.
    bool Start(const RigOptions& options = RigOptions())
    {
        if (!Make(options))
            return false;
        orv::CWatchService* s = m_svc.get();
        m_runner = std::thread([s] { s->Run(); });
        // Watched from outside: the service's members belong to its threads.
        if (!WaitForListen(m_port, 20000))
            return false;
        if (options.waitFirstPoll)
            WaitForQuietLine();
        return true;
    }

    // The poll's first round is over when the line has been quiet a while.
    void WaitForQuietLine()
    {
        uint64_t last = Sim().GetStats().requests;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int quiet = 0;
        while (quiet < 5 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            uint64_t now = Sim().GetStats().requests;
            quiet = (now == last && now > 13) ? quiet + 1 : 0;
            last = now;
        }
    }

    // Stops the service if Start ran it, then ends the object and the controller.
    void Stop()
    {
        if (m_svc && m_runner.joinable()) {
            m_svc->Stop();
            m_runner.join();
        }
        m_svc.reset();
        m_controller.Sim().Stop();
    }

    std::string OperLogPath() const { return m_dir.File("data/log/UserOper.log"); }
    std::string LogFolder() const { return m_dir.File("data/log"); }

    const TempDir& Dir() const { return m_dir; }
    SimPort& Controller() { return m_controller; }
    ctlsim::Simulator& Sim() { return m_controller.Sim(); }
    // The service object: null before Make and after Stop.
    orv::CWatchService* Service() const { return m_svc.get(); }
    // The service's message server.
    int Port() const { return m_port; }

private:
    TempDir m_dir;
    SimPort m_controller;
    std::unique_ptr<orv::CWatchService> m_svc;
    int m_port = 0;
    std::thread m_runner; // runs the service once Start made it
};

} // namespace orvtest
