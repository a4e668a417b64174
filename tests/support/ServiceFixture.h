#pragma once
// Shared pieces of the service core tests: a service in a temporary folder
// whose configuration points at simulated controllers only.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/log/Log.h"
#include "service/WatchService.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "tools/ctlsim/Simulator.h"

namespace svccoretest {

// config.ini that never lets the service near a real serial port.
inline void WriteConfig(const orvtest::TempDir& dir, const std::vector<std::string>& ports,
                        const std::string& extra = std::string())
{
    std::string list;
    for (const std::string& p : ports)
        list += (list.empty() ? "" : ",") + p;
    orvtest::WriteAll(dir.File("conf/config.ini"), "[ComPort]\r\nscan=0\r\nports=" + list + "\r\n" + extra);
}

// Text of every "server*.log" in a folder.
inline std::string ServerLogText(const std::string& folder)
{
    std::string all;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.path().filename().string().rfind("server", 0) == 0)
            all += orvtest::ReadAll(entry.path().string());
    }
    return all;
}

// The log writes on a thread of its own: wait until a text shows up.
inline bool WaitForLog(const std::string& folder, const std::string& text, int timeoutMs = 8000)
{
    return orvtest::WaitFor([&] { return ServerLogText(folder).find(text) != std::string::npos; }, timeoutMs, 50);
}

// The process has one log; once a service object is gone it stays stopped.
// Under ctest every test runs in a process of its own.
inline bool LogStillRuns()
{
    return orv::Log().WriteLogStr("log probe", orv::LOG_ERROR, __FILE__, __LINE__) == 1;
}

// A simulated controller on a link inside the test folder.
struct SimPort {
    ctlsim::Simulator sim;
    std::string link;

    bool Start(const orvtest::TempDir& dir, const std::string& name, bool paced = false)
    {
        link = dir.File(name);
        ctlsim::Options options;
        options.linkPath = link;
        options.paced = paced;
        std::string error;
        return sim.Start(options, &error);
    }
};

// A service object in a test folder, talking to one simulated controller.
class ServiceOnSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir.Path().empty());
        ASSERT_TRUE(port.Start(dir, "ctl"));
        WriteConfig(dir, {port.link});
        svc = std::make_unique<orv::CWatchService>(dir.Path());
        svc->m_nWriteAndReadInterval = 0;
    }
    void TearDown() override
    {
        svc.reset();
        port.sim.Stop();
    }
    std::string LogFolder() const { return dir.File("data/log"); }

    orvtest::TempDir dir;
    SimPort port;
    std::unique_ptr<orv::CWatchService> svc;
};

} // namespace svccoretest
