// The browser view's live picture and its robustness, measured on the real
// orvweb in front of a real Service (test card, 25 fps) on ctlsim:
// - capture to JPEG part at an HTTP client (the test card's stamp carries the capture tick);
// - orvweb's CPU and memory with 1, 2, 10 and 50 watchers, and each watcher's frame rate;
// - a normal request's time while 200 slow connections send a header byte a second.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "HttpClient.h"
#include "WebRig.h"
#include "lumacast/src/codec/ffmpeg/TestCard.h"
#include "platform/Tick.h"
#include "tests/support/LocalPorts.h"
#include "tests/support/TempDir.h"

using namespace webtest;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFps = 25;
constexpr int kMeasureSeconds = 10;

struct Usage {
    double cpuSeconds = 0;
    long rssKiB = 0;
    long anonKiB = 0; // of it, the process's own memory (the rest: pages of the shared libraries)
};

Usage UsageOf(pid_t pid)
{
    Usage u;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string f;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14)
            utime = std::stoull(f);
        if (i == 15)
            stime = std::stoull(f);
    }
    u.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            u.rssKiB = std::atol(line.c_str() + 6);
        else if (line.rfind("RssAnon:", 0) == 0)
            u.anonKiB = std::atol(line.c_str() + 8);
    return u;
}

// Complete parts of a multipart stream, taken off the front of the buffer.
class CPartReader {
public:
    // Appends bytes; calls onPart(jpeg) for each part completed.
    template <typename F>
    void Feed(const char* data, size_t n, F&& onPart)
    {
        m_buffer.append(data, n);
        for (;;) {
            const size_t head = m_buffer.find("Content-Length: ");
            if (head == std::string::npos)
                return;
            const size_t body = m_buffer.find("\r\n\r\n", head);
            if (body == std::string::npos)
                return;
            const size_t size = std::strtoul(m_buffer.c_str() + head + 16, nullptr, 10);
            if (m_buffer.size() < body + 4 + size)
                return;
            onPart(std::string_view(m_buffer).substr(body + 4, size));
            m_buffer.erase(0, body + 4 + size);
        }
    }

private:
    std::string m_buffer;
};

// A watcher on a thread of its own, counting parts (and, when asked, their latencies).
class CWatcher {
public:
    CWatcher(int port, const std::string& session, bool measure) : m_measure(measure)
    {
        m_fd = ConnectFrom(port, "127.0.0.1");
        const std::string request = "GET /video.mjpeg HTTP/1.0\r\nHost: x\r\nCookie: orvweb_session=" + session +
                                    "\r\n\r\n";
        if (m_fd >= 0 && ::write(m_fd, request.data(), request.size()) == static_cast<ssize_t>(request.size()))
            m_thread = std::thread([this] { Run(); });
    }
    ~CWatcher()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    long Parts() const { return m_parts; }
    std::vector<double> Latencies()
    {
        std::lock_guard<std::mutex> lock(m_cs);
        return m_latencies;
    }
    void ResetLatencies()
    {
        std::lock_guard<std::mutex> lock(m_cs);
        m_latencies.clear();
    }

private:
    void Run()
    {
        tjhandle decoder = m_measure ? tjInitDecompress() : nullptr;
        std::vector<unsigned char> rgb;
        char buffer[65536];
        CPartReader parts;
        while (!m_stop) {
            pollfd p {m_fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            const uint32_t arrived = platform::GetTickCount();
            parts.Feed(buffer, static_cast<size_t>(n), [&](std::string_view jpeg) {
                ++m_parts;
                if (decoder == nullptr)
                    return;
                int w = 0, h = 0, sub = 0, colour = 0;
                auto* src = reinterpret_cast<const unsigned char*>(jpeg.data());
                if (tjDecompressHeader3(decoder, src, jpeg.size(), &w, &h, &sub, &colour) != 0)
                    return;
                rgb.resize(static_cast<size_t>(w) * h * 3);
                if (tjDecompress2(decoder, src, jpeg.size(), rgb.data(), w, 0, h, TJPF_RGB, 0) != 0)
                    return;
                lumacast::ff::CardStamp stamp;
                if (lumacast::ff::ReadTestCardStamp(rgb.data(), w, h, stamp)) {
                    std::lock_guard<std::mutex> lock(m_cs);
                    m_latencies.push_back(static_cast<double>(arrived - stamp.tick));
                }
            });
        }
        if (decoder != nullptr)
            tjDestroy(decoder);
    }

    bool m_measure;
    int m_fd = -1;
    std::atomic<bool> m_stop {false};
    std::atomic<long> m_parts {0};
    std::mutex m_cs;
    std::vector<double> m_latencies;
    std::thread m_thread;
};

double Percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

void Latency(int port, const std::string& session)
{
    CWatcher watcher(port, session, true);
    std::this_thread::sleep_for(std::chrono::seconds(2)); // the session opens, the decoder settles
    watcher.ResetLatencies();
    std::this_thread::sleep_for(std::chrono::seconds(kMeasureSeconds));
    const std::vector<double> l = watcher.Latencies();
    std::printf("capture to JPEG part at the HTTP client: median %.1f ms, p95 %.1f ms over %zu frames\n"
                "  goal: median <= 40 ms, p95 <= 80 ms; yardsticks: the desktop path <= 10 ms median, a tuned\n"
                "  MJPEG camera stream about 120 ms glass to glass\n",
                Percentile(l, 0.5), Percentile(l, 0.95), l.size());
}

void Watchers(int port, const std::string& session, pid_t pid)
{
    std::printf("orvweb with N watchers of one 320x240 picture at %d fps (CPU of one core over %d s):\n", kFps,
                kMeasureSeconds);
    double single = 0;
    for (int n : {1, 2, 10, 50}) {
        std::vector<std::unique_ptr<CWatcher>> watchers;
        for (int i = 0; i < n; ++i)
            watchers.push_back(std::make_unique<CWatcher>(port, session, false));
        std::this_thread::sleep_for(std::chrono::seconds(2));
        std::vector<long> before;
        for (auto& w : watchers)
            before.push_back(w->Parts());
        const Usage u0 = UsageOf(pid);
        const Clock::time_point t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(kMeasureSeconds));
        const Usage u1 = UsageOf(pid);
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        double minFps = 1e9;
        for (size_t i = 0; i < watchers.size(); ++i)
            minFps = std::min(minFps, static_cast<double>(watchers[i]->Parts() - before[i]) / wall);
        const double cpu = 100.0 * (u1.cpuSeconds - u0.cpuSeconds) / wall;
        if (n == 1)
            single = cpu;
        const double perFurther = n > 1 ? (cpu - single) / (n - 1) : 0;
        std::printf("  %2d watchers: CPU %5.2f %% (+%.3f %% per further watcher), slowest watcher %.1f fps, RSS %.1f MiB"
                    " (own %.1f MiB)\n",
                    n, cpu, perFurther, minFps, u1.rssKiB / 1024.0, u1.anonKiB / 1024.0);
    }
    std::printf("  goal: <= 3 %% with one watcher, <= +0.3 %% per further one, 50 watchers >= 24 fps each,\n"
                "  RSS <= 40 MiB with 50 (own: anonymous memory; the rest is the shared libraries' pages, mostly\n"
                "  the FFmpeg libraries the video library loads)\n");
}

// Times of GET /healthz, one every 200 ms.
std::vector<double> HealthTimes(int port, int count)
{
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        const Clock::time_point t0 = Clock::now();
        const HttpReply r = Http(port, "GET", "/healthz");
        ms.push_back(r.status == 200 ? std::chrono::duration<double, std::milli>(Clock::now() - t0).count() : 1e9);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return ms;
}

void SlowConnections(int port)
{
    const std::vector<double> calm = HealthTimes(port, 10);
    std::vector<int> slow;
    for (int i = 0; i < 200; ++i) {
        const int fd = ConnectFrom(port, "127.0.0.1");
        if (fd >= 0)
            slow.push_back(fd);
    }
    std::atomic<bool> stop {false};
    // Each slow client sends one byte of an endless header a second.
    std::thread dribble([&] {
        const std::string start = "GET /healthz HTTP/1.1\r\nX-Slow: ";
        size_t at = 0;
        while (!stop) {
            for (int fd : slow) {
                const char c = at < start.size() ? start[at] : 'a';
                (void)::send(fd, &c, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            ++at;
            for (int i = 0; i < 10 && !stop; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::vector<double> loaded = HealthTimes(port, 25);
    stop = true;
    dribble.join();
    for (int fd : slow)
        ::close(fd);
    std::printf("GET /healthz with %zu slow connections (a header byte a second): median %.2f ms, worst %.2f ms;\n"
                "  without them: median %.2f ms, worst %.2f ms; goal: never past 1000 ms\n",
                slow.size(), Percentile(loaded, 0.5), Percentile(loaded, 1.0), Percentile(calm, 0.5),
                Percentile(calm, 1.0));
}

} // namespace

int main()
{
    if (!WebProgram::Available()) {
        std::fprintf(stderr, "orvweb, Service or ctlsim not built\n");
        return 1;
    }
    orvtest::TempDir dir;
    clienttest::ServiceProcessRig rig;
    const int basePort = orvtest::FreePort();
    const std::string serviceIni = "[BaseParam]\r\nBasePort=" + std::to_string(basePort) +
                                   "\r\ntestcamera=1\r\nvideoframetrate=" + std::to_string(kFps) + "\r\n";
    WebProgram web;
    const ::testing::AssertionResult started = StartRoom(dir.Path(), rig, serviceIni, web, basePort, 30);
    if (!started) {
        std::fprintf(stderr, "%s\n", started.message());
        return 1;
    }
    const std::string session = SignIn(web.Port());
    if (session.empty()) {
        std::fprintf(stderr, "no login\n");
        return 1;
    }
    Latency(web.Port(), session);
    Watchers(web.Port(), session, web.Pid());
    SlowConnections(web.Port());
    web.Stop();
    rig.Stop();
    return 0;
}
