// The video library's figures: transport throughput beside a plain TCP
// pair, session set-up to the first decoded frame, and the frame rate held
// at 25 fps with the CPU each side spends on it (synthetic backend).
#include "lumacast/src/Lumacast.h"
#include "lumacast/src/TcpTransfer/TcpTransfer.h"
#include "lumacast/src/TcpTransfer/Wire.h"
#include "common/log/Log.h"
#include "tests/lumacast/RawPeer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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
    client.ConnectToServer("127.0.0.1", server.GetBoundPort(), 0);
    while (conn == INVALID_SOCKET)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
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

double MedianSetUpMs(int runs)
{
    CLumacast server;
    g_pServer = &server;
    server.RegisterCallBack(ServerCallBack);
    server.StartServer(0);
    const unsigned short port = server.GetBoundPort();
    std::vector<double> ms;
    CLumacast client;
    for (int i = 0; i < runs; ++i) {
        Surface surface;
        client.SetShowVideoHwnd(&surface, nullptr);
        // The server takes the next client once the last session is over.
        while (server.SessionRunning())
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

// lcast serve in its own process, this process as the only viewer.
void FrameRateAndCpu(int seconds)
{
    const unsigned short port = lumatest::FreePort();
    const std::string lcast = ORV_BIN_DIR "/lcast";
    const std::string portText = std::to_string(port);
    std::vector<char*> argv = {const_cast<char*>(lcast.c_str()), const_cast<char*>("serve"),
                               const_cast<char*>("--port"), const_cast<char*>(portText.c_str()),
                               const_cast<char*>("--fps"), const_cast<char*>("25"), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, lcast.c_str(), &fa, nullptr, argv.data(), environ) != 0) {
        std::printf("frame rate: cannot start %s\n", lcast.c_str());
        return;
    }
    posix_spawn_file_actions_destroy(&fa);
    Surface surface;
    CLumacast client;
    client.SetShowVideoHwnd(&surface, nullptr);
    bool connected = false;
    for (int i = 0; i < 100 && !connected; ++i) {
        connected = client.ConnectToServer("127.0.0.1", port);
        if (!connected)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!connected || !client.VideoRequest()) {
        std::printf("frame rate: no session\n");
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        return;
    }
    while (surface.frames < 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
    std::printf("CPU, viewer side: %.2f %% of one core\n", 100.0 * (CpuSeconds(after) - CpuSeconds(before)) / wall);
    std::printf("CPU, camera side (lcast serve): %.2f %% of one core\n", 100.0 * serverCpu / wall);
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    orv::Log().SetLogLevel(0);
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
    std::printf("throughput, 1 MiB messages over loopback (median of 5): plain TCP %.0f MB/s, CTcpTransfer "
                "(1 MiB packages) %.0f MB/s = %.2f of plain; with 1024-byte packages %.0f MB/s\n",
                plain[2], transfer[2], transfer[2] / plain[2], small[2]);
    std::printf("session set-up, ConnectToServer to first decoded frame: median %.1f ms of 20\n", MedianSetUpMs(20));
    FrameRateAndCpu(seconds);
    return 0;
}
