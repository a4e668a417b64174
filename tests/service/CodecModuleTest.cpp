// The service's program folder with and without the video library's codec
// module: the service starts, polls and answers either way and maps no
// codec library while no one watches; with the module a viewer gets the
// picture and the module goes again with the camera; without it, or with a
// file in its place that is no library, each camera open fails with the
// reason in the library's log.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "common/msg/Messages.h"
#include "lumacast/CommunicateInterface.h"
#include "lumacast/src/codec/module/CodecModule.h"
#include "tests/support/Child.h"
#include "tests/support/CountingSurface.h"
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

using FrameCount = orvtest::CountingSurface;

// What the program folder holds in the module's place.
enum class Module { Present, Missing, NotALibrary };

// A copy of Service and its library (and the module as asked) on the
// simulator, run until it has polled once.
class ServiceCopy : public ::testing::Test {
protected:
    void Start(Module module)
    {
        namespace fs = std::filesystem;
        std::vector<std::string> files = {"Service", "libLumacast.so"};
        if (module == Module::Present)
            files.push_back("libLumacastFfmpeg.so");
        for (const std::string& f : files)
            fs::copy_file(std::string(ORV_BIN_DIR) + "/" + f, dir.File(f));
        if (module == Module::NotALibrary) {
            ASSERT_TRUE(orvtest::WriteAll(dir.File("libLumacastFfmpeg.so"), "left behind by a broken copy"));
        }
        orvtest::ChildIo simIo;
        simIo.outPath = dir.File("sim.out");
        const std::string link = dir.File("ctl");
        ASSERT_TRUE(sim.Start({std::string(ORV_BIN_DIR) + "/ctlsim", "--link", link, "--quiet"}, simIo));
        ASSERT_TRUE(WaitFor([&] { return fs::exists(link); }, 10000));
        for (int attempt = 1;; ++attempt) {
            port = orvtest::FreePort();
            feedPort = orvtest::FreePort();
            orvtest::ServiceConfig config;
            config.ports = {link};
            config.serverPort = port;
            config.timeInterval = 1;
            config.extra =
                "[BaseParam]\r\nBasePort=" + std::to_string(feedPort) + "\r\nloglevel=2\r\ntestcamera=1\r\n";
            ASSERT_TRUE(orvtest::WriteServiceConfig(dir.Path(), config));
            orvtest::ChildIo io;
            io.outPath = dir.File("service.out");
            // The library from the program's folder, ahead of the build tree's.
            io.env = {"LD_LIBRARY_PATH=" + dir.Path()};
            ASSERT_TRUE(service.Start({dir.File("Service")}, io));
            ASSERT_TRUE(WaitFor([&] { return FirstPollDone() || !service.Running(); }, 20000)) << "the first poll";
            if (FirstPollDone())
                break;
            // It ended: a port taken by another program since FreePort gets a fresh one.
            const int code = service.Wait(1000);
            ASSERT_TRUE(attempt < orvtest::kPortAttempts && (orvtest::PortTaken(port) || orvtest::PortTaken(feedPort)))
                << "Service ended with " << code << ": " << ReadAll(dir.File("service.out"));
        }
        ASSERT_TRUE(orvtest::WaitForListen(feedPort, 10000));
        EXPECT_EQ(orvtest::ResultOf(port, orv::msg::BuildConnectTest()), static_cast<long long>(orv::msg::RET_OK));
        ASSERT_NE(Maps().find("libLumacast.so"), std::string::npos);
        EXPECT_EQ(Maps().find("libav"), std::string::npos) << "no codec library while no one watches";
    }
    void TearDown() override
    {
        // Still serving after whatever the viewers did.
        EXPECT_EQ(orvtest::ResultOf(port, orv::msg::BuildConnectTest()), static_cast<long long>(orv::msg::RET_OK));
        service.Signal(SIGTERM);
        EXPECT_EQ(service.Wait(20000), 0);
        sim.Signal(SIGTERM);
        EXPECT_EQ(sim.Wait(10000), 0);
    }
    bool FirstPollDone() const
    {
        return ReadAll(dir.File("data/log/QueryParam.log")).find("\r\n") != std::string::npos;
    }
    std::string Maps() const { return ReadAll("/proc/" + std::to_string(service.Pid()) + "/maps"); }
    std::string LibraryLog() const { return orvtest::LogText(dir.File("data/log"), "Lumacast"); }

    orvtest::TempDir dir;
    orvtest::Child sim, service;
    int port = 0, feedPort = 0;
};

TEST_F(ServiceCopy, TheCodecModuleComesWithAViewerAndGoesWithTheCamera)
{
    ASSERT_NO_FATAL_FAILURE(Start(Module::Present));
    for (int viewer = 1; viewer <= 2; ++viewer) {
        SCOPED_TRACE(viewer);
        FrameCount surface;
        CCommunicateInterface comm;
        comm.SetShowVideoHwnd(&surface, nullptr);
        ASSERT_EQ(comm.ConnectToServer("127.0.0.1", static_cast<unsigned short>(feedPort)), 1);
        ASSERT_EQ(comm.VideoRequest(), 1);
        ASSERT_TRUE(WaitFor([&] { return surface.frames >= 5; }, 10000));
        EXPECT_NE(Maps().find("libLumacastFfmpeg.so"), std::string::npos);
        EXPECT_NE(Maps().find("libavcodec"), std::string::npos);
        comm.CutVideo();
        comm.DisConnectServer();
        if (!lumacast::kCodecModulesUnmap)
            continue; // a sanitizer build keeps it mapped
        EXPECT_TRUE(WaitFor([&] { return Maps().find("libavcodec") == std::string::npos; }, 10000))
            << "the camera closed, the module unloaded";
        EXPECT_EQ(Maps().find("libLumacastFfmpeg.so"), std::string::npos);
    }
}

// Run once per case: a missing module, and a file in its place that is no library.
class ServiceCopyWithoutModule : public ServiceCopy, public ::testing::WithParamInterface<Module> {};

TEST_P(ServiceCopyWithoutModule, EachCameraOpenSaysWhy)
{
    ASSERT_NO_FATAL_FAILURE(Start(GetParam()));
    const std::string text = "InitAllParam Failed.no codec module: " + dir.File("libLumacastFfmpeg.so") + ": ";
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        FrameCount surface;
        CCommunicateInterface viewer;
        viewer.SetShowVideoHwnd(&surface, nullptr);
        ASSERT_EQ(viewer.ConnectToServer("127.0.0.1", static_cast<unsigned short>(feedPort)), 1);
        viewer.VideoRequest();
        ASSERT_TRUE(WaitFor([&] { return orvtest::LogLinesWith(LibraryLog(), text).size() >= size_t(attempt); },
                            10000));
        EXPECT_EQ(surface.frames.load(), 0);
        viewer.DisConnectServer();
    }
    const char* reason = GetParam() == Module::Missing ? "cannot open shared object file" : "file too short";
    EXPECT_NE(orvtest::LogLinesWith(LibraryLog(), text)[0].find(reason), std::string::npos) << LibraryLog();
}

INSTANTIATE_TEST_SUITE_P(MissingOrBroken, ServiceCopyWithoutModule,
                         ::testing::Values(Module::Missing, Module::NotALibrary),
                         [](const ::testing::TestParamInfo<Module>& info) {
                             return info.param == Module::Missing ? "Missing" : "NotALibrary";
                         });

} // namespace
