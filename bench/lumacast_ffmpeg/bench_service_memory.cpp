// What an idle Service costs and which libraries it maps: a copy of the
// program folder (Service, the video library and its codec module) on the
// controller simulator, measured once the controller is found and the first
// poll is written, with no viewer; then again after a viewer came, watched
// the test card for a while and went. Yardsticks in the same run: ctlsim, a
// small program of this project on the same C++ runtime, and the same
// Service with the codec module mapped from its start (as every Service was
// before the module was loaded on first use).
//
// bench_service_memory [--view-seconds S]   (default 5)
#include "lumacast/CommunicateInterface.h"
#include "tests/support/Child.h"
#include "tests/support/Files.h"
#include "tests/support/LocalPorts.h"
#include "tests/support/ServiceConfig.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <signal.h>
#include <sstream>
#include <string>
#include <thread>

namespace {

constexpr double kIdleLimitMiB = 10, kIdleGoalMiB = 6, kAfterViewerLimitMiB = 4;

struct Memory {
    double rss = -1, anon = -1, file = -1; // MiB
    std::set<std::string> outside;         // libraries of the codec, network formats or cryptography mapped
    std::set<std::string> libraries;       // every shared object mapped
};

double StatusMiB(const std::string& status, const char* key)
{
    const size_t at = status.find(key);
    return at == std::string::npos ? -1 : std::atof(status.c_str() + at + std::strlen(key)) / 1024.0;
}

Memory MemoryOf(pid_t pid)
{
    Memory m;
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string status = orvtest::ReadAll(proc + "/status");
    m.rss = StatusMiB(status, "VmRSS:");
    m.anon = StatusMiB(status, "RssAnon:");
    m.file = StatusMiB(status, "RssFile:");
    static const std::regex outside(
        R"(/(lib(av\w*|sw\w*|asound|x26\d|placebo|srt\w*|gnutls|gcrypt|crypto|ssl|ssh\w*|rsvg\S*|postproc)\.so[.\d]*)$)");
    static const std::regex library(R"(/([^/]+\.so[.\d]*)$)");
    std::istringstream maps(orvtest::ReadAll(proc + "/maps"));
    std::string line;
    std::smatch match;
    while (std::getline(maps, line)) {
        if (std::regex_search(line, match, outside))
            m.outside.insert(match[1]);
        if (std::regex_search(line, match, library))
            m.libraries.insert(match[1]);
    }
    return m;
}

std::string Names(const std::set<std::string>& names)
{
    std::string text;
    for (const std::string& n : names)
        text += (text.empty() ? "" : " ") + n;
    return text.empty() ? "none" : text;
}

struct Frames : IVideoSurface {
    std::atomic<int> count {0};
    void DrawFrame(int, int, const unsigned char*, size_t) override { ++count; }
};

// The program folder copy on the simulator; Start runs the service until it has polled once.
struct Rig {
    orvtest::TempDir dir {"orv-bench-mem"};
    orvtest::Child sim, service;
    int feedPort = 0;

    bool Start(bool moduleFromTheStart, std::string& error)
    {
        namespace fs = std::filesystem;
        std::error_code ec;
        for (const char* f : {"Service", "libLumacast.so", "libLumacastFfmpeg.so"})
            if (!fs::copy_file(std::string(ORV_BIN_DIR) + "/" + f, dir.File(f), ec)) {
                error = std::string("cannot copy ") + f + " from " ORV_BIN_DIR;
                return false;
            }
        const std::string link = dir.File("ctl");
        if (!sim.Start({std::string(ORV_BIN_DIR) + "/ctlsim", "--link", link, "--quiet"}) ||
            !orvtest::WaitFor([&] { return fs::exists(link); }, 10000)) {
            error = "the controller simulator did not start";
            return false;
        }
        feedPort = orvtest::FreePort();
        orvtest::ServiceConfig config;
        config.ports = {link};
        config.serverPort = orvtest::FreePort();
        config.timeInterval = 1;
        config.extra = "[BaseParam]\r\nBasePort=" + std::to_string(feedPort) + "\r\ntestcamera=1\r\n";
        orvtest::WriteServiceConfig(dir.Path(), config);
        orvtest::ChildIo io;
        io.env = {"LD_LIBRARY_PATH=" + dir.Path()};
        if (moduleFromTheStart)
            io.env.push_back("LD_PRELOAD=" + dir.File("libLumacastFfmpeg.so"));
        const std::string paramLog = dir.File("data/log/QueryParam.log");
        if (!service.Start({dir.File("Service")}, io) ||
            !orvtest::WaitFor([&] { return orvtest::ReadAll(paramLog).find("\r\n") != std::string::npos; }, 30000) ||
            !orvtest::WaitForListen(feedPort, 10000)) {
            error = "the service did not poll and listen";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::seconds(2)); // settled
        return true;
    }
    ~Rig()
    {
        service.Signal(SIGTERM);
        service.WaitOrKill(20000);
        sim.Signal(SIGTERM);
        sim.WaitOrKill(10000);
    }
};

int CannotRun(const std::string& why)
{
    std::printf("bench_service_memory cannot run: %s\n", why.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    int viewSeconds = 5;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--view-seconds") == 0)
            viewSeconds = std::max(1, std::atoi(argv[i + 1]));
    std::string error;
    Rig lean;
    if (!lean.Start(false, error))
        return CannotRun(error);
    const Memory idle = MemoryOf(lean.service.Pid());
    const Memory sim = MemoryOf(lean.sim.Pid());

    Frames frames;
    {
        CCommunicateInterface viewer;
        viewer.SetShowVideoHwnd(&frames, nullptr);
        if (viewer.ConnectToServer("127.0.0.1", static_cast<unsigned short>(lean.feedPort)) != 1 ||
            viewer.VideoRequest() != 1)
            return CannotRun("no video session: " + viewer.GetLastErrorString());
        if (!orvtest::WaitFor([&] { return frames.count > 0; }, 10000))
            return CannotRun("no picture from the service's camera");
        std::this_thread::sleep_for(std::chrono::seconds(viewSeconds));
        viewer.CutVideo();
        viewer.DisConnectServer();
    }
    std::this_thread::sleep_for(std::chrono::seconds(3)); // the session's threads gone
    const Memory after = MemoryOf(lean.service.Pid());

    Rig full;
    if (!full.Start(true, error))
        return CannotRun("the yardstick: " + error);
    const Memory preloaded = MemoryOf(full.service.Pid());

    std::printf("Service on the controller simulator, program folder with libLumacast.so and libLumacastFfmpeg.so\n");
    std::printf("  idle (controller found, polling, no viewer): VmRSS %.1f MiB (RssAnon %.1f, RssFile %.1f); limit %.0f MiB, "
                "goal %.0f\n",
                idle.rss, idle.anon, idle.file, kIdleLimitMiB, kIdleGoalMiB);
    std::printf("    codec, network-format and crypto libraries mapped: %s\n", Names(idle.outside).c_str());
    std::printf("    all shared objects mapped: %s\n", Names(idle.libraries).c_str());
    std::printf("  after a viewer came, watched %d s (%d frames) and went: VmRSS %.1f MiB (RssAnon %.1f, RssFile %.1f) = "
                "idle %+.1f MiB (limit +%.0f)\n",
                viewSeconds, frames.count.load(), after.rss, after.anon, after.file, after.rss - idle.rss,
                kAfterViewerLimitMiB);
    std::printf("    still mapped (the module is unloaded with the camera; the system keeps some libraries): %s\n",
                Names(after.outside).c_str());
    std::printf("  yardsticks, same run: ctlsim VmRSS %.1f MiB; the same Service with the codec module mapped from the "
                "start VmRSS %.1f MiB (RssFile %.1f), mapping %zu of those libraries\n",
                sim.rss, preloaded.rss, preloaded.file, preloaded.outside.size());
    const bool held = idle.rss <= kIdleLimitMiB && idle.outside.empty() && after.rss - idle.rss <= kAfterViewerLimitMiB;
    std::printf("  %s\n", held ? "within the limits" : "OUTSIDE THE LIMITS");
    return held ? 0 : 2;
}
