/*
 * Drives CTcpConn as a client against a raw loopback socket in the same process, so each test
 * decides which bytes arrive, in what pieces, and when the peer closes. A message starts with an
 * eight-byte head whose first four bytes give the total length, big-endian and including the head.
 * Receiving takes two calls: RecvMsg with a null buffer and length -1 asks for the length, then a
 * second call with a buffer takes the message. Calls return 1 or 0, and the tests tell failures
 * apart by GetErrorText.
 */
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
#include "tests/common/TcpPeers.h"
#include "tests/support/LocalPorts.h"
#include "tests/support/Wait.h"

using orv::CTcpConn;
using orv::SOCKET;
using Clock = std::chrono::steady_clock;

namespace {

using namespace tcptest;

// A client CTcpConn connected to a raw peer socket.
class TcpConnPair : public ::testing::Test {
protected:
    // Everything runs on one thread: the system completes the connection in the listener's queue,
    // so the connect can succeed before accept is called. The listener can be closed afterwards
    // because the accepted socket lives on without it.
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
        s = conn.ConnSocket();
        conn.SetTimeOut(5, 0); // a fault fails a test rather than hanging it
    }
    void TearDown() override
    {
        if (peer >= 0)
            close(peer);
        conn.Close();
    }
    // Resetting to -1 keeps TearDown from closing the number again, when it may already belong to
    // another descriptor.
    void ClosePeer()
    {
        close(peer);
        peer = -1;
    }

    CTcpConn conn;
    int peer = -1;
    // A copy taken in SetUp, because RecvMsg and SendMsg are told which socket to use; it is stale
    // once conn is closed.
    SOCKET s = -1;
};

TEST_F(TcpConnPair, ConnectMovesTheSocketAndMakesItNonBlocking)
{
    EXPECT_EQ(conn.ListenSocket(), -1);
    ASSERT_GE(s, 0);
    EXPECT_TRUE(fcntl(s, F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(conn.Close(), 1);
    EXPECT_EQ(conn.ConnSocket(), -1);
}

TEST_F(TcpConnPair, LengthQueryLeavesTheMessageThenReadTakesItWhole)
{
    const Bytes first = Message(12), second = Message(20);
    Bytes both = first;
    both.insert(both.end(), second.begin(), second.end());
    WriteAll(peer, both.data(), both.size());

    // Asking twice shows that the query consumes nothing: both rounds see the first message's 12.
    for (int i = 0; i < 2; ++i) {
        int length = 0;
        ASSERT_EQ(conn.RecvMsg(nullptr, s, -1, &length), 1) << conn.GetErrorText();
        EXPECT_EQ(length, 12);
    }
    // A larger buffer is zeroed beyond the message and the next one stays.
    std::vector<char> buffer(16, char(0x55));
    // Only 12 of the 16 bytes may come from the stream. Had the read taken all 16, the next query
    // would start four bytes into the second message and find 0,0,0,2, a length of 2 instead of
    // 20.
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
            // Three pieces: bytes 0-2 stop inside the length field, 3-16 finish the head and begin
            // the body, and 17-39 bring the rest.
            const size_t cuts[] = {0, 3, 17, m.size()};
            for (size_t i = 0; i + 1 < 4; ++i) {
                WriteAll(peer, m.data() + cuts[i], cuts[i + 1] - cuts[i]);
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
            }
        });
        int length = 0;
        // EXPECT and not ASSERT until the join: an early return would destroy a joinable
        // std::thread, which ends the process.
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
    // Message(4) still sends eight bytes, but its head claims 4, less than the head itself. The
    // bytes starting with 0x80 claim 2147483648, one more than INT_MAX. The truncated message
    // promises 30 bytes and delivers 20 before the close.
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
        // Each case needs a new connection, since unread bytes or a closed peer would carry over
        // into the next one.
        TearDown();
        SetUp();
        conn.SetTimeOut(5, 0);
        if (!c.sent.empty())
            WriteAll(peer, c.sent.data(), c.sent.size());
        if (c.closeAfter)
            ClosePeer();
        std::vector<char> buffer(64, char(0x77));
        // An unlikely value that must still be there afterwards: a failed call leaves the caller's
        // length alone.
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
    // One byte more than the call is told about; the last one is a guard that shows a write past
    // 12.
    std::vector<char> small(13, char(0x77));
    EXPECT_EQ(conn.RecvMsg(small.data(), s, 12, nullptr), 0);
    EXPECT_TRUE(HasCodeText(conn.GetErrorText(), "Recv Package Failed.ErrorCode = "));
    EXPECT_EQ(small[12], char(0x77));

    int length = 0;
    // The refusal has taken nothing from the stream, so the caller can still ask for the length
    // and retry with a buffer that is large enough.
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
        // The bounds leave slack around the one-second limit for timer granularity and a busy
        // machine.
        EXPECT_GE(elapsed, std::chrono::milliseconds(900));
        EXPECT_LT(elapsed, std::chrono::seconds(4));
    }
    // A body that stops half-way times out too.
    const Bytes m = Message(30);
    // Continues after the three zero bytes sent in the loop, which are also the first three of
    // this message. Five more complete the head and ten begin the body, 18 of 30 in all. This
    // works only because the timed-out query left those three bytes in the stream.
    WriteAll(peer, m.data() + 3, 5 + 10);
    std::vector<char> buffer(30);
    EXPECT_EQ(conn.RecvMsg(buffer.data(), s, 30, nullptr), 0);
    EXPECT_EQ(conn.GetErrorText(), "Recv Data TimeOut");
}

TEST_F(TcpConnPair, NullDataLeavesTheErrorText)
{
    conn.SetTimeOut(0, 100000);
    int length = 0;
    // Provokes a time-out first, so there is a known text to compare with. After a null argument a
    // caller therefore still reads the text of the earlier failure.
    ASSERT_EQ(conn.RecvMsg(nullptr, s, -1, &length), 0);
    const std::string before = conn.GetErrorText();
    ASSERT_EQ(before, "Recv Data TimeOut");
    EXPECT_EQ(conn.SendMsg(nullptr, s, 12), 0);
    EXPECT_EQ(conn.GetErrorText(), before);

    // A NULL buffer on the reading path likewise.
    const Bytes m = Message(12);
    WriteAll(peer, m.data(), m.size());
    conn.SetTimeOut(5, 0);
    // With a length of 12 instead of -1 this is a read and not a length query, and a whole message
    // is already waiting.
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
        // All three calls together must take less than a single three-second time-out.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    }
}

TEST_F(TcpConnPair, LargeSendGoesOutWholeDespitePartialSends)
{
    // Far more than the socket buffers take at once.
    const size_t size = 8 * 1024 * 1024;
    std::vector<char> data(size);
    // The product alone repeats every 256 bytes. Adding i >> 16 shifts the values by one every 64
    // KiB, so a lost or swapped block of that size shows up too.
    for (size_t i = 0; i < size; ++i)
        data[i] = char(i * 131 + (i >> 16));
    Bytes received;
    // Reads on its own thread and pauses after each chunk, so the sender runs into full buffers.
    // The received bytes are looked at only after the join and need no lock.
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
    // If the send stopped short, the reader would otherwise wait for bytes that never come and the
    // join would hang.
    shutdown(s, SHUT_WR); // the reader stops at the end of what went out
    reader.join();
    // Must end the test on a mismatch, as memcmp below reads size bytes from both buffers.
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
    // The first send after the peer's close can still succeed, because it only hands bytes to the
    // system; the error shows once the peer's reset has come back. Up to 50 tries of 20 ms allow
    // about a second for that.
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
    // 70000 does not fit a 16-bit port: cut down silently it would become 4464, and the connect
    // would go to a port nobody asked for.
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
        // A failed connect must not leave a socket behind that looks connected.
        EXPECT_EQ(conn.ConnSocket(), -1);
    }
}

} // namespace

TEST_F(TcpConnPair, OwnTimeOutOverridesTheObjects)
{
    // The object waits 5 s; the call's own limit ends the wait.
    const auto start = Clock::now();
    int length = 0;
    // Ends after 300 ms, though SetUp gave the object five seconds; the two-second bound below
    // tells the two limits apart.
    EXPECT_EQ(conn.RecvMsgWithin(nullptr, s, -1, &length, 300), 0);
    EXPECT_EQ(conn.GetErrorText(), "Recv Data TimeOut");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}
