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
        if (dir.Path().empty() || !controller.Start(dir, "ctl", options.paced))
            return false;
        port = FreePort();
        if (port <= 0)
            return false;
        ServiceConfig config;
        config.ports = {controller.link};
        config.serverPort = port;
        config.passwordMask = options.passwordMask;
        config.writeAndReadInterval = options.writeAndReadInterval;
        config.timeInterval = options.timeInterval;
        config.extra = options.extraIni;
        if (!WriteServiceConfig(dir.Path(), config))
            return false;
        svc = MakeService(dir.Path());
        return true;
    }

    // Make, then Run on a thread of its own until the server listens.
    bool Start(const RigOptions& options = RigOptions())
    {
        if (!Make(options))
            return false;
        orv::CWatchService* s = svc.get();
        m_runner = std::thread([s] { s->Run(); });
        // Watched from outside: the service's members belong to its threads.
        if (!WaitForListen(port, 20000))
            return false;
        if (options.waitFirstPoll)
            WaitForQuietLine();
        return true;
    }

    // The poll's first round is over when the line has been quiet a while.
    void WaitForQuietLine()
    {
        uint64_t last = sim.GetStats().requests;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int quiet = 0;
        while (quiet < 5 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            uint64_t now = sim.GetStats().requests;
            quiet = (now == last && now > 13) ? quiet + 1 : 0;
            last = now;
        }
    }

    // Stops the service if Start ran it, then ends the object and the controller.
    void Stop()
    {
        if (svc && m_runner.joinable()) {
            svc->Stop();
            m_runner.join();
        }
        svc.reset();
        controller.sim.Stop();
    }

    std::string OperLogPath() const { return dir.File("data/log/UserOper.log"); }
    std::string LogFolder() const { return dir.File("data/log"); }

    TempDir dir;
    SimPort controller;
    ctlsim::Simulator& sim = controller.sim;
    std::unique_ptr<orv::CWatchService> svc;
    int port = 0; // the service's message server

private:
    std::thread m_runner;
};

} // namespace orvtest
