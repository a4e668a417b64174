// The service's program folder without the video library's codec module:
// the service starts, polls and answers as ever, maps no codec library, and
// each camera open fails with the reason in the library's log.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "common/msg/Messages.h"
#include "lumacast/CommunicateInterface.h"
#include "platform/CodePage.h"
#include "tests/support/Child.h"
#include "tests/support/Files.h"
#include "tests/support/LocalPorts.h"
#include "tests/support/LogFiles.h"
#include "tests/support/MessageClient.h"
#include "tests/support/ServiceConfig.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

namespace {

using orvtest::ReadAll;
using orvtest::WaitFor;

struct NoSurface : IVideoSurface {
    void DrawFrame(int, int, const unsigned char*, size_t) override { ++frames; }
    std::atomic<int> frames {0};
};

TEST(ServiceProgram, WithoutTheCodecModuleItServesAndEachCameraOpenSaysWhy)
{
    orvtest::TempDir dir;
    namespace fs = std::filesystem;
    // The program and its library, not the module beside them.
    for (const char* f : {"Service", "libLumacast.so"})
        fs::copy_file(std::string(ORV_BIN_DIR) + "/" + f, dir.File(f));
    const std::string module = dir.File("libLumacastFfmpeg.so");
    ASSERT_FALSE(fs::exists(module));

    orvtest::Child sim;
    orvtest::ChildIo simIo;
    simIo.outPath = dir.File("sim.out");
    const std::string link = dir.File("ctl");
    ASSERT_TRUE(sim.Start({std::string(ORV_BIN_DIR) + "/ctlsim", "--link", link, "--quiet"}, simIo));
    ASSERT_TRUE(WaitFor([&] { return fs::exists(link); }, 10000));
    const int port = orvtest::FreePort();
    const int feedPort = orvtest::FreePort();
    orvtest::ServiceConfig config;
    config.ports = {link};
    config.serverPort = port;
    config.timeInterval = 1;
    config.extra = "[BaseParam]\r\nBasePort=" + std::to_string(feedPort) + "\r\nloglevel=2\r\ntestcamera=1\r\n";
    ASSERT_TRUE(orvtest::WriteServiceConfig(dir.Path(), config));

    orvtest::Child service;
    orvtest::ChildIo io;
    io.outPath = dir.File("service.out");
    // The library from the program's folder, ahead of the build tree's.
    io.env = {"LD_LIBRARY_PATH=" + dir.Path()};
    ASSERT_TRUE(service.Start({dir.File("Service")}, io));
    ASSERT_TRUE(WaitFor([&] { return ReadAll(dir.File("data/log/QueryParam.log")).find("\r\n") != std::string::npos; },
                        20000))
        << "the first poll";
    ASSERT_TRUE(orvtest::WaitForListen(feedPort, 10000));
    EXPECT_EQ(orvtest::ResultOf(port, orv::msg::BuildConnectTest()), static_cast<long long>(orv::msg::RET_OK));
    const std::string maps = ReadAll("/proc/" + std::to_string(service.Pid()) + "/maps");
    ASSERT_NE(maps.find("libLumacast.so"), std::string::npos);
    EXPECT_EQ(maps.find("libav"), std::string::npos) << "no codec library while no one watches";

    const std::string text = "InitAllParam Failed.no codec module: " + module + ": ";
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        NoSurface surface;
        CCommunicateInterface viewer;
        viewer.SetShowVideoHwnd(&surface, nullptr);
        ASSERT_EQ(viewer.ConnectToServer("127.0.0.1", static_cast<unsigned short>(feedPort)), 1);
        viewer.VideoRequest();
        ASSERT_TRUE(WaitFor(
            [&] {
                const std::string log = orvtest::LogText(dir.File("data/log"), "Lumacast");
                return orvtest::LogLinesWith(log, text).size() >= size_t(attempt);
            },
            10000));
        EXPECT_EQ(surface.frames.load(), 0);
        viewer.DisConnectServer();
    }
    const std::string log = orvtest::LogText(dir.File("data/log"), "Lumacast");
    EXPECT_NE(orvtest::LogLinesWith(log, text)[0].find("cannot open shared object file"), std::string::npos) << log;
    // Still serving after the failed opens.
    EXPECT_EQ(orvtest::ResultOf(port, orv::msg::BuildConnectTest()), static_cast<long long>(orv::msg::RET_OK));
    service.Signal(SIGTERM);
    EXPECT_EQ(service.Wait(20000), 0);
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(10000), 0);
}

} // namespace
