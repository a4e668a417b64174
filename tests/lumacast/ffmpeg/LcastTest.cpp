// lcast as a user runs it: a copy of the programs in a folder of their own,
// conf/config.ini beside them asking for the test camera (or not).
#include "tests/support/Child.h"
#include "tests/support/Files.h"
#include "tests/support/LocalPorts.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using orvtest::FreePort;

enum class Module { Copied, Missing };

// bin/ with lcast, the library and (unless asked not to) its codec module,
// and conf/config.ini with the test camera setting.
struct Install {
    orvtest::TempDir dir {"orv-lcast"};
    explicit Install(const char* testCamera, Module module = Module::Copied)
    {
        namespace fs = std::filesystem;
        for (const char* f : {"lcast", "libLumacast.so"})
            fs::copy_file(std::string(ORV_BIN_DIR) + "/" + f, dir.File(f));
        if (module == Module::Copied)
            fs::copy_file(std::string(ORV_BIN_DIR) + "/libLumacastFfmpeg.so", dir.File("libLumacastFfmpeg.so"));
        std::string ini = "[BaseParam]\r\nloglevel=2\r\n";
        if (testCamera != nullptr)
            ini += std::string("testcamera=") + testCamera + "\r\n";
        orvtest::WriteAll(dir.File("conf/config.ini"), ini);
    }
    std::string Program() const { return dir.File("lcast"); }
};

struct ViewResult {
    int exit = -1;
    long frames = -1;
    double fps = 0;
    std::string out;
};

ViewResult View(const Install& install, int port, int seconds)
{
    ViewResult r;
    orvtest::Child view;
    orvtest::ChildIo io;
    io.outPath = install.dir.File("view.out");
    io.errPath = install.dir.File("view.err");
    if (!view.Start({install.Program(), "view", "--server", "127.0.0.1", "--port", std::to_string(port),
                     "--seconds", std::to_string(seconds)},
                    io))
        return r;
    r.exit = view.WaitOrKill((seconds + 10) * 1000);
    r.out = orvtest::ReadAll(io.outPath) + orvtest::ReadAll(io.errPath);
    const size_t at = r.out.find("frames ");
    if (at != std::string::npos)
        std::sscanf(r.out.c_str() + at, "frames %ld fps %lf", &r.frames, &r.fps);
    return r;
}

// lcast serve on a free port of a copy, stopped at the end.
struct Server {
    orvtest::Child child;
    int port = FreePort();
    std::string out;
    bool Start(const Install& install)
    {
        out = install.dir.File("serve.out");
        orvtest::ChildIo io;
        io.outPath = out;
        io.errPath = install.dir.File("serve.err");
        return port > 0 &&
               child.Start({install.Program(), "serve", "--port", std::to_string(port), "--fps", "25"}, io) &&
               orvtest::WaitFor([&] { return orvtest::ReadAll(out).find("listening") != std::string::npos; }, 5000);
    }
    int Stop()
    {
        child.Signal(SIGTERM);
        return child.WaitOrKill(3000);
    }
};

} // namespace

TEST(LcastTestCamera, ViewDecodesTheServersTestCardAtItsRate)
{
    Install install("1");
    Server server;
    ASSERT_TRUE(server.Start(install));
    const ViewResult r = View(install, server.port, 3);
    EXPECT_EQ(r.exit, 0) << r.out;
    EXPECT_GE(r.frames, 50) << r.out;
    EXPECT_NEAR(r.fps, 25.0, 3.0) << r.out;
    EXPECT_EQ(server.Stop(), 0);
    const std::string events = orvtest::ReadAll(server.out);
    EXPECT_NE(events.find("event 1001 0\n"), std::string::npos) << events;
    EXPECT_NE(events.find("event 2010 2\n"), std::string::npos) << "camera opened: " << events;
}

TEST(LcastTestCamera, WithoutTheSettingThereIsNoCamera)
{
    for (const char* setting : {static_cast<const char*>(nullptr), "0"}) {
        Install install(setting);
        Server server;
        ASSERT_TRUE(server.Start(install));
        const ViewResult r = View(install, server.port, 1);
        EXPECT_EQ(r.exit, 1) << r.out;
        EXPECT_EQ(r.frames, 0) << r.out;
        EXPECT_EQ(server.Stop(), 0);
        // No camera on this machine: the server reports it (a machine with a
        // V4L2 camera would show it instead).
        if (std::filesystem::exists("/dev/video0"))
            continue;
        EXPECT_NE(orvtest::ReadAll(server.out).find("event 2010 0\n"), std::string::npos)
            << orvtest::ReadAll(server.out);
    }
}

TEST(LcastTestCamera, PhotoWritesTheCardAsJpeg)
{
    Install install("1");
    const std::string photo = install.dir.File("shot.jpg");
    orvtest::Child child;
    ASSERT_TRUE(child.Start({install.Program(), "photo", "--out", photo}));
    EXPECT_EQ(child.WaitOrKill(10000), 0);
    const std::string bytes = orvtest::ReadAll(photo);
    ASSERT_GT(bytes.size(), 1000u);
    EXPECT_EQ(bytes.substr(0, 3), "\xFF\xD8\xFF");
}

// Without its codec module (or with a broken one) the library still serves:
// each camera open fails with the reason in the log, and a viewer gets no picture.
TEST(LcastCodecModule, AMissingOrBrokenModuleFailsEachCameraOpenWithTheReason)
{
    const struct {
        const char* name;
        const char* content; // null: no file at all
        const char* reason;
    } cases[] = {
        {"missing", nullptr, "cannot open shared object file"},
        {"not a library", "not an ELF file, only text", "file too short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Install install("1", Module::Missing);
        const std::string module = install.dir.File("libLumacastFfmpeg.so");
        if (c.content != nullptr) {
            ASSERT_TRUE(orvtest::WriteAll(module, c.content));
        }
        Server server;
        ASSERT_TRUE(server.Start(install));
        for (int attempt = 0; attempt < 2; ++attempt) {
            const ViewResult r = View(install, server.port, 1);
            EXPECT_EQ(r.exit, 1) << r.out;
            EXPECT_EQ(r.frames, 0) << r.out;
        }
        EXPECT_TRUE(server.child.Running()) << "the server serves on";
        EXPECT_EQ(server.Stop(), 0);
        std::string log;
        for (const auto& f : std::filesystem::directory_iterator(install.dir.File("data/log")))
            log += orvtest::ReadAll(f.path().string());
        const std::string text = "InitAllParam Failed.no codec module: " + module + ": ";
        const size_t first = log.find(text);
        ASSERT_NE(first, std::string::npos) << log;
        EXPECT_NE(log.find(c.reason, first), std::string::npos) << log;
        EXPECT_NE(log.find(text, first + 1), std::string::npos) << "tried again at the second open";
    }
}
