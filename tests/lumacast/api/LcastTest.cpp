// lcast as users and scripts run it: a server process and a viewer process
// hold a session over loopback.
#include "tests/lumacast/RawPeer.h"
#include "tests/support/Child.h"
#include "tests/support/Files.h"
#include "tests/support/LocalPorts.h"
#include "tests/support/LogFiles.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using lumatest::FreePort;

const std::string kLcast = ORV_BIN_DIR "/lcast";

// Reads from fd until `needle` has appeared or the time is up; returns all read.
std::string ReadUntil(int fd, std::string& seen, const std::string& needle, int timeoutMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (seen.find(needle) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buf[512];
        ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n <= 0)
            break;
        seen.append(buf, static_cast<size_t>(n));
    }
    return seen;
}

// `lcast serve` on a free port, its standard output read into `served`.
struct LcastServer {
    unsigned short port = 0;
    orvtest::Child child;
    std::string served;

    // Started with `extra` arguments, once it has told the port it listens on.
    ::testing::AssertionResult Start(const std::vector<std::string>& extra = {})
    {
        for (int attempt = 1;; ++attempt) {
            port = FreePort();
            std::vector<std::string> args {kLcast, "serve", "--port", std::to_string(port)};
            args.insert(args.end(), extra.begin(), extra.end());
            orvtest::ChildIo io;
            io.pipeOut = true;
            if (!child.Start(args, io))
                return ::testing::AssertionFailure() << "lcast serve did not start";
            const std::string listening = "listening " + std::to_string(port) + "\n";
            if (ReadUntil(child.Out(), served, listening, 5000).find(listening) != std::string::npos)
                return ::testing::AssertionSuccess();
            // It ended without listening: a port another program took since FreePort gets a fresh one.
            const int code = child.Wait(1000);
            if (attempt == orvtest::kPortAttempts || !orvtest::PortTaken(port))
                return ::testing::AssertionFailure() << "ended with " << code << " after [" << served << "]";
            served.clear();
        }
    }
    void ReadOn(const std::string& needle, int timeoutMs) { ReadUntil(child.Out(), served, needle, timeoutMs); }
};

// `lcast view` of a camera side at server (empty: its default) and port for
// `seconds`, what it prints kept in files.
struct LcastViewer {
    orvtest::TempDir dir;
    orvtest::Child child;

    bool Start(const std::string& server, unsigned short port, int seconds)
    {
        std::vector<std::string> args {kLcast, "view"};
        if (!server.empty())
            args.insert(args.end(), {"--server", server});
        args.insert(args.end(), {"--port", std::to_string(port), "--seconds", std::to_string(seconds)});
        orvtest::ChildIo io;
        io.outPath = dir.File("view.out");
        io.errPath = dir.File("view.err");
        return child.Start(args, io);
    }
    std::string Out() const { return orvtest::ReadAll(dir.File("view.out")); }
    std::string Err() const { return orvtest::ReadAll(dir.File("view.err")); }
};

size_t Occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

TEST(Lcast, ServerAndViewerProcessesHoldASession)
{
    LcastServer serve;
    ASSERT_TRUE(serve.Start({"--fps", "25"}));
    const unsigned short port = serve.port;
    const std::string& served = serve.served;

    LcastViewer view;
    ASSERT_TRUE(view.Start("127.0.0.1", port, 2));
    EXPECT_EQ(view.child.WaitOrKill(10000), 0) << view.Err();
    const std::string viewed = view.Out();
    EXPECT_NE(viewed.find("event 1002 0\n"), std::string::npos) << viewed;
    EXPECT_NE(viewed.find("event 1010 0\n"), std::string::npos) << viewed;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(viewed, m, std::regex("frames (\\d+) fps ([0-9.]+) first-frame-ms (\\d+)\n")))
        << viewed;
    EXPECT_GE(std::stoi(m[1]), 20) << "about 25 frames a second for 2 s";

    // The viewer hung up: the server saw the request, the answer to its parameters, and 1005 twice.
    serve.ReadOn("event 1005 0\nevent 1005 0\n", 3000);
    EXPECT_NE(served.find("event 1001 0\n"), std::string::npos) << served;
    EXPECT_NE(served.find("event 2010 2\n"), std::string::npos) << served;
    EXPECT_EQ(Occurrences(served, "event 1005 0\n"), 2u) << served;

    serve.child.Signal(SIGTERM);
    EXPECT_EQ(serve.child.WaitOrKill(2000), 0);
}

// A listener whose one place in its backlog is taken: a connect to it gets no answer.
struct FullListener {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int waiting = ::socket(AF_INET, SOCK_STREAM, 0);
    unsigned short port = 0;
    FullListener()
    {
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        socklen_t len = sizeof(a);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        ::listen(fd, 0);
        ::connect(waiting, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    }
    ~FullListener()
    {
        ::close(waiting);
        ::close(fd);
    }
};

// What a viewer prints when it cannot connect: the code's text, then why.
TEST(Lcast, ViewerThatCannotConnectSaysWhy)
{
    FullListener full;
    struct Case {
        std::string server;
        unsigned short port;
        std::string why;
    };
    const Case cases[] = {
        {"127.0.0.1", FreePort(), "connection refused"},
        {"localhost", FreePort(), "connection refused"},
        {"no-such-host.invalid", 5603, "no such host"},
        {"127.0.0.1", full.port, "timed out after 10 s"},
    };
    for (const Case& c : cases) {
        LcastViewer view;
        ASSERT_TRUE(view.Start(c.server, c.port, 1));
        EXPECT_EQ(view.child.WaitOrKill(20000), 1) << c.server;
        // A machine without a name server says so after "no such host".
        EXPECT_EQ(view.Err().rfind("lcast: 系统错误! " + c.why, 0), 0u) << view.Err();
    }
}

// The viewer reaches a camera side by its host name.
TEST(Lcast, ViewerTakesAHostName)
{
    LcastServer serve;
    ASSERT_TRUE(serve.Start());
    const unsigned short port = serve.port;
    LcastViewer view;
    ASSERT_TRUE(view.Start("localhost", port, 1));
    EXPECT_EQ(view.child.WaitOrKill(10000), 0) << view.Err();
    serve.child.Signal(SIGTERM);
    EXPECT_EQ(serve.child.WaitOrKill(2000), 0);
}

// An IPv6 address: the camera side there gets the video request (a machine
// without IPv6 gets the reason instead).
TEST(Lcast, ViewerSpeaksIpv6)
{
    int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a {};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool ipv6 = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    socklen_t len = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::listen(fd, 1);
    LcastViewer view;
    ASSERT_TRUE(view.Start("::1", ipv6 ? ntohs(a.sin6_port) : FreePort(), 1));
    if (ipv6) {
        lumatest::RawPeer peer(::accept(fd, nullptr, nullptr));
        EXPECT_EQ(lumatest::Hex(peer.Read(20)), "99 eb 90 1b 00 00 00 08 00 00 00 01 00 00 00 08 00 00 03 e9 ");
    }
    EXPECT_EQ(view.child.WaitOrKill(10000), 1);
    if (!ipv6) {
        EXPECT_EQ(view.Err().rfind("lcast: 系统错误! ", 0), 0u);
    }
    if (fd >= 0)
        ::close(fd);
}

TEST(Lcast, PhotoSavesOneFrameAndUsageErrorsGiveTwo)
{
    orvtest::TempDir dir;
    const std::string photo = dir.File("photo.bmp");
    orvtest::Child child;
    ASSERT_TRUE(child.Start({kLcast, "photo", "--out", photo}));
    EXPECT_EQ(child.WaitOrKill(5000), 0);
    const std::string bytes = orvtest::ReadAll(photo);
    ASSERT_GT(bytes.size(), 54u);
    EXPECT_EQ(bytes.substr(0, 2), "BM");

    for (std::vector<std::string> args :
         {std::vector<std::string> {kLcast}, {kLcast, "serve"}, {kLcast, "serve", "--port", "70000"},
          {kLcast, "view", "--port", "1", "--fps", "0"}, {kLcast, "dance"}}) {
        orvtest::Child bad;
        ASSERT_TRUE(bad.Start(args));
        EXPECT_EQ(bad.WaitOrKill(5000), 2) << args.size();
    }
}

TEST(Lcast, ServeStopsOnSigintAndTellsItsViewer)
{
    LcastServer serve;
    ASSERT_TRUE(serve.Start());
    LcastViewer view;
    ASSERT_TRUE(view.Start("", serve.port, 20));
    serve.ReadOn("event 2010 2\n", 5000);
    // Let a few frames reach the viewer.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto start = std::chrono::steady_clock::now();
    serve.child.Signal(SIGINT);
    EXPECT_EQ(serve.child.WaitOrKill(2000), 0);
    // The viewer hears the hang-up and ends long before its 20 s.
    EXPECT_EQ(view.child.WaitOrKill(5000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    // A hang-up received raises 1005 twice (the interface tests count them);
    // the viewer ends on the first and forgets its callback as it hangs up,
    // so whether the second is printed depends on which thread runs first.
    const std::string viewed = view.Out();
    const size_t ends = Occurrences(viewed, "event 1005 0\n");
    EXPECT_GE(ends, 1u) << viewed;
    EXPECT_LE(ends, 2u) << viewed;
}

namespace {

// lcast's log (the library's): beside the program in a folder of its own;
// where data/log/ is another user's (the service's, on an installed system),
// in the running user's state folder, so not even root adds a file there.
TEST(Lcast, LogsBesideItselfOnlyWhereTheLogFolderIsTheUsers)
{
    namespace fs = std::filesystem;
    orvtest::TempDir dir;
    for (const char* file : {"lcast", "libLumacast.so", "libLumacastFfmpeg.so"})
        if (fs::exists(std::string(ORV_BIN_DIR "/") + file))
            fs::copy_file(std::string(ORV_BIN_DIR "/") + file, dir.File(file));
    ASSERT_TRUE(orvtest::WriteAll(dir.File("conf/config.ini"), "[BaseParam]\nloglevel=4\n"));
    orvtest::TempDir state;
    orvtest::ScopedEnv stateHome("XDG_STATE_HOME", state.Path());
    const std::string beside = dir.File("data/log");
    const std::string own = state.Path() + "/orvelle";
    auto view = [&] {
        orvtest::Child child;
        orvtest::ChildIo io;
        io.outPath = dir.File("out");
        io.errPath = dir.File("err");
        if (!child.Start({dir.File("lcast"), "view", "--server", "127.0.0.1", "--port", std::to_string(FreePort()),
                          "--seconds", "1"},
                         io))
            return -1;
        return child.WaitOrKill(20000);
    };

    ASSERT_EQ(view(), 1) << orvtest::ReadAll(dir.File("err"));
    EXPECT_NE(orvtest::LogText(beside, "Lumacast"), "");
    EXPECT_FALSE(fs::exists(own));

    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give data/log/ to the service's user";
    for (const auto& entry : fs::directory_iterator(beside))
        fs::remove(entry.path());
    ASSERT_EQ(::chown(beside.c_str(), 65534, 65534), 0);
    ASSERT_EQ(view(), 1) << orvtest::ReadAll(dir.File("err"));
    EXPECT_EQ(orvtest::LogText(beside, "Lumacast"), "");
    EXPECT_NE(orvtest::LogText(own, "Lumacast"), "");
}

} // namespace
