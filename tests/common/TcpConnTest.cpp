#include "common/net/TcpConn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/Event.h"
#include "tests/support/LocalPorts.h"
#include "tests/support/Wait.h"

using orv::CTcpConn;
using orv::SOCKET;
using Clock = std::chrono::steady_clock;

namespace {

using Bytes = std::vector<uint8_t>;

// A message with its big-endian length head, type 2 and a recognisable body.
Bytes Message(uint32_t length)
{
    Bytes m(length < 8 ? 8 : length);
    m[0] = uint8_t(length >> 24);
    m[1] = uint8_t(length >> 16);
    m[2] = uint8_t(length >> 8);
    m[3] = uint8_t(length);
    m[7] = 2;
    for (size_t i = 8; i < m.size(); ++i)
        m[i] = uint8_t(0xA0 + i);
    return m;
}

Bytes Truncated(Bytes m, size_t keep)
{
    m.resize(keep);
    return m;
}

void WriteAll(int fd, const uint8_t* data, size_t length)
{
    while (length > 0) {
        ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
        ASSERT_GT(n, 0) << strerror(errno);
        data += n;
        length -= size_t(n);
    }
}

// "<prefix><number>", as the failure texts with an error code look.
::testing::AssertionResult HasCodeText(const std::string& text, const std::string& prefix)
{
    if (text.rfind(prefix, 0) != 0)
        return ::testing::AssertionFailure() << "text is \"" << text << "\"";
    std::string code = text.substr(prefix.size());
    if (code.empty() || code.find_first_not_of("-0123456789") != std::string::npos)
        return ::testing::AssertionFailure() << "no code in \"" << text << "\"";
    return ::testing::AssertionSuccess();
}

using orvtest::ListenLoopback;

int ConnectRaw(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (fd >= 0 && connect(fd, (sockaddr*)&a, sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A client CTcpConn connected to a raw peer socket.
class TcpConnPair : public ::testing::Test {
protected:
    void SetUp() override
    {
        int port = 0;
        int lfd = ListenLoopback(&port);
        ASSERT_GE(lfd, 0);
        ASSERT_EQ(conn.Init(), 1) << conn.GetErrorText();
        ASSERT_EQ(conn.ConnectToServer("127.0.0.1", port), 1) << conn.GetErrorText();
        peer = accept(lfd, nullptr, nullptr);
        close(lfd);
        ASSERT_GE(peer, 0);
        s = conn.m_hConnSocket;
        conn.SetTimeOut(5, 0); // a fault fails a test rather than hanging it
    }
    void TearDown() override
    {
        if (peer >= 0)
            close(peer);
        conn.Close();
    }
    void ClosePeer()
    {
        close(peer);
        peer = -1;
    }

    CTcpConn conn;
    int peer = -1;
    SOCKET s = -1;
};

TEST_F(TcpConnPair, ConnectMovesTheSocketAndMakesItNonBlocking)
{
    EXPECT_EQ(conn.m_hSocket, -1);
    ASSERT_GE(s, 0);
    EXPECT_TRUE(fcntl(s, F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(conn.Close(), 1);
    EXPECT_EQ(conn.m_hConnSocket, -1);
}

TEST_F(TcpConnPair, LengthQueryLeavesTheMessageThenReadTakesItWhole)
{
    const Bytes first = Message(12), second = Message(20);
    Bytes both = first;
    both.insert(both.end(), second.begin(), second.end());
    WriteAll(peer, both.data(), both.size());

    for (int i = 0; i < 2; ++i) {
        int length = 0;
        ASSERT_EQ(conn.RecvMsg(nullptr, s, -1, &length), 1) << conn.GetErrorText();
        EXPECT_EQ(length, 12);
    }
    // A larger buffer is zeroed beyond the message and the next one stays.
    std::vector<char> buffer(16, char(0x55));
    ASSERT_EQ(conn.RecvMsg(buffer.data(), s, 16, nullptr), 1) << conn.GetErrorText();
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 12), first);
    EXPECT_EQ(Bytes(buffer.begin() + 12, buffer.end()), Bytes(4, 0));

    int length = 0;
    ASSERT_EQ(conn.RecvMsg(nullptr, s, -1, &length), 1);
    ASSERT_EQ(length, 20);
    std::vector<char> buffer2(20);
    ASSERT_EQ(conn.RecvMsg(buffer2.data(), s, 20, nullptr), 1) << conn.GetErrorText();
    EXPECT_EQ(Bytes(buffer2.begin(), buffer2.end()), second);
}

TEST_F(TcpConnPair, MessageInSegmentsArrivesWhole)
{
    // Split inside the head and inside the body, for a bounded and an
    // unbounded time-out.
    for (long seconds : {5L, -1L}) {
        SCOPED_TRACE(seconds);
        conn.SetTimeOut(seconds, 0);
        const Bytes m = Message(40);
        std::thread sender([&] {
            const size_t cuts[] = {0, 3, 17, m.size()};
            for (size_t i = 0; i + 1 < 4; ++i) {
                WriteAll(peer, m.data() + cuts[i], cuts[i + 1] - cuts[i]);
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
            }
        });
        int length = 0;
        EXPECT_EQ(conn.RecvMsg(nullptr, s, -1, &length), 1) << conn.GetErrorText();
        EXPECT_EQ(length, 40);
        std::vector<char> buffer(40);
        EXPECT_EQ(conn.RecvMsg(buffer.data(), s, 40, nullptr), 1) << conn.GetErrorText();
        sender.join();
        EXPECT_EQ(Bytes(buffer.begin(), buffer.end()), m);
    }
}

TEST_F(TcpConnPair, ReceiveFailures)
{
    const struct {
        const char* name;
        Bytes sent;          // what the peer sends
        bool closeAfter;     // the peer closes then
        int bufferLength;
        const char* prefix;  // failure text, followed by the code
    } cases[] = {
        {"peer closes", {}, true, 12, "Recv Package Header Failed.ErrorCode = "},
        {"peer closes within the head", {0, 0, 0}, true, 12, "Recv Package Header Failed.ErrorCode = "},
        {"length below the head", Message(4), false, 12, "Recv Package Header Failed.ErrorCode = "},
        {"length below the head, query", Message(4), false, -1, "Recv Package Header Failed.ErrorCode = "},
        {"length zero", Message(0), false, 12, "Recv Package Header Failed.ErrorCode = "},
        {"length above INT_MAX", Bytes{0x80, 0, 0, 0, 0, 0, 0, 2}, false, -1,
         "Recv Package Header Failed.ErrorCode = "},
        {"peer closes within the body", Truncated(Message(30), 20), true, 30, "Recv Package Failed.ErrorCode = "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        conn.SetTimeOut(5, 0);
        if (!c.sent.empty())
            WriteAll(peer, c.sent.data(), c.sent.size());
        if (c.closeAfter)
            ClosePeer();
        std::vector<char> buffer(64, char(0x77));
        int length = -5;
        EXPECT_EQ(conn.RecvMsg(buffer.data(), s, c.bufferLength, &length), 0);
        EXPECT_TRUE(HasCodeText(conn.GetErrorText(), c.prefix));
        EXPECT_EQ(length, -5);
        // Never beyond the buffer length the caller gave.
        for (size_t i = size_t(c.bufferLength < 0 ? 0 : c.bufferLength); i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], char(0x77)) << i;
    }
}

TEST_F(TcpConnPair, LengthAboveTheBufferIsRefusedUnread)
{
    const Bytes m = Message(100);
    WriteAll(peer, m.data(), m.size());
    std::vector<char> small(13, char(0x77));
    EXPECT_EQ(conn.RecvMsg(small.data(), s, 12, nullptr), 0);
    EXPECT_TRUE(HasCodeText(conn.GetErrorText(), "Recv Package Failed.ErrorCode = "));
    EXPECT_EQ(small[12], char(0x77));

    int length = 0;
    ASSERT_EQ(conn.RecvMsg(nullptr, s, -1, &length), 1);
    EXPECT_EQ(length, 100);
    std::vector<char> buffer(100);
    ASSERT_EQ(conn.RecvMsg(buffer.data(), s, 100, nullptr), 1);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.end()), m);
}

TEST_F(TcpConnPair, SilentPeerTimesOut)
{
    // Nothing at all, and a head that stops half-way.
    for (bool partialHead : {false, true}) {
        SCOPED_TRACE(partialHead);
        if (partialHead) {
            const uint8_t part[3] = {0, 0, 0};
            WriteAll(peer, part, sizeof part);
        }
        conn.SetTimeOut(1, 0);
        const auto start = Clock::now();
        int length = 0;
        EXPECT_EQ(conn.RecvMsg(nullptr, s, -1, &length), 0);
        const auto elapsed = Clock::now() - start;
        EXPECT_EQ(conn.GetErrorText(), "Recv Data TimeOut");
        EXPECT_GE(elapsed, std::chrono::milliseconds(900));
        EXPECT_LT(elapsed, std::chrono::seconds(4));
    }
    // A body that stops half-way times out too.
    const Bytes m = Message(30);
    WriteAll(peer, m.data() + 3, 5 + 10);
    std::vector<char> buffer(30);
    EXPECT_EQ(conn.RecvMsg(buffer.data(), s, 30, nullptr), 0);
    EXPECT_EQ(conn.GetErrorText(), "Recv Data TimeOut");
}

TEST_F(TcpConnPair, NullDataLeavesTheErrorText)
{
    conn.SetTimeOut(0, 100000);
    int length = 0;
    ASSERT_EQ(conn.RecvMsg(nullptr, s, -1, &length), 0);
    const std::string before = conn.GetErrorText();
    ASSERT_EQ(before, "Recv Data TimeOut");
    EXPECT_EQ(conn.SendMsg(nullptr, s, 12), 0);
    EXPECT_EQ(conn.GetErrorText(), before);

    // A NULL buffer on the reading path likewise.
    const Bytes m = Message(12);
    WriteAll(peer, m.data(), m.size());
    conn.SetTimeOut(5, 0);
    EXPECT_EQ(conn.RecvMsg(nullptr, s, 12, nullptr), 0);
    EXPECT_EQ(conn.GetErrorText(), before);
}

TEST(TcpConn, NoSocketFailsTheWaitAtOnce)
{
    // -1 and a number no descriptor of this process has: the wait fails
    // with its own text instead of waiting out the time-out.
    const SOCKET bad[] = {-1, 1000000};
    for (SOCKET s : bad) {
        SCOPED_TRACE(s);
        CTcpConn conn;
        conn.SetTimeOut(3, 0);
        const auto start = Clock::now();
        char buffer[12] = {};
        int length = 0;
        EXPECT_EQ(conn.RecvMsg(nullptr, s, -1, &length), 0);
        EXPECT_EQ(conn.GetErrorText(), "Recv Data TimeOut.ErrorCode = " + std::to_string(EBADF));
        EXPECT_EQ(conn.RecvMsg(buffer, s, 12, &length), 0);
        EXPECT_EQ(conn.GetErrorText(), "Recv Data TimeOut.ErrorCode = " + std::to_string(EBADF));
        EXPECT_EQ(conn.SendMsg(buffer, s, 12), 0);
        EXPECT_EQ(conn.GetErrorText(), "Send Data Failed.ErrorCode = " + std::to_string(EBADF));
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    }
}

TEST_F(TcpConnPair, LargeSendGoesOutWholeDespitePartialSends)
{
    // Far more than the socket buffers take at once.
    const size_t size = 8 * 1024 * 1024;
    std::vector<char> data(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = char(i * 131 + (i >> 16));
    Bytes received;
    std::thread reader([&] {
        std::vector<char> chunk(65536);
        while (received.size() < size) {
            ssize_t n = recv(peer, chunk.data(), chunk.size(), 0);
            if (n <= 0)
                break;
            received.insert(received.end(), chunk.begin(), chunk.begin() + n);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    conn.SetTimeOut(30, 0);
    EXPECT_EQ(conn.SendMsg(data.data(), s, int(size)), 1) << conn.GetErrorText();
    shutdown(s, SHUT_WR); // the reader stops at the end of what went out
    reader.join();
    ASSERT_EQ(received.size(), size);
    EXPECT_TRUE(std::memcmp(received.data(), data.data(), size) == 0);
}

TEST_F(TcpConnPair, SendFailures)
{
    // A peer that never reads: the send times out once the buffers are full.
    std::vector<char> data(64 * 1024 * 1024);
    conn.SetTimeOut(1, 0);
    EXPECT_EQ(conn.SendMsg(data.data(), s, int(data.size())), 0);
    EXPECT_EQ(conn.GetErrorText(), "Send Data TimeOut.");

    // A peer that has gone: a failure, not SIGPIPE.
    TearDown();
    SetUp();
    ClosePeer();
    const Bytes m = Message(12);
    int result = 1;
    for (int i = 0; i < 50 && result == 1; ++i) {
        result = conn.SendMsg(reinterpret_cast<const char*>(m.data()), s, int(m.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(HasCodeText(conn.GetErrorText(), "Send Data Failed.ErrorCode = "));
}

TEST(TcpConn, ConnectFailures)
{
    int port = 0;
    int lfd = ListenLoopback(&port);
    ASSERT_GE(lfd, 0);
    close(lfd); // nothing listens there now
    const struct {
        const char* ip;
        int port;
    } cases[] = {{"127.0.0.1", port}, {"not an address", port}, {"127.0.0.256", port}, {"", port},
                 {"127.0.0.1", 70000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ip);
        CTcpConn conn;
        ASSERT_EQ(conn.Init(), 1);
        EXPECT_EQ(conn.ConnectToServer(c.ip, c.port), 0);
        EXPECT_TRUE(HasCodeText(conn.GetErrorText(), "Connect To Server Failed.ErrorCode = "));
        EXPECT_EQ(conn.m_hConnSocket, -1);
    }
}

// --- the server side --------------------------------------------------------

// Answers each message with its first 12 bytes turned into an ack, until
// the client goes; then closes its socket as handlers must.
struct EchoService {
    std::atomic<int> handled{0};
    std::atomic<bool> nonBlocking{true};
    CTcpConn server; // last: its threads use the members above

    void Handle(SOCKET s)
    {
        if (!(fcntl(s, F_GETFL) & O_NONBLOCK))
            nonBlocking = false;
        char buffer[64];
        int length = 0;
        while (server.RecvMsg(nullptr, s, -1, &length) && length <= int(sizeof buffer) &&
               server.RecvMsg(buffer, s, length, nullptr)) {
            buffer[3] = 12;
            buffer[7] = 2;
            server.SendMsg(buffer, s, 12);
        }
        ++handled;
        shutdown(s, SHUT_RD);
        close(s);
    }
};

TEST(TcpConnServer, ServesRequestsOnAcceptedConnections)
{
    EchoService svc;
    ASSERT_EQ(svc.server.Init(), 1);
    ASSERT_EQ(svc.server.StartServer(0, [&](SOCKET s) { svc.Handle(s); }), 1) << svc.server.GetErrorText();
    const int port = svc.server.GetBoundPort();
    ASSERT_GT(port, 0);

    for (int round = 0; round < 2; ++round) {
        CTcpConn client;
        ASSERT_EQ(client.Init(), 1);
        ASSERT_EQ(client.ConnectToServer("127.0.0.1", port), 1) << client.GetErrorText();
        client.SetTimeOut(10, 0);
        for (int i = 0; i < 2; ++i) {
            const Bytes request = Message(20);
            ASSERT_EQ(client.SendMsg((const char*)request.data(), client.m_hConnSocket, 20), 1);
            int length = 0;
            ASSERT_EQ(client.RecvMsg(nullptr, client.m_hConnSocket, -1, &length), 1) << client.GetErrorText();
            ASSERT_EQ(length, 12);
            std::vector<char> reply(length + 1);
            ASSERT_EQ(client.RecvMsg(reply.data(), client.m_hConnSocket, length, nullptr), 1);
            EXPECT_EQ(reply[7], 2);
            EXPECT_EQ(Bytes(reply.begin() + 8, reply.begin() + 12), Bytes(request.begin() + 8, request.begin() + 12));
        }
        client.Close();
    }
    svc.server.StopServer();
    EXPECT_EQ(svc.server.m_hSocket, -1);
    svc.server.EndConnections();
    EXPECT_EQ(svc.handled, 2);
    EXPECT_TRUE(svc.nonBlocking);
}

TEST(TcpConnServer, BindOnAUsedPortFails)
{
    CTcpConn first;
    ASSERT_EQ(first.Init(), 1);
    ASSERT_EQ(first.StartServer(0, [](SOCKET s) { close(s); }), 1);
    CTcpConn second;
    ASSERT_EQ(second.Init(), 1);
    EXPECT_EQ(second.StartServer(first.GetBoundPort(), [](SOCKET s) { close(s); }), 0);
    EXPECT_TRUE(HasCodeText(second.GetErrorText(), "Bind Socket Failed.ErrorCode = "));
    EXPECT_EQ(second.m_hSocket, -1);
    EXPECT_EQ(second.StopServer(), 1);
}

TEST(TcpConnServer, StopServerReturnsPromptly)
{
    // Blocked in accept with nobody connecting, and in the pause after an
    // accept: the stop cuts both short.
    for (bool afterAccept : {false, true}) {
        SCOPED_TRACE(afterAccept);
        platform::CEvent accepted; // outlives the handler threads of server
        CTcpConn server;
        ASSERT_EQ(server.Init(), 1);
        ASSERT_EQ(server.StartServer(0, [&](SOCKET s) { close(s); accepted.Set(); }), 1);
        const int port = server.GetBoundPort();
        int fd = -1;
        if (afterAccept) {
            fd = ConnectRaw(port);
            ASSERT_GE(fd, 0);
            ASSERT_TRUE(accepted.Wait(10000));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const auto start = Clock::now();
        EXPECT_EQ(server.StopServer(), 1);
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(800));
        EXPECT_EQ(server.m_hSocket, -1);
        // Nobody listens any more.
        int late = ConnectRaw(port);
        EXPECT_EQ(late, -1);
        if (late >= 0)
            close(late);
        if (fd >= 0)
            close(fd);
    }
}

TEST(TcpConnServer, EndConnectionsEndsAHandlerWaitingForData)
{
    platform::CEvent waiting, finished;
    std::atomic<int> result{-1};
    std::string text;
    CTcpConn server;
    ASSERT_EQ(server.Init(), 1);
    ASSERT_EQ(server.StartServer(0,
                                 [&](SOCKET s) {
                                     waiting.Set();
                                     int length = 0;
                                     result = server.RecvMsg(nullptr, s, -1, &length);
                                     text = server.GetErrorText();
                                     shutdown(s, SHUT_RD);
                                     close(s);
                                     finished.Set();
                                 }),
              1);
    int client = ConnectRaw(server.GetBoundPort());
    ASSERT_GE(client, 0);
    ASSERT_TRUE(waiting.Wait(10000));
    server.StopServer();
    EXPECT_FALSE(finished.IsSet());
    server.EndConnections();
    EXPECT_TRUE(finished.IsSet());
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(HasCodeText(text, "Recv Package Header Failed.ErrorCode = "));
    // The client sees the connection end.
    char byte;
    EXPECT_EQ(recv(client, &byte, 1, 0), 0);
    close(client);
}

TEST(TcpConnServer, EndConnectionsLeavesReusedNumbersAlone)
{
    // The handler closes its socket early and keeps running; its number is
    // then taken by an unrelated socket, which EndConnections must not touch.
    platform::CEvent closed, release;
    std::atomic<int> handlerSocket{-1};
    CTcpConn server;
    ASSERT_EQ(server.Init(), 1);
    ASSERT_EQ(server.StartServer(0,
                                 [&](SOCKET s) {
                                     handlerSocket = s;
                                     shutdown(s, SHUT_RD);
                                     close(s);
                                     closed.Set();
                                     release.Wait(10000);
                                 }),
              1);
    int client = ConnectRaw(server.GetBoundPort());
    ASSERT_GE(client, 0);
    ASSERT_TRUE(closed.Wait(10000));

    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // The lowest free number is usually the handler's already.
    if (pair[0] != handlerSocket) {
        ASSERT_EQ(dup2(pair[0], handlerSocket), handlerSocket);
        close(pair[0]);
    }

    std::thread ender([&] { server.EndConnections(); });
    // The connection ends although its handler is still running...
    pollfd p{client, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 10000), 1);
    char byte;
    EXPECT_EQ(recv(client, &byte, 1, 0), 0);
    release.Set();
    ender.join();

    // ...and the socket that took the handler's number still works.
    EXPECT_EQ(send(pair[1], "x", 1, MSG_NOSIGNAL), 1);
    EXPECT_EQ(read(handlerSocket, &byte, 1), 1);
    EXPECT_EQ(byte, 'x');
    close(handlerSocket);
    close(pair[1]);
    close(client);
    server.StopServer();
}

TEST(TcpConnServer, DestructorStopsServerAndConnections)
{
    platform::CEvent waiting;
    std::atomic<bool> returned{false};
    int client = -1;
    {
        CTcpConn server;
        ASSERT_EQ(server.Init(), 1);
        ASSERT_EQ(server.StartServer(0,
                                     [&](SOCKET s) {
                                         waiting.Set();
                                         int length = 0;
                                         server.RecvMsg(nullptr, s, -1, &length);
                                         close(s);
                                         returned = true;
                                     }),
                  1);
        client = ConnectRaw(server.GetBoundPort());
        ASSERT_GE(client, 0);
        ASSERT_TRUE(waiting.Wait(10000));
    }
    EXPECT_TRUE(returned);
    close(client);
}

} // namespace

namespace {

// Whether the peer has closed the connection within ms (recv sees its end).
bool ClosedByPeer(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) != 1)
        return false;
    char c;
    return recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

} // namespace

TEST(TcpConnServer, ConnectionsAreTakenAsTheyComeNotOneASecond)
{
    CTcpConn server;
    std::atomic<int> started{0};
    platform::CEvent release(true, false);
    ASSERT_EQ(server.Init(), 1);
    ASSERT_EQ(server.StartServer(0,
                                 [&](SOCKET s) {
                                     ++started;
                                     release.Wait(10000);
                                     close(s);
                                 }),
              1);
    std::vector<int> clients;
    const auto start = Clock::now();
    for (int i = 0; i < 5; ++i)
        clients.push_back(ConnectRaw(server.GetBoundPort()));
    while (started < 5 && Clock::now() - start < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(started.load(), 5);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
    release.Set();
    server.StopServer();
    server.EndConnections();
    for (int fd : clients)
        close(fd);
}

// Limit 2. A connection that waits for a request gives way to a newcomer; one
// whose request is being served does not, and past them a newcomer is closed
// at once and reported.
TEST(TcpConnServer, AtTheLimitAnIdleConnectionMakesRoomAndBusyOnesDoNot)
{
    CTcpConn server;
    platform::CEvent release(true, false);
    std::atomic<unsigned long> refused{0};
    server.SetMaxConnections(2);
    server.SetRefusalNotice([&](unsigned long n) { refused += n; });
    ASSERT_EQ(server.Init(), 1);
    ASSERT_EQ(server.StartServer(0,
                                 [&](SOCKET s) {
                                     int length = 0;
                                     // Busy once a head is in: the request is "being served".
                                     if (server.RecvMsgWithin(nullptr, s, -1, &length, 10000))
                                         release.Wait(10000);
                                     close(s);
                                 }),
              1);
    const int port = server.GetBoundPort();
    const Bytes request = Message(12);

    const int idle = ConnectRaw(port);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int busy = ConnectRaw(port);
    WriteAll(busy, request.data(), request.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // A third: the idle one makes room.
    const int third = ConnectRaw(port);
    WriteAll(third, request.data(), request.size());
    EXPECT_TRUE(ClosedByPeer(idle, 2000));
    EXPECT_FALSE(ClosedByPeer(busy, 200));
    EXPECT_FALSE(ClosedByPeer(third, 200));
    // A fourth finds two busy connections: closed at once, counted.
    const int fourth = ConnectRaw(port);
    EXPECT_TRUE(ClosedByPeer(fourth, 2000));
    EXPECT_TRUE(orvtest::WaitFor([&] { return refused.load() == 1; }, 3000));

    release.Set();
    server.StopServer();
    server.EndConnections();
    for (int fd : {idle, busy, third, fourth})
        close(fd);
}

TEST_F(TcpConnPair, OwnTimeOutOverridesTheObjects)
{
    // The object waits 5 s; the call's own limit ends the wait.
    const auto start = Clock::now();
    int length = 0;
    EXPECT_EQ(conn.RecvMsgWithin(nullptr, s, -1, &length, 300), 0);
    EXPECT_EQ(conn.GetErrorText(), "Recv Data TimeOut");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}
