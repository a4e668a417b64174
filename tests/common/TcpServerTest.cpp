// The message connection's server half: accepted connections with a thread
// each, stopping, ending connections, and the limit of connections served
// at once.
#include "common/net/TcpConn.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/Event.h"
#include "tests/common/TcpPeers.h"
#include "tests/support/Wait.h"

using orv::CTcpConn;
using orv::SOCKET;
using Clock = std::chrono::steady_clock;
using namespace tcptest;

namespace {

// Init and StartServer on a port the system picks; the error text when either fails.
::testing::AssertionResult ServeOnAnyPort(CTcpConn& server, CTcpConn::MsgHandler handler)
{
    if (server.Init() != 1)
        return ::testing::AssertionFailure() << "Init: " << server.GetErrorText();
    if (server.StartServer(0, std::move(handler)) != 1)
        return ::testing::AssertionFailure() << "StartServer: " << server.GetErrorText();
    return ::testing::AssertionSuccess();
}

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
    ASSERT_TRUE(ServeOnAnyPort(svc.server, [&](SOCKET s) { svc.Handle(s); }));
    const int port = svc.server.GetBoundPort();
    ASSERT_GT(port, 0);

    for (int round = 0; round < 2; ++round) {
        CTcpConn client;
        ASSERT_EQ(client.Init(), 1);
        ASSERT_EQ(client.ConnectToServer("127.0.0.1", port), 1) << client.GetErrorText();
        client.SetTimeOut(10, 0);
        for (int i = 0; i < 2; ++i) {
            const Bytes request = Message(20);
            ASSERT_EQ(client.SendMsg((const char*)request.data(), client.ConnSocket(), 20), 1);
            int length = 0;
            ASSERT_EQ(client.RecvMsg(nullptr, client.ConnSocket(), -1, &length), 1) << client.GetErrorText();
            ASSERT_EQ(length, 12);
            std::vector<char> reply(length + 1);
            ASSERT_EQ(client.RecvMsg(reply.data(), client.ConnSocket(), length, nullptr), 1);
            EXPECT_EQ(reply[7], 2);
            EXPECT_EQ(Bytes(reply.begin() + 8, reply.begin() + 12), Bytes(request.begin() + 8, request.begin() + 12));
        }
        client.Close();
    }
    svc.server.StopServer();
    EXPECT_EQ(svc.server.ListenSocket(), -1);
    svc.server.EndConnections();
    EXPECT_EQ(svc.handled, 2);
    EXPECT_TRUE(svc.nonBlocking);
}

TEST(TcpConnServer, BindOnAUsedPortFails)
{
    CTcpConn first;
    ASSERT_TRUE(ServeOnAnyPort(first, [](SOCKET s) { close(s); }));
    CTcpConn second;
    ASSERT_EQ(second.Init(), 1);
    EXPECT_EQ(second.StartServer(first.GetBoundPort(), [](SOCKET s) { close(s); }), 0);
    EXPECT_TRUE(HasCodeText(second.GetErrorText(), "Bind Socket Failed.ErrorCode = "));
    EXPECT_EQ(second.ListenSocket(), -1);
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
        ASSERT_TRUE(ServeOnAnyPort(server, [&](SOCKET s) { close(s); accepted.Set(); }));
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
        EXPECT_EQ(server.ListenSocket(), -1);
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
    ASSERT_TRUE(ServeOnAnyPort(server, [&](SOCKET s) {
        waiting.Set();
        int length = 0;
        result = server.RecvMsg(nullptr, s, -1, &length);
        text = server.GetErrorText();
        shutdown(s, SHUT_RD);
        close(s);
        finished.Set();
    }));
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
    ASSERT_TRUE(ServeOnAnyPort(server, [&](SOCKET s) {
        handlerSocket = s;
        shutdown(s, SHUT_RD);
        close(s);
        closed.Set();
        release.Wait(10000);
    }));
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
        ASSERT_TRUE(ServeOnAnyPort(server, [&](SOCKET s) {
            waiting.Set();
            int length = 0;
            server.RecvMsg(nullptr, s, -1, &length);
            close(s);
            returned = true;
        }));
        client = ConnectRaw(server.GetBoundPort());
        ASSERT_GE(client, 0);
        ASSERT_TRUE(waiting.Wait(10000));
    }
    EXPECT_TRUE(returned);
    close(client);
}

TEST(TcpConnServer, ConnectionsAreTakenAsTheyComeNotOneASecond)
{
    CTcpConn server;
    std::atomic<int> started{0};
    platform::CEvent release(true, false);
    ASSERT_TRUE(ServeOnAnyPort(server, [&](SOCKET s) {
        ++started;
        release.Wait(10000);
        close(s);
    }));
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
    ASSERT_TRUE(ServeOnAnyPort(server, [&](SOCKET s) {
        int length = 0;
        // Busy once a head is in: the request is "being served".
        if (server.RecvMsgWithin(nullptr, s, -1, &length, 10000))
            release.Wait(10000);
        close(s);
    }));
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

} // namespace
