// What one peer cannot do to the transport: keep the camera side from
// other viewers with idle or slow connections, pile up control messages,
// or leave data unread without end; and a camera side gone quiet ends the
// viewer's connection.
#include "common/log/Log.h"
#include "lumacast/src/TcpTransfer/FirstMessage.h"
#include "tests/lumacast/TransportRigs.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <linux/filter.h>
#include <memory>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

using namespace lumacast;
using namespace lumatest;

namespace {

using Clock = std::chrono::steady_clock;

long Ms(Clock::duration d)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

Bytes VideoRequestInPackagesOf(size_t size)
{
    const Bytes request = TestMessage(1001, 8);
    const uint16_t count = static_cast<uint16_t>((8 + size - 1) / size);
    Bytes all;
    for (uint16_t i = 0; i < count; ++i) {
        const size_t n = std::min(size, 8 - i * size);
        all = Concat({all, PackageBytes(kPackageFlag, static_cast<uint32_t>(n), i, count),
                      Bytes(request.begin() + static_cast<long>(i * size),
                            request.begin() + static_cast<long>(i * size + n))});
    }
    return all;
}

// The machine of this end vanishes: every segment that reaches the socket
// is dropped before TCP sees it, so nothing is answered, keepalive probes
// neither.
bool DropEverythingArriving(int fd)
{
    sock_filter drop[] = {{BPF_RET | BPF_K, 0, 0, 0}};
    sock_fprog program {1, drop};
    return ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof(program)) == 0;
}

bool AllAcknowledged(int fd)
{
    tcp_info info {};
    socklen_t length = sizeof(info);
    return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_unacked == 0;
}

} // namespace

TEST(TransportFirstMessage, OnlyAWholeVideoRequestStartsASession)
{
    struct Case {
        const char* name;
        Bytes bytes;
        FirstMessage expected;
    };
    const Bytes one = VideoRequestInPackagesOf(8);
    Bytes cutHead = TestMessage(1001, 8);
    PutBe32(cutHead.data(), 12);
    const Case cases[] = {
        {"one package", one, FirstMessage::VideoRequest},
        {"packages of 1 byte", VideoRequestInPackagesOf(1), FirstMessage::VideoRequest},
        {"packages of 3 bytes", VideoRequestInPackagesOf(3), FirstMessage::VideoRequest},
        {"with more behind it", Concat({one, TestMessage(1003, 40)}), FirstMessage::VideoRequest},
        {"nothing yet", {}, FirstMessage::Incomplete},
        {"half the header", Bytes(one.begin(), one.begin() + 6), FirstMessage::Incomplete},
        {"half the request", Bytes(one.begin(), one.begin() + 16), FirstMessage::Incomplete},
        {"another type", Concat({PackageBytes(kPackageFlag, 8, 0, 1), TestMessage(1011, 8)}), FirstMessage::Refused},
        {"a longer request", Concat({PackageBytes(kPackageFlag, 12, 0, 1), TestMessage(1001, 12)}),
         FirstMessage::Refused},
        {"length field not 8", Concat({PackageBytes(kPackageFlag, 8, 0, 1), cutHead}), FirstMessage::Refused},
        {"wrong flag", Concat({PackageBytes(0x1234, 8, 0, 1), TestMessage(1001, 8)}), FirstMessage::Refused},
        {"index 1 first", Concat({PackageBytes(kPackageFlag, 8, 1, 2), TestMessage(1001, 8)}), FirstMessage::Refused},
        {"count 9", Concat({PackageBytes(kPackageFlag, 1, 0, 9), Bytes(1, 0)}), FirstMessage::Refused},
        {"size 0", PackageBytes(kPackageFlag, 0, 0, 1), FirstMessage::Refused},
        {"a gigabyte claimed", PackageBytes(kPackageFlag, 1u << 30, 0, 1), FirstMessage::Refused},
        {"plain text", Bytes({'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P', '/', '1', '.', '1'}),
         FirstMessage::Refused},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadFirstMessage(c.bytes.data(), c.bytes.size()), c.expected) << c.name;
}

// Idle, half-sent and wrong first messages wait beside each other, not in
// front of a viewer; each is closed once its time is up.
TEST(TransportServer, IdleAndSlowConnectionsNeverKeepAViewerOut)
{
    ServerRig server(800);
    std::vector<std::unique_ptr<RawPeer>> idle, slow;
    for (int i = 0; i < 10; ++i) {
        idle.push_back(std::make_unique<RawPeer>());
        ASSERT_TRUE(idle.back()->Connect(server.Port()));
        slow.push_back(std::make_unique<RawPeer>());
        ASSERT_TRUE(slow.back()->Connect(server.Port()));
        // A few bytes of a request, the rest never.
        const Bytes request = VideoRequestInPackagesOf(8);
        ASSERT_TRUE(slow.back()->Write(Bytes(request.begin(), request.begin() + 1 + i)));
    }
    RawPeer wrong;
    ASSERT_TRUE(wrong.Connect(server.Port()));
    ASSERT_TRUE(wrong.WriteMessage(TestMessage(1011, 8)));
    EXPECT_TRUE(wrong.ClosedByPeer(500)) << "anything but a request first is closed at once";

    RawPeer viewer;
    const auto start = Clock::now();
    ASSERT_TRUE(viewer.Connect(server.Port()));
    ASSERT_TRUE(viewer.WriteVideoRequest());
    ASSERT_TRUE(orvtest::WaitFor([&] { return server.accepted == 1; }, 3000));
    EXPECT_LT(Ms(Clock::now() - start), 300) << "served at once";
    int error = -1;
    NetMsgPtr got;
    ASSERT_TRUE(orvtest::WaitFor([&] { return (got = server.Take(QUEUE_COMMON, &error)) != nullptr; }, 2000, 1));
    EXPECT_EQ(GetBe32(got->GetBuf() + 4), 1001u);
    for (auto* group : {&idle, &slow})
        for (auto& p : *group)
            EXPECT_TRUE(p->ClosedByPeer(2000)) << "closed after the request time-out";
    EXPECT_EQ(server.accepted, 1);
}

// Past the places for waiting connections the oldest idle one gives way;
// viewers whose request is in keep theirs and are served in turn.
TEST(TransportServer, WaitingPlacesAreBoundedAndViewersKeepTheirTurn)
{
    ServerRig server(5000);
    RawPeer current, next;
    ASSERT_TRUE(current.Connect(server.Port()));
    ASSERT_TRUE(current.WriteVideoRequest());
    ASSERT_TRUE(orvtest::WaitFor([&] { return server.accepted == 1; }, 3000));
    ASSERT_TRUE(next.Connect(server.Port()));
    ASSERT_TRUE(next.WriteVideoRequest());
    std::vector<std::unique_ptr<RawPeer>> idle;
    for (int i = 0; i < 40; ++i) {
        idle.push_back(std::make_unique<RawPeer>());
        ASSERT_TRUE(idle.back()->Connect(server.Port()));
    }
    EXPECT_TRUE(idle.front()->ClosedByPeer(2000)) << "the oldest idle one made room";
    EXPECT_FALSE(idle.back()->ClosedByPeer(200));
    current.Close();
    EXPECT_TRUE(orvtest::WaitFor([&] { return server.accepted == 2; }, 2000)) << "the waiting viewer is next";
}

// A host that opens connections as fast as they are taken pushes out only
// its own: a viewer elsewhere that takes its time between connecting and
// its request keeps its place.
TEST(TransportServer, AFloodOfConnectionsFromOneHostPushesOutOnlyItsOwn)
{
    ServerRig server(5000);
    RawPeer viewer;
    ASSERT_TRUE(viewer.Connect(server.Port(), "127.0.0.1"));
    std::vector<std::unique_ptr<RawPeer>> flood;
    for (int i = 0; i < 40; ++i) {
        flood.push_back(std::make_unique<RawPeer>());
        ASSERT_TRUE(flood.back()->Connect(server.Port(), "127.0.0.2"));
    }
    EXPECT_TRUE(flood.front()->ClosedByPeer(2000)) << "the flood's oldest made room";
    EXPECT_FALSE(viewer.ClosedByPeer(200));
    ASSERT_TRUE(viewer.WriteVideoRequest());
    EXPECT_TRUE(orvtest::WaitFor([&] { return server.accepted == 1; }, 2000)) << "the viewer is served";
}

TEST(TransportBounds, ControlMessagesPastTheirBoundCloseTheConnection)
{
    orvtest::LogCapture log;
    ClientRig rig;
    const size_t bound = BoundsOf(QueueKind::Common).messages;
    for (size_t i = 0; i <= bound; ++i)
        ASSERT_TRUE(rig.peer.WriteMessage(TestMessage(1011, 8)));
    EXPECT_TRUE(rig.peer.ClosedByPeer());
    EXPECT_TRUE(log.WaitFor("Recv Common Queue Full.Connection Closed.uType = 1011,Len = 8"));
    // What was queued is still taken, then the connection reports its end.
    int error = -1;
    size_t taken = 0;
    rig.transfer.SetQueueTimeOut(100);
    while (rig.transfer.RecvMsg(QUEUE_COMMON, &error, INVALID_SOCKET))
        ++taken;
    EXPECT_EQ(taken, bound);
    EXPECT_EQ(error, TR_BROKEN);
}

// A peer that reads nothing: the backlog fills, the send gives up after the
// time-out and the connection is closed, with little memory spent.
TEST(TransportBounds, APeerThatDoesNotReadIsClosedWhenTheBacklogStaysFull)
{
    orvtest::LogCapture log;
    ClientRig rig(1048576);
    const Bytes frame = TestMessage(1003, 100 * 1024);
    int r = TR_OK;
    size_t sent = 0;
    const auto start = Clock::now();
    while ((r = rig.transfer.SendMsg(frame.data(), static_cast<unsigned long>(frame.size()), INVALID_SOCKET)) ==
               TR_OK &&
           Clock::now() - start < std::chrono::seconds(20))
        sent += frame.size();
    EXPECT_EQ(r, TR_TIMEOUT);
    // The kernel of the receiving side holds what it took; the sender at most its backlog.
    EXPECT_LT(sent, 32u * 1024 * 1024);
    EXPECT_EQ(rig.transfer.SendMsg(frame.data(), 8, INVALID_SOCKET), TR_BROKEN) << "closed";
    EXPECT_TRUE(log.WaitFor("Send Backlog Full.Connection Closed."));
}

TEST(TransportBounds, AViewerClosesOnACameraSideThatWentQuiet)
{
    orvtest::LogCapture log;
    ClientRig rig;
    const SOCKET token = rig.transfer.ClientSocket();
    rig.transfer.SetIdleLimit(token, 1500);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(rig.peer.WriteMessage(TestMessage(1003, 40)));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_TRUE(rig.transfer.IsConnected()) << "frames keep it open";
    const auto quiet = Clock::now();
    EXPECT_TRUE(rig.peer.ClosedByPeer(5000));
    EXPECT_GE(Ms(Clock::now() - quiet), 1400);
    EXPECT_TRUE(log.WaitFor("Peer Silent.TimeOut = 1500 ms"));
    EXPECT_FALSE(rig.transfer.IsConnected());
}

// A viewer in its session that vanished (no close, no answer) while nothing
// flows (the camera did not open, say): keepalive ends its connection within
// 30 s, and not before its probes went unanswered, since a quiet viewer that
// is there stays served.
TEST(TransportBounds, AViewerThatVanishedIsEndedByKeepaliveWithinThirtySeconds)
{
    ServerRig rig;
    RawPeer peer;
    ASSERT_TRUE(peer.Connect(rig.Port()));
    ASSERT_TRUE(peer.WriteVideoRequest());
    ASSERT_TRUE(orvtest::WaitFor([&] { return rig.accepted == 1; }, 3000));
    int error = TR_OK;
    ASSERT_TRUE(rig.Take(QUEUE_COMMON, &error)) << error;
    // A retransmission would count as a sign of life: the request is acknowledged first.
    ASSERT_TRUE(orvtest::WaitFor([&] { return AllAcknowledged(peer.Fd()); }, 3000));
    ASSERT_TRUE(DropEverythingArriving(peer.Fd()));
    const auto gone = Clock::now();
    rig.transfer.SetQueueTimeOut(500);
    error = TR_OK;
    while (error != TR_BROKEN && Clock::now() - gone < std::chrono::seconds(40))
        EXPECT_FALSE(rig.Take(QUEUE_COMMON, &error));
    const long ms = Ms(Clock::now() - gone);
    EXPECT_EQ(error, TR_BROKEN);
    EXPECT_GE(ms, 20000) << "ended before its keepalive probes went unanswered";
    EXPECT_LT(ms, 30000);
}
