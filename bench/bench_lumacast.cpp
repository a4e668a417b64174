// The video library's figures: transport throughput beside a plain TCP
// pair, session set-up to the first decoded frame (two engines on the
// built-in synthetic backend), and the frame rate held at 25 fps with the
// CPU each side spends on it: lcast serve in a program folder of its own
// with the test card as its camera (the library's default backend, its
// codec module when built with it), this process as the viewer on the same backend.
// A part that cannot run says so and the program exits non-zero.
#include "lumacast/src/Lumacast.h"
#include "lumacast/src/codec/SyntheticAudio.h"
#include "lumacast/src/codec/SyntheticPictavox.h"
#include "lumacast/src/TcpTransfer/TcpTransfer.h"
#include "lumacast/src/TcpTransfer/Wire.h"
#include "common/log/Log.h"
#include "tests/lumacast/RawPeer.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace lumacast;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kMiB = 1024 * 1024;
// The live picture's goals at 25 fps, each side's CPU in % of one core.
constexpr double kCameraGoalPercent = 1.2, kViewerGoalPercent = 0.6;

const char* Verdict(bool held)
{
    return held ? "held" : "MISSED";
}

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double CpuSeconds(const rusage& r)
{
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// CPU seconds a process has used so far, from /proc.
double ProcessCpuSeconds(pid_t pid)
{
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (f == nullptr)
        return 0;
    char buf[1024] = {0};
    size_t n = std::fread(buf, 1, sizeof(buf) - 1, f);
    std::fclose(f);
    buf[n] = 0;
    // Fields after the command's closing parenthesis; utime and stime are the 12th and 13th of them.
    const char* p = std::strrchr(buf, ')');
    unsigned long utime = 0, stime = 0;
    if (p == nullptr || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
        return 0;
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

// ---- throughput ----------------------------------------------------------

double PlainTcpMBps(int messages)
{
    int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
    ::listen(lfd, 1);
    int cfd = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(cfd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    int sfd = ::accept(lfd, nullptr, nullptr);
    std::vector<unsigned char> out(kMiB, 0x5A);
    const auto start = Clock::now();
    std::thread writer([&] {
        for (int i = 0; i < messages; ++i) {
            size_t done = 0;
            while (done < out.size()) {
                ssize_t n = ::send(cfd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
                if (n <= 0)
                    return;
                done += size_t(n);
            }
        }
    });
    // The reader takes whole messages into one buffer it keeps: the plain pair at its best.
    size_t total = 0;
    std::vector<unsigned char> in(kMiB);
    while (total < size_t(messages) * kMiB) {
        size_t got = 0;
        while (got < kMiB) {
            ssize_t n = ::recv(sfd, in.data() + got, kMiB - got, 0);
            if (n <= 0)
                break;
            got += size_t(n);
        }
        if (got < kMiB)
            break;
        total += got;
    }
    const double s = Seconds(Clock::now() - start);
    writer.join();
    ::close(cfd);
    ::close(sfd);
    ::close(lfd);
    return double(total) / double(kMiB) / s;
}

// MB/s, or a negative number when no connection came up.
double TransferMBps(int messages, unsigned long packageSize)
{
    CTcpTransfer server, client;
    for (CTcpTransfer* t : {&server, &client}) {
        t->SetTimeOut(2, 0);
        t->SetPackageMaxSize(packageSize);
    }
    std::atomic<SOCKET> conn {INVALID_SOCKET};
    server.Init(1, 0);
    server.StartServer(0, [&](SOCKET s) { conn = s; });
    client.Init(1, 0);
    // The camera side takes a connection on once its video request is in.
    if (client.ConnectToServer("127.0.0.1", server.GetBoundPort(), 0) != TR_OK ||
        client.SendMsg(MakeHeadOnly(MSG_VIDEO_REQUEST).data(), 8, INVALID_SOCKET) != TR_OK)
        return -1;
    for (int wait = 0; conn == INVALID_SOCKET && wait < 5000; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (conn == INVALID_SOCKET)
        return -1;
    std::vector<unsigned char> msg(kMiB, 0x5A);
    PutBe32(msg.data(), uint32_t(kMiB));
    PutBe32(msg.data() + 4, 1003);
    const auto start = Clock::now();
    std::thread writer([&] {
        for (int i = 0; i < messages; ++i)
            if (client.SendMsg(msg.data(), (unsigned long)msg.size(), INVALID_SOCKET) != TR_OK)
                return;
    });
    size_t total = 0;
    for (int i = 0; i < messages; ++i) {
        int error = 0;
        NetMsgPtr m = server.RecvMsg(QUEUE_VIDEO, &error, conn);
        if (!m)
            break;
        total += m->GetLen();
    }
    const double s = Seconds(Clock::now() - start);
    writer.join();
    return double(total) / double(kMiB) / s;
}

// ---- sessions ------------------------------------------------------------

CodecSet SyntheticCodecs()
{
    CodecSet set;
    set.camera = std::make_unique<CSyntheticPictavox>();
    set.display = std::make_unique<CSyntheticPictavox>();
    set.sound = std::make_unique<CSyntheticAudio>();
    return set;
}

struct Surface : IVideoSurface {
    std::atomic<int> frames {0};
    std::atomic<long> firstNs {0};
    void DrawFrame(int, int, const unsigned char*, size_t) override
    {
        if (frames++ == 0)
            firstNs = Clock::now().time_since_epoch().count();
    }
};

CLumacast* g_pServer = nullptr;
void ServerCallBack(int event, void*)
{
    if (event == lumacast::EVENT_VIDEO_REQUEST && g_pServer != nullptr) {
        g_pServer->SetVideoSize(320, 240);
        g_pServer->OpenVideoDevice();
    }
}

// The median in ms, or a negative number when a session did not come up.
double MedianSetUpMs(int runs)
{
    CLumacast server(SyntheticCodecs());
    g_pServer = &server;
    server.RegisterCallBack(ServerCallBack);
    server.StartServer(0);
    const unsigned short port = server.GetBoundPort();
    std::vector<double> ms;
    CLumacast client(SyntheticCodecs());
    for (int i = 0; i < runs; ++i) {
        Surface surface;
        client.SetShowVideoHwnd(&surface, nullptr);
        // The server takes the next client once the last session is over.
        for (int wait = 0; server.SessionRunning() && wait < 5000; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto start = Clock::now();
        if (!client.ConnectToServer("127.0.0.1", port) || !client.VideoRequest())
            return -1;
        while (surface.frames == 0 && Clock::now() - start < std::chrono::seconds(5))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (surface.frames == 0)
            return -1;
        ms.push_back(double(surface.firstNs - start.time_since_epoch().count()) / 1e6);
        client.CutVideo();
    }
    server.StopServer();
    g_pServer = nullptr;
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// lcast, its library and the codec module copied into a program folder of
// their own, whose settings give it the test card as its camera.
bool InstallLcast(const orvtest::TempDir& dir, const char*& backend, std::string& error)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const char* f : {"lcast", "libLumacast.so"})
        if (!fs::copy_file(std::string(ORV_BIN_DIR) + "/" + f, dir.File(f), ec)) {
            error = std::string("cannot copy ") + ORV_BIN_DIR + "/" + f;
            return false;
        }
    // A build on the synthetic backend has no module: its camera is built in.
    backend = fs::copy_file(std::string(ORV_BIN_DIR) + "/libLumacastFfmpeg.so", dir.File("libLumacastFfmpeg.so"), ec)
                  ? "codec module libLumacastFfmpeg.so"
                  : "built-in synthetic backend";
    if (!orvtest::WriteAll(dir.File("conf/config.ini"), "[BaseParam]\r\ntestcamera=1\r\n")) {
        error = "cannot write " + dir.File("conf/config.ini");
        return false;
    }
    return true;
}

// lcast serve in its own process, this process as the only viewer. False
// with the reason when no session could be measured.
bool FrameRateAndCpu(int seconds, std::string& error)
{
    const unsigned short port = lumatest::FreePort();
    orvtest::TempDir folder("orv-bench-lcast");
    const char* backend = "";
    if (!InstallLcast(folder, backend, error))
        return false;
    const std::string lcast = folder.File("lcast");
    const std::string portText = std::to_string(port);
    std::vector<char*> argv = {const_cast<char*>(lcast.c_str()), const_cast<char*>("serve"),
                               const_cast<char*>("--port"), const_cast<char*>(portText.c_str()),
                               const_cast<char*>("--fps"), const_cast<char*>("25"), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, lcast.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (spawned != 0) {
        error = "cannot start " + lcast;
        return false;
    }
    Surface surface;
    CLumacast client; // the default backend, as the camera side's
    client.SetShowVideoHwnd(&surface, nullptr);
    bool connected = false;
    for (int i = 0; i < 100 && !connected; ++i) {
        connected = client.ConnectToServer("127.0.0.1", port);
        if (!connected)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto until = Clock::now() + std::chrono::seconds(10);
    if (connected && client.VideoRequest())
        while (surface.frames < 1 && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (surface.frames < 1) {
        error = std::string("no picture from lcast serve (") + (connected ? "no frame" : "no connection") + ")";
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        return false;
    }
    rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    const double serverBefore = ProcessCpuSeconds(pid);
    const int framesBefore = surface.frames;
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const int frames = surface.frames - framesBefore;
    const double wall = Seconds(Clock::now() - start);
    rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    const double serverCpu = ProcessCpuSeconds(pid) - serverBefore;
    client.CutVideo();
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    std::printf("frame rate at SetVideoFrameRate(25): %.1f fps over %.1f s (interval 35 ms + grab)\n",
                frames / wall, wall);
    const double viewer = 100.0 * (CpuSeconds(after) - CpuSeconds(before)) / wall, camera = 100.0 * serverCpu / wall;
    std::printf("CPU, viewer side (this process, the library's default backend): %.2f %% of one core; goal <= %.1f %%: "
                "%s\n",
                viewer, kViewerGoalPercent, Verdict(viewer <= kViewerGoalPercent));
    std::printf("CPU, camera side (lcast serve, test card, %s): %.2f %% of one core; goal <= %.1f %%: %s\n", backend,
                camera, kCameraGoalPercent, Verdict(camera <= kCameraGoalPercent));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    orv::Log().SetLogLevel(0);
    const bool module = std::filesystem::exists(std::string(ORV_BIN_DIR) + "/libLumacastFfmpeg.so");
    std::printf("bench_lumacast on %s: session set-up on the built-in synthetic backend; frame rate and CPU with "
                "lcast serve and this viewer on %s\n",
                ORV_BIN_DIR, module ? "the codec module libLumacastFfmpeg.so (the test card)" : "the built-in synthetic backend");
    const int messages = 512;
    // Rounds taken in turn, medians reported: the machine is shared.
    std::vector<double> plain, transfer, small;
    for (int round = 0; round < 5; ++round) {
        plain.push_back(PlainTcpMBps(messages));
        transfer.push_back(TransferMBps(messages, 1048576));
        small.push_back(TransferMBps(64, 1024));
    }
    for (auto* v : {&plain, &transfer, &small})
        std::sort(v->begin(), v->end());
    if (transfer[0] < 0 || small[0] < 0) {
        std::printf("throughput cannot be measured: the transport's server took no connection\n");
        return 1;
    }
    std::printf("throughput, 1 MiB messages over loopback (median of 5): plain TCP %.0f MB/s, CTcpTransfer "
                "(1 MiB packages) %.0f MB/s = %.2f of plain; with 1024-byte packages %.0f MB/s\n",
                plain[2], transfer[2], transfer[2] / plain[2], small[2]);
    const double setUp = MedianSetUpMs(20);
    if (setUp < 0) {
        std::printf("session set-up cannot be measured: a session gave no frame within 5 s\n");
        return 1;
    }
    std::printf("session set-up, ConnectToServer to first decoded frame (synthetic backend): median %.1f ms of 20\n",
                setUp);
    std::string error;
    if (!FrameRateAndCpu(seconds, error)) {
        std::printf("frame rate and CPU cannot be measured: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
