// The rooms overview of orvweb with 50 rooms on loopback, each a fake
// service of this program (50 real services with their simulators do not fit
// a shared test machine): 5 rooms become unreachable, 5 answer after 1 s.
// - how long a change in every room takes to reach GET /api/rooms (refresh 1 s),
//   and how long GET /api/rooms itself takes;
// - orvweb's CPU and RSS for 50 rooms at refresh 30 s.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "HttpClient.h"
#include "WebRig.h"
#include "common/msg/Messages.h"
#include "platform/ByteOrder.h"
#include "platform/CodePage.h"
#include "platform/WriteFully.h"
#include "tests/support/LocalPorts.h"
#include "tests/support/TempDir.h"

using namespace webtest;
using Clock = std::chrono::steady_clock;
namespace msg = orv::msg;

namespace {

constexpr int kRooms = 50;
constexpr int kUnreachable = 5;
constexpr int kSlow = 5;

// One fake service: answers a login with success and a query with every
// item it asks for (the watchdog count as the bench sets it), after a delay.
class CFakeRoom {
public:
    CFakeRoom(std::chrono::milliseconds delay, std::atomic<int>& watchdog) : m_delay(delay), m_watchdog(watchdog)
    {
        m_listen = orvtest::ListenLoopback(&m_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~CFakeRoom() { Close(); }
    int Port() const { return m_port; }
    // Stops answering and closes the port: the room is unreachable.
    void Close()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listen >= 0)
            ::close(m_listen);
        m_listen = -1;
    }

private:
    void Serve()
    {
        while (!m_stop) {
            pollfd p {m_listen, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            Answer(fd);
            ::close(fd);
        }
    }

    bool ReadFully(int fd, uint8_t* data, size_t n)
    {
        size_t got = 0;
        while (got < n && !m_stop) {
            pollfd p {fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t r = ::read(fd, data + got, n - got);
            if (r <= 0)
                return false;
            got += static_cast<size_t>(r);
        }
        return got == n;
    }

    void Answer(int fd)
    {
        std::vector<uint8_t> message(msg::kHeadLength);
        if (!ReadFully(fd, message.data(), message.size()))
            return;
        const uint32_t length = orv::GetBe32(message.data());
        const uint32_t type = orv::GetBe32(message.data() + 4);
        if (length < msg::kHeadLength || length > 4096)
            return;
        message.resize(length);
        if (!ReadFully(fd, message.data() + msg::kHeadLength, length - msg::kHeadLength))
            return;
        for (auto waited = std::chrono::milliseconds(0); waited < m_delay && !m_stop; waited += std::chrono::milliseconds(10))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<uint8_t> reply = msg::BuildAck(msg::RET_OK);
        msg::ParsedQuery query;
        if (type == msg::REQ_QUERY_PARAM && msg::ParseQuery(message.data(), message.size(), &query)) {
            std::vector<msg::ReplyItem> items;
            for (const msg::QueryItem& item : query.items) {
                const uint8_t value = item.nIndex == 10 ? static_cast<uint8_t>(m_watchdog.load()) : 20;
                items.push_back({item.nIndex, std::vector<uint8_t>(item.byLen, value)});
            }
            reply = msg::BuildQueryReply(msg::RET_OK, query.replyLength, items);
        }
        platform::WriteFully(fd, std::string(reply.begin(), reply.end()));
    }

    const std::chrono::milliseconds m_delay;
    std::atomic<int>& m_watchdog;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};

struct Site {
    std::atomic<int> watchdog {3};
    std::vector<std::unique_ptr<CFakeRoom>> rooms;

    Site()
    {
        for (int i = 0; i < kRooms; ++i) {
            const bool slow = i >= kRooms - kSlow;
            rooms.push_back(std::make_unique<CFakeRoom>(std::chrono::milliseconds(slow ? 1000 : 0), watchdog));
        }
    }
    std::string Config(int refresh) const
    {
        std::string text = "[web]\r\nrefresh=" + std::to_string(refresh) + "\r\n[rooms]\r\n";
        for (int i = 0; i < kRooms; ++i)
            text += platform::Utf8ToGbk("机房") + std::to_string(i) + "=127.0.0.1:" + std::to_string(rooms[i]->Port()) +
                    "\r\n";
        return text;
    }
};

std::string SignInAll(int port)
{
    std::string session;
    for (int i = 0; i < kRooms; ++i)
        session = SignIn(port, "机房" + std::to_string(i), "127.0.0.1", session);
    return session;
}

// orvweb in front of the site, signed in to every room, and the unreachable
// rooms closed.
struct WatchedSite {
    Site site;
    orvtest::TempDir dir;
    WebProgram web;
    HttpOptions with;

    bool Start(int refresh)
    {
        if (!web.Start(dir.Path(), site.Config(refresh))) {
            std::fprintf(stderr, "orvweb does not start\n");
            return false;
        }
        with.cookie = SignInAll(web.Port());
        for (int i = 0; i < kUnreachable; ++i)
            site.rooms[i]->Close();
        return true;
    }
};

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

double CpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string f;
    unsigned long long ticks = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i)
        if (i == 14 || i == 15)
            ticks += std::stoull(f);
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A line of /proc/PID/status in KiB ("VmRSS:", "RssAnon:").
long StatusKiB(pid_t pid, const std::string& key)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + key.size());
    return -1;
}

void Freshness()
{
    WatchedSite watched;
    if (!watched.Start(1))
        return;
    Site& site = watched.site;
    WebProgram& web = watched.web;
    const HttpOptions& with = watched.with;
    std::this_thread::sleep_for(std::chrono::seconds(3));

    site.watchdog = 7;
    const Clock::time_point changed = Clock::now();
    double worstRequestMs = 0;
    double seenAfter = -1;
    std::string last;
    while (Clock::now() - changed < std::chrono::seconds(15)) {
        const Clock::time_point t0 = Clock::now();
        last = Http(web.Port(), "GET", "/api/rooms", "", with).body;
        worstRequestMs = std::max(worstRequestMs, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        const int fresh = Count(last, "\"key\":\"watchdogCount\",\"index\":10,\"control\":1011,\"label\":\"看门狗计数：\",\"value\":7,");
        const int unreachable = Count(last, "\"state\":\"unreachable\"");
        if (fresh == kRooms - kUnreachable && unreachable == kUnreachable) {
            seenAfter = std::chrono::duration<double>(Clock::now() - changed).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::printf("%d rooms (%d unreachable, %d answering after 1 s), refresh 1 s: a change in every room is in\n"
                "  GET /api/rooms after %.2f s (goal <= 2 s); GET /api/rooms itself took at most %.1f ms\n",
                kRooms, kUnreachable, kSlow, seenAfter, worstRequestMs);
    web.Stop();
}

void Usage()
{
    WatchedSite watched;
    if (!watched.Start(30))
        return;
    WebProgram& web = watched.web;
    const HttpOptions& with = watched.with;
    const int seconds = 60;
    const double cpu0 = CpuSeconds(web.Pid());
    const Clock::time_point t0 = Clock::now();
    // An overview page open all the while: one GET /api/rooms every 2 s.
    while (Clock::now() - t0 < std::chrono::seconds(seconds)) {
        Http(web.Port(), "GET", "/api/rooms", "", with);
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("%d rooms at refresh 30 s with an overview open (GET /api/rooms every 2 s) for %d s: CPU %.2f %% of a\n"
                "  core, RSS %.1f MiB, of it its own (anonymous) %.1f MiB (goal: <= 5 %%, <= 40 MiB)\n",
                kRooms, seconds, 100.0 * (CpuSeconds(web.Pid()) - cpu0) / wall, StatusKiB(web.Pid(), "VmRSS:") / 1024.0,
                StatusKiB(web.Pid(), "RssAnon:") / 1024.0);
    web.Stop();
}

} // namespace

int main()
{
    if (!WebProgram::Available()) {
        std::fprintf(stderr, "orvweb not built\n");
        return 1;
    }
    Freshness();
    Usage();
    return 0;
}
