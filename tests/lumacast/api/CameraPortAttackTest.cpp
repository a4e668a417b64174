// The camera side as a real program (lcast serve, the library as Service
// hosts it) under hostile peers on its port: idle and slowloris
// connections, a peer that floods video requests, one that never reads.
// Meanwhile a well-behaved viewer (lcast view) must get its picture, and the
// camera side's memory, threads and descriptors (from /proc) stay bounded
// and come back once the attackers are gone.
#include "tests/lumacast/RawPeer.h"
#include "tests/support/Child.h"
#include "tests/support/Files.h"
#include "tests/support/LocalPorts.h"
#include "tests/support/ProcFigures.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <poll.h>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using lumatest::Bytes;
using lumatest::RawPeer;
using Clock = std::chrono::steady_clock;

const std::string kLcast = ORV_BIN_DIR "/lcast";

using orvtest::MeasureProcess;
using orvtest::ProcFigures;

// The largest figures seen while it runs, read every 50 ms.
class PeakWatch {
public:
    explicit PeakWatch(pid_t pid) : m_pid(pid), m_thread([this] { Run(); }) {}
    ~PeakWatch() { Stop(); }
    ProcFigures Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_peak;
    }

private:
    void Run()
    {
        while (!m_stop) {
            const ProcFigures f = MeasureProcess(m_pid);
            m_peak.rssKiB = std::max(m_peak.rssKiB, f.rssKiB);
            m_peak.threads = std::max(m_peak.threads, f.threads);
            m_peak.fds = std::max(m_peak.fds, f.fds);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    pid_t m_pid;
    std::atomic<bool> m_stop {false};
    ProcFigures m_peak;
    std::thread m_thread;
};

// Peers of one kind, each reconnecting when the camera side closes it. They
// come from another host (127.0.0.2) than the viewer.
class Attackers {
public:
    // Called every 20 ms for each connection, `fresh` right after it was made.
    using Step = std::function<void(RawPeer&, int round, bool fresh)>;
    Attackers(unsigned short port, size_t count, Step step) : m_port(port), m_peers(count), m_step(std::move(step))
    {
        m_thread = std::thread([this] { Drive(); });
    }
    ~Attackers()
    {
        m_stop = true;
        m_thread.join();
    }
    long Reconnects() const { return m_reconnects; }

private:
    void Drive()
    {
        for (int round = 0; !m_stop; ++round) {
            for (auto& p : m_peers) {
                bool fresh = false;
                if (!p || Closed(*p)) {
                    m_reconnects += p ? 1 : 0;
                    p = std::make_unique<RawPeer>();
                    if (!p->Connect(m_port, "127.0.0.2"))
                        continue;
                    fresh = true;
                }
                m_step(*p, round, fresh);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    static bool Closed(RawPeer& p)
    {
        pollfd f {p.Fd(), POLLRDHUP, 0};
        return p.Fd() < 0 || (::poll(&f, 1, 0) > 0 && (f.revents & (POLLRDHUP | POLLHUP | POLLERR)));
    }
    unsigned short m_port;
    std::vector<std::unique_ptr<RawPeer>> m_peers;
    Step m_step;
    std::atomic<bool> m_stop {false};
    std::atomic<long> m_reconnects {0};
    std::thread m_thread;
};

struct ViewResult {
    int status = -1;
    long frames = 0;
    long firstFrameMs = -1;
    std::string out;
};

ViewResult View(unsigned short port, int seconds)
{
    orvtest::TempDir dir;
    orvtest::Child view;
    orvtest::ChildIo io;
    io.outPath = dir.File("out");
    io.errPath = dir.File("err");
    ViewResult r;
    if (!view.Start({kLcast, "view", "--port", std::to_string(port), "--seconds", std::to_string(seconds)}, io))
        return r;
    r.status = view.WaitOrKill((seconds + 15) * 1000);
    r.out = orvtest::ReadAll(dir.File("out")) + orvtest::ReadAll(dir.File("err"));
    std::smatch m;
    if (std::regex_search(r.out, m, std::regex("frames (\\d+) fps [0-9.]+ first-frame-ms (-?\\d+)"))) {
        r.frames = std::stol(m[1]);
        r.firstFrameMs = std::stol(m[2]);
    }
    return r;
}

// Under AddressSanitizer freed memory waits in a quarantine (256 MiB) before
// it is used again, and every camera reopen of a session frees an encoder:
// the RSS would grow by the quarantine, not by what the camera side holds.
// There the camera side runs with a small one.
std::vector<std::string> SanitizerEnvironment()
{
#if defined(__SANITIZE_ADDRESS__)
    const char* given = std::getenv("ASAN_OPTIONS");
    return {"ASAN_OPTIONS=" + (given != nullptr ? std::string(given) + ":" : std::string()) +
            "quarantine_size_mb=8"};
#else
    return {};
#endif
}

class CameraPortAttack : public ::testing::Test {
protected:
    void SetUp() override
    {
        // What it prints goes to a file: a pipe no one reads would stop its
        // callback once full.
        const std::string out = serveDir.File("serve.out");
        for (int attempt = 1;; ++attempt) {
            port = lumatest::FreePort();
            orvtest::ChildIo io;
            io.outPath = out;
            io.errPath = serveDir.File("serve.err");
            io.env = SanitizerEnvironment();
            ASSERT_TRUE(serve.Start({kLcast, "serve", "--port", std::to_string(port), "--fps", "25"}, io));
            const std::string listening = "listening " + std::to_string(port) + "\n";
            auto said = [&] { return orvtest::ReadAll(out).find(listening) != std::string::npos; };
            ASSERT_TRUE(orvtest::WaitFor([&] { return said() || !serve.Running(); }, 5000));
            if (said())
                break;
            // It ended: a port another program took since FreePort gets a fresh one.
            const int code = serve.Wait(1000);
            ASSERT_TRUE(attempt < orvtest::kPortAttempts && orvtest::PortTaken(port))
                << "lcast serve ended with " << code << ": " << orvtest::ReadAll(io.errPath);
        }
        // A first session brings every lazily made part up before the baseline.
        ASSERT_GE(View(port, 1).frames, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        baseline = MeasureProcess(serve.Pid());
    }
    void TearDown() override
    {
        serve.Signal(SIGTERM);
        EXPECT_EQ(serve.WaitOrKill(3000), 0);
    }
    // Back to the baseline within a few seconds once the attackers left.
    void ExpectRecovered()
    {
        EXPECT_TRUE(orvtest::WaitFor(
            [&] {
                const ProcFigures now = MeasureProcess(serve.Pid());
                return now.threads <= baseline.threads && now.fds <= baseline.fds;
            },
            15000, 100))
            << "threads " << MeasureProcess(serve.Pid()).threads << " (" << baseline.threads << "), fds "
            << MeasureProcess(serve.Pid()).fds << " (" << baseline.fds << ")";
    }
    void ExpectBounded(const ProcFigures& peak)
    {
        std::printf("baseline: RSS %ld KiB, %ld threads, %ld fds; peak: RSS %ld KiB, %ld threads, %ld fds\n",
                    baseline.rssKiB, baseline.threads, baseline.fds, peak.rssKiB, peak.threads, peak.fds);
        EXPECT_LT(peak.rssKiB - baseline.rssKiB, 64 * 1024);
        // One session's threads, the waiting connections' descriptors.
        EXPECT_LE(peak.threads, baseline.threads + 10);
        EXPECT_LE(peak.fds, baseline.fds + 24);
    }

    orvtest::TempDir serveDir;
    orvtest::Child serve;
    unsigned short port = 0;
    ProcFigures baseline;
};

const Bytes kRequest = lumatest::Concat(
    {lumatest::PackageBytes(lumacast::kPackageFlag, 8, 0, 1), lumatest::TestMessage(1001, 8)});

} // namespace

TEST_F(CameraPortAttack, IdleAndSlowlorisPeersKeepNoViewerFromThePicture)
{
    PeakWatch watch(serve.Pid());
    {
        Attackers idle(port, 50, [](RawPeer&, int, bool) {});
        // A byte of a request every 200 ms, never all of it.
        Attackers slow(port, 50, [](RawPeer& p, int round, bool) {
            if (round % 10 == 0)
                p.Write(Bytes(1, kRequest[static_cast<size_t>(round / 10) % 19]));
        });
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const ViewResult v = View(port, 3);
        EXPECT_EQ(v.status, 0) << v.out;
        EXPECT_GE(v.frames, 50) << v.out;
        EXPECT_GE(v.firstFrameMs, 0) << v.out;
        EXPECT_LT(v.firstFrameMs, 1500) << v.out;
        // Idle ones are closed after 10 s and come back.
        std::this_thread::sleep_for(std::chrono::seconds(8));
        EXPECT_GT(idle.Reconnects() + slow.Reconnects(), 50);
    }
    ExpectBounded(watch.Stop());
    ExpectRecovered();
}

TEST_F(CameraPortAttack, RequestFloodsAndPeersThatNeverReadAreClosed)
{
    PeakWatch watch(serve.Pid());
    {
        // Video requests as fast as they go, the answers never read.
        Attackers flood(port, 2, [](RawPeer& p, int, bool) {
            Bytes burst;
            for (int i = 0; i < 200; ++i)
                burst.insert(burst.end(), kRequest.begin(), kRequest.end());
            ::send(p.Fd(), burst.data(), burst.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        });
        // A proper request and a ready answer to the parameters, then nothing
        // read: the frames pile up unread.
        Attackers deaf(port, 1, [](RawPeer& p, int, bool fresh) {
            if (!fresh)
                return;
            Bytes ack = lumatest::TestMessage(1008, 12);
            lumacast::PutLe32(ack.data() + 8, 1);
            p.Write(kRequest);
            p.WriteMessage(ack);
        });
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // A peer that stops reading holds the picture until its backlog is
        // full and the send has waited its time-out (some ten seconds at this
        // picture's rate); the viewer is next in turn and watches after that.
        // (The closed peer itself does not notice: the close waits behind
        // what it left unread.)
        const ViewResult v = View(port, 20);
        EXPECT_EQ(v.status, 0) << v.out;
        EXPECT_GE(v.frames, 25) << v.out;
        EXPECT_GT(flood.Reconnects(), 0) << "a flood is closed";
    }
    ExpectBounded(watch.Stop());
    ExpectRecovered();
}
