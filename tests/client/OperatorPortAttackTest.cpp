// The real Service under hostile peers on its operator port (slowloris,
// half-closed and idle connections, each attacker reconnecting what the
// service closes), while a well-behaved orvctl query must still be answered
// within its usual time plus a second, and the service's threads,
// descriptors and memory (from /proc) stay bounded.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "ServiceProcessRig.h"
#include "TestSupport.h"
#include "tests/support/ProcFigures.h"
#include "tests/support/Slowness.h"

namespace {

using Clock = std::chrono::steady_clock;

using orvtest::MeasureProcess;
using orvtest::ProcFigures;

int Connect(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

enum class Kind { Slowloris, HalfClosed, Idle };

// Holds `count` connections of one kind open; slowloris and half-closed
// peers reconnect each one the service closes (the idle crowd comes once, as
// two thousand clients left hanging would). A slowloris connection trickles
// a query's head a byte at a time.
class Attacker {
public:
    Attacker(Kind kind, int port, size_t count) : m_kind(kind), m_port(port), m_fds(count, -1)
    {
        m_thread = std::thread([this] { Drive(); });
    }
    ~Attacker()
    {
        m_stop = true;
        m_thread.join();
        for (int fd : m_fds)
            if (fd >= 0)
                ::close(fd);
    }
    unsigned long Reconnects() const { return m_reconnects; }

private:
    void Open(size_t i)
    {
        if (m_fds[i] >= 0) {
            ::close(m_fds[i]);
            ++m_reconnects;
        }
        m_fds[i] = Connect(m_port);
        if (m_fds[i] >= 0 && m_kind == Kind::HalfClosed)
            ::shutdown(m_fds[i], SHUT_WR);
    }
    void Drive()
    {
        static const unsigned char kHead[] = {0, 0, 0, 21, 0, 0, 0, 0};
        size_t sent = 0;
        while (!m_stop) {
            for (size_t i = 0; i < m_fds.size() && !m_stop; ++i) {
                if (m_fds[i] == -1) {
                    Open(i);
                    continue;
                }
                if (m_fds[i] < 0)
                    continue;
                pollfd p{m_fds[i], POLLIN, 0};
                char c;
                // The service's close shows as a readable end.
                if (::poll(&p, 1, 0) == 1 && ::recv(m_fds[i], &c, 1, MSG_DONTWAIT) <= 0) {
                    if (m_kind == Kind::Idle) {
                        ::close(m_fds[i]);
                        m_fds[i] = -2; // gone for good
                        ++m_reconnects;
                    } else {
                        Open(i);
                    }
                    continue;
                }
                if (m_kind == Kind::Slowloris)
                    ::send(m_fds[i], kHead + (sent % 7), 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            ++sent;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }

    Kind m_kind;
    int m_port;
    std::vector<int> m_fds;
    std::atomic<bool> m_stop{false};
    std::atomic<unsigned long> m_reconnects{0};
    std::thread m_thread;
};

class OperatorPortAttack : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!clienttest::ServiceProcessRig::Available() || !clienttest::FileExists(Orvctl()))
            GTEST_SKIP() << "Service, ctlsim or orvctl not built";
        // The idle attack holds two thousand connections.
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ASSERT_TRUE(m_rig.Start(m_dir.Path()));
        ASSERT_TRUE(orvtest::WriteAll(m_dir.Path() + "/ctl/conf/config.ini",
                                      "[serverparam]\nserverip=127.0.0.1\nserverport=" + std::to_string(m_rig.Port()) +
                                          "\n[loginuser]\nusernumber=0\n"));
        ASSERT_TRUE(clienttest::CopyFile(Orvctl(), m_dir.Path() + "/ctl/orvctl"));
    }
    void TearDown() override { m_rig.Stop(); }

    static std::string Orvctl() { return std::string(ORV_BIN_DIR) + "/orvctl"; }

    // One orvctl query: its time in ms, or -1 when it failed.
    long Query()
    {
        const auto start = Clock::now();
        const clienttest::ProgramResult r = clienttest::RunProgram(m_dir.Path() + "/ctl/orvctl", {"query"}, "", 60);
        const long ms = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.exitCode == 0 ? ms : -1;
    }

    orvtest::TempDir m_dir{"orv-attack"};
    clienttest::ServiceProcessRig m_rig;
};

TEST_F(OperatorPortAttack, QueriesAreAnsweredAndTheServiceStaysBounded)
{
    long usual = 0;
    for (int i = 0; i < 3; ++i)
        usual = std::max(usual, Query());
    ASSERT_GT(usual, 0);
    const ProcFigures before = MeasureProcess(m_rig.ServicePid());
    // The service is built as this test is; its connection threads are bounded on their own.
    const long perThreadKiB = orvtest::ThreadRssKiB();

    struct Case {
        const char* name;
        Kind kind;
        size_t connections;
    } cases[] = {
        {"100 slowloris", Kind::Slowloris, 100},
        {"60 half-closed", Kind::HalfClosed, 60},
        {"2000 idle", Kind::Idle, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcFigures peak;
        std::atomic<bool> attacking{true};
        // Sampled all through the attack, so the peak is the real one.
        std::thread sampler([&] {
            while (attacking) {
                const ProcFigures now = MeasureProcess(m_rig.ServicePid());
                peak.rssKiB = std::max(peak.rssKiB, now.rssKiB);
                peak.threads = std::max(peak.threads, now.threads);
                peak.fds = std::max(peak.fds, now.fds);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        {
            Attacker attacker(c.kind, m_rig.Port(), c.connections);
            // Long enough for every attacking connection to be in and some to be cut off.
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            long slowest = 0;
            for (int i = 0; i < 3; ++i) {
                const long ms = Query();
                EXPECT_GE(ms, 0);
                // A second more than usual (of a plain build's speed): no query waits for the attackers.
                EXPECT_LE(ms, usual + orvtest::Slow(1000)) << "usual " << usual << " ms";
                slowest = std::max(slowest, ms);
            }
            attacking = false;
            sampler.join();
            std::cout << c.name << ": service threads " << before.threads << " -> " << peak.threads << ", fds "
                      << before.fds << " -> " << peak.fds << ", RSS " << before.rssKiB << " -> " << peak.rssKiB
                      << " KiB at most, attacker's connections closed by the service " << attacker.Reconnects()
                      << ", usual query " << usual << " ms, under attack " << slowest << " ms at most, a thread " << perThreadKiB << " KiB\n";
        }
        // 32 served at once, as many again on their way out, and a few of the service's own.
        EXPECT_LE(peak.threads, before.threads + 2 * 32 + 2);
        EXPECT_LE(peak.fds, before.fds + 2 * 2 * 32 + 4);
        // 64 MiB besides what each of those threads costs the build itself.
        const long extraThreads = std::max(0L, peak.threads - before.threads);
        EXPECT_LE(peak.rssKiB, before.rssKiB + 64 * 1024 + extraThreads * perThreadKiB);
        ASSERT_TRUE(m_rig.ServiceRunning());
    }
    // Once the attackers are gone every connection thread ends.
    EXPECT_TRUE(
        orvtest::WaitFor([&] { return MeasureProcess(m_rig.ServicePid()).threads <= before.threads + 1; }, 8000));
    EXPECT_GE(Query(), 0);
}

} // namespace
