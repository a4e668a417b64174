// The frame transport: bytes on the wire, reassembly, bounds on what a peer
// may claim, queues, modes and closing.
#include "common/log/Log.h"
#include "lumacast/src/TcpTransfer/TcpTransfer.h"
#include "tests/lumacast/RawPeer.h"
#include "tests/lumacast/TransportRigs.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

using namespace lumacast;
using namespace lumatest;

namespace {

long VmPeakKb()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmPeak:", 0) == 0)
            return std::stol(line.substr(7));
    return -1;
}

} // namespace

TEST(TransportWire, VideoRequestTravelsAsTwentyBytes)
{
    ClientRig rig;
    const Bytes request = {0, 0, 0, 8, 0, 0, 0x03, 0xE9};
    ASSERT_EQ(rig.transfer.SendMsg(request.data(), 8, INVALID_SOCKET), TR_OK);
    EXPECT_EQ(Hex(rig.peer.Read(20)), "99 eb 90 1b 00 00 00 08 00 00 00 01 00 00 00 08 00 00 03 e9 ");
}

TEST(TransportWire, MessageIsCutAtThePackageSize)
{
    struct Case {
        size_t length;
        std::vector<uint32_t> sizes;
    };
    const Case cases[] = {{16, {16}}, {17, {16, 1}}, {40, {16, 16, 8}}, {9, {9}}};
    for (const Case& c : cases) {
        ClientRig rig(16);
        const Bytes m = TestMessage(1003, c.length);
        ASSERT_EQ(rig.transfer.SendMsg(m.data(), static_cast<unsigned long>(m.size()), INVALID_SOCKET), TR_OK);
        Bytes body;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            Bytes h = rig.peer.Read(kPackageHeadSize);
            ASSERT_EQ(h.size(), kPackageHeadSize);
            lumacast::PackageHead head = DecodePackageHead(h.data());
            EXPECT_EQ(head.flag, kPackageFlag);
            EXPECT_EQ(head.size, c.sizes[i]) << c.length;
            EXPECT_EQ(head.index, i);
            EXPECT_EQ(head.count, c.sizes.size());
            Bytes part = rig.peer.Read(head.size);
            body.insert(body.end(), part.begin(), part.end());
        }
        EXPECT_EQ(body, m) << c.length;
    }
}

TEST(TransportWire, ZeroLengthMessageSendsNothing)
{
    ClientRig rig;
    unsigned char byte = 0;
    EXPECT_EQ(rig.transfer.SendMsg(&byte, 0, INVALID_SOCKET), TR_OK);
    EXPECT_TRUE(rig.peer.Read(1, 200).empty());
    EXPECT_EQ(rig.transfer.SendMsg(nullptr, 8, INVALID_SOCKET), TR_BAD_ARGUMENT);
}

TEST(TransportReceive, ReassemblesWithAnyPackageSizeAndSortsByType)
{
    for (unsigned long size : {1ul, 7ul, 8ul, 13ul, 1024ul, 1048576ul}) {
        ServerRig server;
        CTcpTransfer client;
        ASSERT_EQ(client.SetPackageMaxSize(size), TR_OK);
        ASSERT_EQ(client.Init(1, 0), TR_OK);
        ASSERT_EQ(client.ConnectToServer("127.0.0.1", server.Port(), 0), TR_OK);
        // The request in packages of the client's size is enough to be served.
        const Bytes video = TestMessage(1003, 3001), audio = TestMessage(1004, 100), other = TestMessage(1001, 8);
        ASSERT_EQ(client.SendMsg(other.data(), 8, INVALID_SOCKET), TR_OK);
        ASSERT_TRUE(orvtest::WaitFor([&] { return server.accepted == 1; }, 3000)) << size;
        for (const Bytes* m : {&video, &audio})
            ASSERT_EQ(client.SendMsg(m->data(), static_cast<unsigned long>(m->size()), INVALID_SOCKET), TR_OK);
        const std::pair<int, const Bytes*> expected[] = {
            {QUEUE_VIDEO, &video}, {QUEUE_AUDIO, &audio}, {QUEUE_COMMON, &other}};
        for (const auto& [queue, m] : expected) {
            int error = -1;
            NetMsgPtr got = server.Take(queue, &error);
            ASSERT_TRUE(got) << "package size " << size << " queue " << queue << " error " << error;
            ASSERT_EQ(got->GetLen(), m->size());
            EXPECT_TRUE(std::equal(m->begin(), m->end(), got->GetBuf()));
            EXPECT_EQ(got->GetBuf()[got->GetLen()], 0) << "a zero byte follows every message";
        }
    }
}

// Every breach of the framing closes that connection and the listener goes on.
TEST(TransportReceive, BadFramingClosesTheConnectionAndServingGoesOn)
{
    const Bytes m20 = TestMessage(1001, 20);
    const Bytes part = Bytes(m20.begin(), m20.begin() + 10);
    Bytes shortHead = TestMessage(1001, 8);
    PutBe32(shortHead.data(), 4); // claims less than its own head
    Bytes huge = TestMessage(1001, 8);
    PutBe32(huge.data(), 9u * 1024 * 1024);
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"wrong flag", Concat({PackageBytes(0x12345678, 20, 0, 1), m20})},
        {"first package out of sequence", Concat({PackageBytes(kPackageFlag, 20, 1, 2), m20})},
        {"second package out of sequence",
         Concat({PackageBytes(kPackageFlag, 10, 0, 2), part, PackageBytes(kPackageFlag, 10, 2, 2), part})},
        {"count changes", Concat({PackageBytes(kPackageFlag, 10, 0, 2), part, PackageBytes(kPackageFlag, 10, 1, 3), part})},
        {"count zero", Concat({PackageBytes(kPackageFlag, 20, 0, 0), m20})},
        {"size zero", Concat({PackageBytes(kPackageFlag, 0, 0, 1)})},
        {"length below the head", Concat({PackageBytes(kPackageFlag, 8, 0, 1), shortHead})},
        {"length above the limit", Concat({PackageBytes(kPackageFlag, 8, 0, 2), huge})},
        {"payload past the message", Concat({PackageBytes(kPackageFlag, 30, 0, 1), m20, Bytes(10, 0)})},
        {"count does not fit", Concat({PackageBytes(kPackageFlag, 20, 0, 3), m20})},
        {"message cut short", Concat({PackageBytes(kPackageFlag, 10, 0, 1), part})},
        {"package above the limit", Concat({PackageBytes(kPackageFlag, 9u * 1024 * 1024, 0, 1)})},
    };
    ServerRig server;
    for (const Case& c : cases) {
        // In a session (the request came first) and as the first message.
        for (bool inSession : {true, false}) {
            const int before = server.accepted;
            RawPeer bad;
            ASSERT_TRUE(bad.Connect(server.Port())) << c.name;
            if (inSession) {
                ASSERT_TRUE(bad.WriteVideoRequest());
            }
            ASSERT_TRUE(bad.Write(c.bytes)) << c.name;
            EXPECT_TRUE(bad.ClosedByPeer()) << c.name;
            // The listen thread tells the handler after the session's own thread
            // has started reading, so the close can come first.
            EXPECT_TRUE(orvtest::WaitFor([&] { return server.accepted == before + (inSession ? 1 : 0); }, 3000, 1))
                << c.name << ": accepted " << server.accepted << ", before " << before;
            // The next client is served normally.
            RawPeer good;
            ASSERT_TRUE(good.Connect(server.Port())) << c.name;
            ASSERT_TRUE(good.WriteVideoRequest()) << c.name;
            ASSERT_TRUE(good.WriteMessage(TestMessage(1011, 12))) << c.name;
            int error = -1;
            NetMsgPtr got;
            orvtest::WaitFor(
                [&] {
                    got = server.accepted == before + (inSession ? 2 : 1) ? server.Take(QUEUE_COMMON, &error) : nullptr;
                    return got && got->GetLen() == 12u;
                },
                3000, 1);
            ASSERT_TRUE(got) << c.name << " error " << error;
            EXPECT_EQ(got->GetLen(), 12u) << c.name;
        }
    }
}

TEST(TransportReceive, AGigabyteClaimCostsAlmostNothing)
{
    Bytes headClaim = TestMessage(1003, 8);
    PutBe32(headClaim.data(), 1024u * 1024 * 1024);
    const Bytes claims[] = {
        Concat({PackageBytes(kPackageFlag, 8, 0, 1024), headClaim}), // the message says 1 GB
        PackageBytes(kPackageFlag, 1024u * 1024 * 1024, 0, 1),      // one package says 1 GB
        PackageBytes(kPackageFlag, 1024 * 1024, 0, 1024),           // 1024 packages of 1 MiB
    };
    // No records: the log's own threads would start inside the measurement.
    orv::Log().SetLogLevel(0);
    ServerRig server;
    for (const Bytes& claim : claims) {
        RawPeer peer;
        ASSERT_TRUE(peer.Connect(server.Port()));
        // A good message first brings the connection's thread (and its memory) up.
        ASSERT_TRUE(peer.WriteVideoRequest());
        int error = -1;
        ASSERT_TRUE(orvtest::WaitFor([&] { return server.Take(QUEUE_COMMON, &error) != nullptr; }, 3000, 1));
        const long before = VmPeakKb();
        ASSERT_TRUE(peer.Write(claim));
        if (claim.size() == kPackageHeadSize && DecodePackageHead(claim.data()).count == 1024) {
            ASSERT_TRUE(peer.Write(TestMessage(1003, 8))); // its head claims 8 bytes only
        }
        EXPECT_TRUE(peer.ClosedByPeer());
        EXPECT_LT(VmPeakKb() - before, 1024);
    }
    orv::Log().SetLogLevel(1);
}

TEST(TransportQueues, EmptyQueueTimesOutWithFifteen)
{
    ClientRig rig;
    rig.transfer.SetQueueTimeOut(100);
    int error = -1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(rig.transfer.RecvMsg(QUEUE_COMMON, &error, INVALID_SOCKET));
    EXPECT_EQ(error, TR_QUEUE_EMPTY);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
    // After messages were taken the queue still waits out its time-out when empty.
    ASSERT_TRUE(rig.peer.WriteMessage(TestMessage(1001, 8)));
    ASSERT_TRUE(rig.peer.WriteMessage(TestMessage(1001, 8)));
    rig.transfer.SetQueueTimeOut(2000);
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(rig.transfer.RecvMsg(QUEUE_COMMON, &error, INVALID_SOCKET)) << i;
    rig.transfer.SetQueueTimeOut(300);
    const auto again = std::chrono::steady_clock::now();
    EXPECT_FALSE(rig.transfer.RecvMsg(QUEUE_COMMON, &error, INVALID_SOCKET));
    EXPECT_EQ(error, TR_QUEUE_EMPTY);
    EXPECT_GE(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(290));
    // A broken connection reports 17 instead, after what was queued.
    ASSERT_TRUE(rig.peer.WriteMessage(TestMessage(1001, 8)));
    rig.peer.Close();
    NetMsgPtr got;
    ASSERT_TRUE(orvtest::WaitFor([&] { return (got = rig.transfer.RecvMsg(QUEUE_COMMON, &error, 0)) != nullptr; },
                                 3000, 1));
    EXPECT_TRUE(orvtest::WaitFor(
        [&] { return !rig.transfer.RecvMsg(QUEUE_COMMON, &error, INVALID_SOCKET) && error == TR_BROKEN; }, 3000));
}

// Frames nobody takes are given up up to a key frame, never a P-frame whose
// reference went before it.
TEST(TransportQueues, UnreadFramesAreGivenUpUpToAKeyFrame)
{
    struct Case {
        const char* name;
        int frames;
        int keyEvery; // 0: only the first frame is a key frame
        std::vector<uint32_t> kept;
    };
    std::vector<uint32_t> lastGroup;
    for (uint32_t n = 90; n < 100; ++n)
        lastGroup.push_back(n);
    const Case cases[] = {
        {"a key frame every 10", 100, 10, lastGroup},
        // No key frame in the queue: nothing until the next one, which comes last here.
        {"one key frame, then the next", 100, 0, {99}},
        {"every frame a key frame", 100, 1, {96, 97, 98, 99}},
    };
    for (const Case& c : cases) {
        ClientRig rig;
        for (uint32_t n = 0; n < static_cast<uint32_t>(c.frames); ++n) {
            Bytes frame = TestMessage(1003, 20);
            PutBe32(frame.data() + 8, n);
            const bool key = n == 0 || (c.keyEvery > 0 && n % c.keyEvery == 0) || (c.keyEvery == 0 && n == 99);
            frame[12] = key ? 1 : 0;
            ASSERT_TRUE(rig.peer.WriteMessage(frame));
        }
        ASSERT_TRUE(rig.peer.WriteMessage(TestMessage(1011, 8)));
        int error = -1;
        // The control message comes after every frame: once it is in, all frames are.
        ASSERT_TRUE(rig.transfer.RecvMsg(QUEUE_COMMON, &error, INVALID_SOCKET)) << error;
        rig.transfer.SetQueueTimeOut(50);
        std::vector<uint32_t> kept;
        while (NetMsgPtr m = rig.transfer.RecvMsg(QUEUE_VIDEO, &error, INVALID_SOCKET))
            kept.push_back(GetBe32(m->GetBuf() + 8));
        EXPECT_EQ(kept, c.kept) << c.name;
    }
}

// A flood of frames nobody takes costs the log a record a second with the
// count, not one record a frame.
TEST(TransportQueues, FramesGivenUpAreCountedOnceASecond)
{
    orvtest::LogCapture log;
    {
        ClientRig rig;
        for (uint32_t n = 0; n < 100; ++n) {
            Bytes frame = TestMessage(1003, 20);
            frame[12] = n % 10 == 0 ? 1 : 0;
            ASSERT_TRUE(rig.peer.WriteMessage(frame));
        }
        ASSERT_TRUE(rig.peer.WriteMessage(TestMessage(1011, 8)));
        int error = -1;
        ASSERT_TRUE(rig.transfer.RecvMsg(QUEUE_COMMON, &error, INVALID_SOCKET)) << error;
        // The connection's end reports what is still counted.
        rig.peer.Close();
        ASSERT_TRUE(orvtest::WaitFor([&] { return !rig.transfer.IsConnected(); }, 3000));
    }
    // 16 places: frames 0..89 go, the last group 90..99 stays.
    size_t records = 0, dropped = 0;
    const bool all = orvtest::WaitFor(
        [&] {
            const std::string text = log.Text();
            const std::regex count("Recv Queue Full\\.Dropped Frames = (\\d+)");
            records = dropped = 0;
            for (auto it = std::sregex_iterator(text.begin(), text.end(), count); it != std::sregex_iterator(); ++it) {
                ++records;
                dropped += std::stoul((*it)[1]);
            }
            return dropped == 90;
        },
        5000);
    EXPECT_TRUE(all) << dropped << " frames reported";
    EXPECT_GE(records, 1u);
    EXPECT_LE(records, 3u) << "one record a second, not one a frame";
}

// The queue on its own: bounds in messages and bytes, for each kind.
TEST(TransportQueues, EveryQueueIsBoundedInMessagesAndBytes)
{
    auto message = [](uint32_t type, size_t length, bool key) {
        Bytes m = TestMessage(type, length);
        m[12] = key ? 1 : 0;
        return std::make_unique<CNetMsg>(std::vector<unsigned char>(m.begin(), m.end()), length, nullptr);
    };
    CRecvQueue common(QueueKind::Common);
    const QueueBounds c = BoundsOf(QueueKind::Common);
    for (size_t i = 0; i < c.messages; ++i)
        ASSERT_TRUE(common.Push(message(1011, 16, false))) << i;
    EXPECT_FALSE(common.Push(message(1011, 16, false))) << "a control message past the bound closes";
    CRecvQueue bigCommon(QueueKind::Common);
    EXPECT_FALSE(bigCommon.Push(message(1007, c.bytes + 1, false))) << "bytes count too";

    CRecvQueue audio(QueueKind::Audio);
    const QueueBounds a = BoundsOf(QueueKind::Audio);
    for (size_t i = 0; i < a.messages + 10; ++i)
        ASSERT_TRUE(audio.Push(message(1004, 200, false)));
    EXPECT_EQ(audio.Size(), a.messages);
    EXPECT_EQ(audio.TakeDropped(), 10u);
    for (int i = 0; i < 3; ++i)
        audio.Push(message(1004, a.bytes / 2, false));
    EXPECT_LE(audio.Size(), 2u) << "large blocks give way by bytes";

    CRecvQueue video(QueueKind::Video);
    const QueueBounds v = BoundsOf(QueueKind::Video);
    const size_t big = v.bytes / 4;
    for (int i = 0; i < 6; ++i)
        video.Push(message(1003, big, i % 2 == 0));
    EXPECT_LT(video.Size(), 4u);
    NetMsgPtr first = video.Take(false);
    ASSERT_TRUE(first);
    EXPECT_NE(first->GetBuf()[12], 0) << "what is left starts with a key frame";
}

TEST(TransportModes, DatagramModeRefusesEverything)
{
    CTcpTransfer t;
    ASSERT_EQ(t.Init(2, 0), TR_OK);
    EXPECT_EQ(t.GetMode(), MODE_DATAGRAM);
    EXPECT_EQ(t.ConnectToServer("127.0.0.1", 1, 0), TR_NO_RIGHT);
    EXPECT_EQ(t.StartServer(0, nullptr), TR_NO_RIGHT);
    unsigned char m[8] = {0, 0, 0, 8, 0, 0, 3, 0xE9};
    EXPECT_EQ(t.SendMsg(m, 8, 5), TR_NO_RIGHT);
    int error = 0;
    EXPECT_FALSE(t.RecvMsg(QUEUE_COMMON, &error, 5));
    EXPECT_EQ(error, TR_NO_RIGHT);
}

TEST(TransportModes, ServerNeedsAConnectionToSendOrReceive)
{
    ServerRig server;
    unsigned char m[8] = {0, 0, 0, 8, 0, 0, 3, 0xE9};
    EXPECT_EQ(server.transfer.SendMsg(m, 8, INVALID_SOCKET), TR_BAD_ARGUMENT);
    int error = 0;
    EXPECT_FALSE(server.transfer.RecvMsg(QUEUE_COMMON, &error, INVALID_SOCKET));
    EXPECT_EQ(error, TR_BAD_ARGUMENT);
}

TEST(TransportSettings, PackageSizeZeroIsRefusedAndASetSizeSurvivesInit)
{
    CTcpTransfer t;
    EXPECT_EQ(t.SetPackageMaxSize(4096), TR_OK);
    EXPECT_EQ(t.SetPackageMaxSize(0), TR_BAD_ARGUMENT);
    EXPECT_EQ(t.GetPackageMaxSize(), 4096u);
    ASSERT_EQ(t.Init(1, 0), TR_OK);
    EXPECT_EQ(t.GetPackageMaxSize(), 4096u);
    t.DisConnectServer();
    EXPECT_EQ(t.GetPackageMaxSize(), 4096u);
}

TEST(TransportServer, SecondClientWaitsUntilTheFirstConnectionEnds)
{
    ServerRig server;
    RawPeer first, second;
    ASSERT_TRUE(first.Connect(server.Port()));
    ASSERT_TRUE(first.WriteVideoRequest());
    ASSERT_TRUE(orvtest::WaitFor([&] { return server.accepted == 1; }, 3000));
    ASSERT_TRUE(second.Connect(server.Port())); // held until its turn
    ASSERT_TRUE(second.WriteVideoRequest());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(server.accepted, 1);
    first.Close();
    EXPECT_TRUE(orvtest::WaitFor([&] { return server.accepted == 2; }, 1500));
}

TEST(TransportServer, CloseThroughAnOldTokenNeverReachesANewConnection)
{
    ServerRig server;
    RawPeer first;
    ASSERT_TRUE(first.Connect(server.Port()));
    ASSERT_TRUE(first.WriteVideoRequest());
    ASSERT_TRUE(orvtest::WaitFor([&] { return server.accepted == 1; }, 3000));
    SOCKET old = server.last;
    SOCKET copy = old;
    ASSERT_EQ(server.transfer.CloseConnect(&old), TR_OK);
    EXPECT_EQ(old, INVALID_SOCKET);
    EXPECT_TRUE(first.ClosedByPeer());
    RawPeer second;
    ASSERT_TRUE(second.Connect(server.Port()));
    ASSERT_TRUE(second.WriteVideoRequest());
    ASSERT_TRUE(orvtest::WaitFor([&] { return server.accepted == 2; }, 3000));
    EXPECT_NE(server.last.load(), copy);
    // The late second close of the first connection.
    EXPECT_EQ(server.transfer.CloseConnect(&copy), TR_OK);
    int error = -1;
    NetMsgPtr got;
    EXPECT_TRUE(orvtest::WaitFor([&] { return (got = server.Take(QUEUE_COMMON, &error)) != nullptr; }, 3000, 1));
    const Bytes reply = TestMessage(1002, 12);
    EXPECT_EQ(server.transfer.SendMsg(reply.data(), 12, server.last), TR_OK);
    EXPECT_EQ(second.ReadMessage(), reply);
}

TEST(TransportServer, StopEndsEveryThreadWithinASecond)
{
    auto server = std::make_unique<ServerRig>();
    RawPeer peer;
    ASSERT_TRUE(peer.Connect(server->Port()));
    ASSERT_TRUE(peer.WriteVideoRequest());
    ASSERT_TRUE(orvtest::WaitFor([&] { return server->accepted == 1; }, 3000));
    const auto start = std::chrono::steady_clock::now();
    server->transfer.StopServer();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_FALSE(server->transfer.IsListening());
    EXPECT_TRUE(peer.ClosedByPeer());
}

TEST(TransportCopy, MemCopyDataIsBounded)
{
    unsigned char dest[15];
    unsigned char src[20];
    for (int i = 0; i < 20; ++i)
        src[i] = static_cast<unsigned char>(i + 1);
    EXPECT_EQ(CTcpTransfer::MemCopyData(dest, src, 20, 15), 15);
    EXPECT_EQ(dest[14], 15);
    std::memset(dest, 0xAA, sizeof(dest));
    EXPECT_EQ(CTcpTransfer::MemCopyData(dest, nullptr, 20, 15), 0);
    EXPECT_EQ(dest[0], 0xAA);
    EXPECT_EQ(CTcpTransfer::MemCopyData(dest, src, 4, 15), 4);
    EXPECT_EQ(dest[3], 4);
    EXPECT_EQ(dest[4], 0);
}
