// The session engine against a hand-driven peer (exact bytes of the
// handshake) and against a second engine (whole sessions), with scripted
// codec doubles for device and codec failures.
#include "lumacast/src/ErrorText.h"
#include "lumacast/src/Lumacast.h"
#include "lumacast/src/SessionMessages.h"
#include "platform/CodePage.h"
#include "tests/lumacast/CodecDouble.h"
#include "tests/lumacast/RawPeer.h"
#include "tests/support/CountingSurface.h"
#include "tests/support/EventLog.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <thread>
#include <mutex>
#include <sstream>
#include <vector>

using namespace lumacast;
using namespace lumatest;

namespace {

// Events of one side, and what that side's host does on a video request.
struct Side {
    orvtest::EventLog log;
    CLumacast* engine = nullptr;
    bool openVideo = true;
    bool openAudio = false;

    void Record(int event, void* data)
    {
        log.Record(event, data);
        if (event == lumacast::EVENT_VIDEO_REQUEST && engine != nullptr) {
            engine->SetVideoSize(320, 240);
            if (openVideo && engine->OpenVideoDevice() && openAudio)
                engine->OpenAudioDevice();
        }
    }
    int Count(int event, int data = -1) const { return log.Count(event, data); }
};

Side g_server, g_client;
void ServerCallBack(int e, void* d) { g_server.Record(e, d); }
void ClientCallBack(int e, void* d) { g_client.Record(e, d); }

using Surface = orvtest::CountingSurface;

// An engine with scriptable codec objects it keeps pointers to.
struct Engine {
    ScriptedPictavox* camera;
    ScriptedPictavox* display;
    ScriptedAudio* sound;
    std::unique_ptr<CLumacast> engine;
    explicit Engine(int cameras = 1, int inputs = 1, int outputs = 1)
    {
        CodecSet set;
        set.camera = std::make_unique<ScriptedPictavox>(cameras);
        set.display = std::make_unique<ScriptedPictavox>();
        set.sound = std::make_unique<ScriptedAudio>(inputs, outputs);
        camera = static_cast<ScriptedPictavox*>(set.camera.get());
        display = static_cast<ScriptedPictavox*>(set.display.get());
        sound = static_cast<ScriptedAudio*>(set.sound.get());
        engine = std::make_unique<CLumacast>(std::move(set));
    }
    CLumacast* operator->() { return engine.get(); }
};

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (Side* s : {&g_server, &g_client}) {
            s->log.Clear();
            s->engine = nullptr;
            s->openVideo = true;
            s->openAudio = false;
        }
    }
    void TearDown() override
    {
        g_server.engine = nullptr;
        g_client.engine = nullptr;
    }
    // A server engine listening on a free port, opening its camera on request.
    void StartServer(Engine& server)
    {
        g_server.engine = server.engine.get();
        server->RegisterCallBack(ServerCallBack);
        ASSERT_TRUE(server->StartServer(0));
    }
};

Bytes Msg(uint32_t type, std::initializer_list<unsigned char> body = {})
{
    Bytes m(8 + body.size());
    std::copy(body.begin(), body.end(), m.begin() + 8);
    PutBe32(m.data(), static_cast<uint32_t>(m.size()));
    PutBe32(m.data() + 4, type);
    return m;
}

} // namespace

TEST_F(EngineTest, ServerAnswersARequestAndSendsItsVideoParameters)
{
    Engine server;
    StartServer(server);
    RawPeer peer;
    ASSERT_TRUE(peer.Connect(server->GetBoundPort()));
    ASSERT_TRUE(peer.WriteMessage(Msg(1001)));
    EXPECT_EQ(Hex(peer.ReadMessage()), "00 00 00 0c 00 00 03 ea 00 00 00 00 ");
    Bytes param = peer.ReadMessage();
    ASSERT_EQ(param.size(), 116u);
    EXPECT_EQ(Hex(Bytes(param.begin(), param.begin() + 8)), "00 00 00 74 00 00 03 ee ");
    EXPECT_EQ(GetLe32(param.data() + 8), 64u) << "COMPVARS cbSize";
    EXPECT_EQ(GetLe32(param.data() + 8 + 16), kSyntheticCodec) << "fccHandler";
    EXPECT_EQ(GetLe32(param.data() + 72), 40u) << "biSize";
    EXPECT_EQ(GetLe32(param.data() + 72 + 4), 320u);
    EXPECT_EQ(GetLe32(param.data() + 72 + 8), 240u);
    EXPECT_EQ(g_server.Count(1001, 0), 1);

    // Accepting the parameters starts the frames.
    ASSERT_TRUE(peer.WriteMessage(Msg(1008, {1, 0, 0, 0})));
    Bytes frame = peer.ReadMessageOfType(1003);
    ASSERT_GT(frame.size(), 13u);
    EXPECT_EQ(GetBe32(frame.data()), frame.size());
    EXPECT_EQ(frame[12], 1) << "every synthetic frame is a key frame";
    ByteBuffer rgb;
    EXPECT_TRUE(DecodeRuns(frame.data() + 13, frame.size() - 13, 320 * 240, rgb));
    EXPECT_TRUE(orvtest::WaitFor([] { return g_server.Count(2010, 2) == 1; }, 2000));
}

TEST_F(EngineTest, RefusedParametersStopTheCollectThreadAndKeepTheCameraOpen)
{
    Engine server;
    StartServer(server);
    RawPeer peer;
    ASSERT_TRUE(peer.Connect(server->GetBoundPort()));
    ASSERT_TRUE(peer.WriteMessage(Msg(1001)));
    ASSERT_EQ(peer.ReadMessageOfType(1006).size(), 116u);
    ASSERT_TRUE(peer.WriteMessage(Msg(1008, {0, 0, 0, 0})));
    EXPECT_TRUE(peer.ReadMessageOfType(1003, 600).empty());
    // Only the common thread is left.
    EXPECT_TRUE(orvtest::WaitFor([&] { return server->LiveThreads() == 1; }, 2000));
    EXPECT_FALSE(server->OpenVideoDevice());
    EXPECT_EQ(server->GetLastErrorString(), platform::Utf8ToGbk("摄像头被占用"));
}

// A viewer does not choose a decoder for the camera side to run.
TEST_F(EngineTest, TheCameraSideIgnoresVideoParametersFromItsViewer)
{
    Engine server;
    StartServer(server);
    RawPeer peer;
    ASSERT_TRUE(peer.Connect(server->GetBoundPort()));
    ASSERT_TRUE(peer.WriteMessage(Msg(1001)));
    const Bytes param = peer.ReadMessageOfType(1006);
    ASSERT_EQ(param.size(), 116u);
    // Its own parameters sent back: a decoder it could set up.
    ASSERT_TRUE(peer.WriteMessage(param));
    EXPECT_TRUE(peer.ReadMessage(800).empty()) << "no answer (1008) to them";
    EXPECT_EQ(g_server.Count(1010), 0);
    // The session goes on as usual.
    ASSERT_TRUE(peer.WriteMessage(Msg(1008, {1, 0, 0, 0})));
    EXPECT_EQ(peer.ReadMessageOfType(1003).size() > 13, true);
}

namespace {

// A host whose callback for the first request returns only when told: the
// first viewer goes and the next one asks while it is still inside.
class SlowHost {
public:
    void Serve(CLumacast* engine) { m_engine = engine; }
    // The callback's work on a video request: open the camera; the first
    // request then waits inside the callback until Release.
    void OnRequest()
    {
        int n = 0;
        {
            std::lock_guard<std::mutex> lock(m_cs);
            n = ++m_requests;
        }
        m_engine->SetVideoSize(320, 240);
        m_engine->OpenVideoDevice();
        if (n != 1)
            return;
        std::unique_lock<std::mutex> lock(m_cs);
        m_bFirstOpened = true;
        m_cv.notify_all();
        m_cv.wait(lock, [this] { return m_bRelease; });
    }
    bool WaitFirstOpened(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(m_cs);
        return m_cv.wait_for(lock, limit, [this] { return m_bFirstOpened; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_cs);
        m_bRelease = true;
        m_cv.notify_all();
    }

private:
    std::mutex m_cs;
    std::condition_variable m_cv;
    CLumacast* m_engine = nullptr;
    int m_requests = 0;
    bool m_bFirstOpened = false;
    bool m_bRelease = false;
};
SlowHost g_slow;

void SlowHostCallBack(int event, void*)
{
    if (event == lumacast::EVENT_VIDEO_REQUEST)
        g_slow.OnRequest();
}

} // namespace

// The camera a session opened is closed when that session ends, even when
// its end comes late (the host's callback ran long) and the next session is
// already watching: the next one reopens it as its own instead of finding it
// taken and then losing it.
TEST_F(EngineTest, TheNextViewerGetsThePictureWhileTheLastSessionsCallbackRunsLate)
{
    Engine server;
    g_slow.Serve(server.engine.get());
    server->RegisterCallBack(SlowHostCallBack);
    ASSERT_TRUE(server->StartServer(0));
    auto releaseFirst = [] { g_slow.Release(); };
    struct Release {
        std::function<void()> f;
        ~Release() { f(); }
    } guard {releaseFirst};

    RawPeer first;
    ASSERT_TRUE(first.Connect(server->GetBoundPort()));
    ASSERT_TRUE(first.WriteMessage(Msg(1001)));
    ASSERT_EQ(first.ReadMessageOfType(1006).size(), 116u);
    ASSERT_TRUE(g_slow.WaitFirstOpened(std::chrono::seconds(3)));
    first.Close();

    RawPeer next;
    ASSERT_TRUE(next.Connect(server->GetBoundPort()));
    ASSERT_TRUE(next.WriteMessage(Msg(1001)));
    EXPECT_EQ(next.ReadMessageOfType(1006).size(), 116u) << "the camera is the new session's";
    ASSERT_TRUE(next.WriteMessage(Msg(1008, {1, 0, 0, 0})));
    EXPECT_GT(next.ReadMessageOfType(1003).size(), 13u);

    // The first session ends now; the camera stays with the one watching.
    releaseFirst();
    EXPECT_TRUE(orvtest::WaitFor([&] { return server->LiveThreads() == 3; }, 3000))
        << "the first session's thread ends, the next one's three run";
    EXPECT_FALSE(server->OpenVideoDevice());
    EXPECT_EQ(server->GetLastErrorString(), platform::Utf8ToGbk("摄像头被占用"));
    for (int i = 0; i < 10; ++i)
        ASSERT_GT(next.ReadMessageOfType(1003).size(), 13u) << "frame " << i;
}

TEST_F(EngineTest, SoundParametersCarryTheThreeFormats)
{
    Engine server;
    g_server.openAudio = true;
    StartServer(server);
    server->SetAudioSamplesPerSec(1);
    RawPeer peer;
    ASSERT_TRUE(peer.Connect(server->GetBoundPort()));
    ASSERT_TRUE(peer.WriteMessage(Msg(1001)));
    Bytes p = peer.ReadMessageOfType(1007);
    // 64 + 12 (MPEG Layer-3 extra) + 32 (the PCM block's extra) + 0.
    ASSERT_EQ(p.size(), 108u);
    EXPECT_EQ(GetBe32(p.data()), 108u);
    EXPECT_EQ(GetBe16(p.data() + 8), 85u);
    struct Fmt {
        size_t at;
        uint16_t tag, channels;
        uint32_t rate, bytes;
        uint16_t cb;
    };
    const Fmt expected[] = {{10, 85, 2, 22050, 7000, 12}, {40, 1, 2, 22050, 88200, 32}, {90, 1, 2, 22050, 88200, 0}};
    for (const Fmt& f : expected) {
        EXPECT_EQ(GetLe16(p.data() + f.at), f.tag) << f.at;
        EXPECT_EQ(GetLe16(p.data() + f.at + 2), f.channels) << f.at;
        EXPECT_EQ(GetLe32(p.data() + f.at + 4), f.rate) << f.at;
        EXPECT_EQ(GetLe32(p.data() + f.at + 8), f.bytes) << f.at;
        EXPECT_EQ(GetLe16(p.data() + f.at + 16), f.cb) << f.at;
    }
    EXPECT_EQ(GetLe16(p.data() + 28), 1u) << "wID MPEG";
    EXPECT_EQ(GetLe16(p.data() + 34), 182u) << "nBlockSize";
    ASSERT_TRUE(peer.WriteMessage(Msg(1009, {1, 0, 0, 0})));
    Bytes block = peer.ReadMessageOfType(1004);
    ASSERT_GT(block.size(), 13u);
    EXPECT_EQ(block[12], 0);
    EXPECT_EQ(block.size() - 13, 22050u / 50 * 4) << "one 20 ms block of 16-bit stereo";
}

// The receiving side answers parameters with whether it could set them up.
TEST_F(EngineTest, ParameterAnswersSayWhetherSetUpWorked)
{
    struct Case {
        const char* name;
        bool failDecoder;
        int outputs;
        uint32_t paramType;
        std::string answer;
    };
    const Case cases[] = {
        {"decoder ready", false, 1, 1006, "00 00 00 0c 00 00 03 f0 01 00 00 00 "},
        {"decoder fails", true, 1, 1006, "00 00 00 0c 00 00 03 f0 00 00 00 00 "},
        {"sound ready", false, 1, 1007, "00 00 00 0c 00 00 03 f1 01 00 00 00 "},
        {"no sound output", false, 0, 1007, "00 00 00 0c 00 00 03 f1 00 00 00 00 "},
    };
    for (const Case& c : cases) {
        SetUp();
        // A real server engine produces the parameters; the raw peer only relays them.
        Engine source;
        g_server.openAudio = true;
        StartServer(source);
        RawPeer up;
        ASSERT_TRUE(up.Connect(source->GetBoundPort()));
        ASSERT_TRUE(up.WriteMessage(Msg(1001)));
        const Bytes param = up.ReadMessageOfType(c.paramType);
        ASSERT_FALSE(param.empty()) << c.name;

        RawListener listener;
        Engine client(1, 1, c.outputs);
        if (c.failDecoder)
            client.display->fail.Fail("InitDecompressParam");
        g_client.engine = nullptr;
        client->RegisterCallBack(ClientCallBack);
        ASSERT_TRUE(client->ConnectToServer("127.0.0.1", listener.Port())) << c.name;
        RawPeer down;
        down.Adopt(listener.Accept());
        ASSERT_TRUE(down.WriteMessage(param));
        uint32_t ackType = c.paramType == 1006 ? 1008 : 1009;
        EXPECT_EQ(Hex(down.ReadMessageOfType(ackType)), c.answer) << c.name;
        if (c.paramType == 1006) {
            EXPECT_TRUE(orvtest::WaitFor([] { return g_client.Count(1010) == 1; }, 2000)) << c.name;
        }
    }
}

TEST_F(EngineTest, CameraFailuresRaiseTheirEventsAndTexts)
{
    struct Case {
        const char* name;
        int cameras;
        int port;
        bool failOpen;
        int event;
        std::string text;
    };
    const Case cases[] = {
        {"no camera", 0, 0, false, 0, "No Device."},
        {"index beyond the cameras", 1, 1, false, 0, platform::Utf8ToGbk("摄像头不存在")},
        {"open fails", 1, 0, true, 1, "scripted OpenDevice failure"},
    };
    for (const Case& c : cases) {
        SetUp();
        Engine e(c.cameras);
        if (c.failOpen)
            e.camera->fail.Fail("OpenDevice");
        e->RegisterCallBack(ServerCallBack);
        e->SetVideoPort(static_cast<unsigned short>(c.port));
        EXPECT_FALSE(e->OpenVideoDevice()) << c.name;
        EXPECT_EQ(g_server.Count(2010, c.event), 1) << c.name;
        EXPECT_EQ(e->GetLastErrorString(), c.text) << c.name;
    }
}

TEST_F(EngineTest, PhotoNeedsAnOpenCamera)
{
    Engine e;
    EXPECT_FALSE(e->CapturePhoto("/tmp/never.bmp"));
    EXPECT_EQ(e->GetLastErrorString(), platform::Utf8ToGbk("没有打开视频设备."));
}

// A sound block that cannot be sent is tried again, but not at full speed.
// Each failed attempt leaves an ERROR record, and ERROR records are never
// dropped, so the log counts the attempts; a slow machine only makes fewer.
TEST_F(EngineTest, FailingSoundSendsPauseBetweenAttempts)
{
    Engine server;
    orvtest::LogCapture log; // after the engine, which points the log at its own folder
    const std::string attempt = "SendMsg Failed.ErrorCode = ";
    server.sound->fail.Fail("OversizeBlocks");
    g_server.openAudio = true;
    const auto start = std::chrono::steady_clock::now();
    StartServer(server);
    RawPeer peer;
    ASSERT_TRUE(peer.Connect(server->GetBoundPort()));
    ASSERT_TRUE(peer.WriteMessage(Msg(1001)));
    ASSERT_FALSE(peer.ReadMessageOfType(1007).empty());
    ASSERT_TRUE(peer.WriteMessage(Msg(1008, {0, 0, 0, 0})));
    ASSERT_TRUE(peer.WriteMessage(Msg(1009, {1, 0, 0, 0})));
    ASSERT_TRUE(log.WaitFor(attempt));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(server->StopServer());
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    ASSERT_TRUE(orvtest::WaitFor([] { return orv::Log().QueuedRecords() == 0; }));
    const std::string text = log.Text();
    long attempts = 0;
    for (size_t at = text.find(attempt); at != std::string::npos; at = text.find(attempt, at + 1))
        ++attempts;
    EXPECT_GE(attempts, 2) << "the block is tried again";
    // A spinning retry makes thousands a second; the pause allows one every 10 ms (twice that passes).
    EXPECT_LE(attempts, ms.count() / 5 + 1) << "the retries spin: " << attempts << " in " << ms.count() << " ms";
    EXPECT_TRUE(peer.ReadMessageOfType(1004, 200).empty());
}

TEST_F(EngineTest, TwoEnginesHoldASessionWithSound)
{
    Engine server, client;
    g_server.openAudio = true;
    StartServer(server);
    Surface surface;
    client->SetShowVideoHwnd(&surface, nullptr);
    client->RegisterCallBack(ClientCallBack);
    ASSERT_TRUE(client->ConnectToServer("127.0.0.1", server->GetBoundPort()));
    ASSERT_TRUE(client->VideoRequest());
    EXPECT_TRUE(orvtest::WaitFor([&] { return surface.frames >= 5 && client.sound->BlocksPlayed() >= 5; }, 5000));
    EXPECT_EQ(surface.width, 320);
    EXPECT_EQ(g_client.Count(1002, 0), 1);
    EXPECT_EQ(g_client.Count(1010), 1);
    EXPECT_EQ(g_server.Count(2010, 2), 1);
    EXPECT_EQ(g_server.Count(2010, 5), 1);
    // The tone arrives as it was captured (the synthetic codec loses nothing).
    ByteBuffer block = client.sound->LastBlock();
    ASSERT_EQ(block.size(), 44100u / 50 * 4);

    // The camera closes and reopens within the session: the same threads carry on.
    const int threads = server->LiveThreads();
    ASSERT_TRUE(server->CloseVideo());
    EXPECT_TRUE(orvtest::WaitFor([] { return g_client.Count(1011) == 1; }, 2000));
    ASSERT_TRUE(server->OpenVideoDevice());
    EXPECT_TRUE(orvtest::WaitFor([] { return g_client.Count(1010) == 2; }, 2000));
    const int before = surface.frames;
    EXPECT_TRUE(orvtest::WaitFor([&] { return surface.frames > before + 3; }, 3000));
    EXPECT_EQ(server->LiveThreads(), threads);

    ASSERT_TRUE(client->CutVideo());
    EXPECT_TRUE(orvtest::WaitFor([] { return g_server.Count(1005) == 2; }, 2000));
    EXPECT_TRUE(orvtest::WaitFor([&] { return server->LiveThreads() == 0 && client->LiveThreads() == 0; }, 1000));
}

TEST(SendBuffer, FifthFrameGivesUpTheOldest)
{
    CVideoSendBuffer buffer;
    std::vector<bool> dropped;
    for (uint32_t n = 1; n <= 5; ++n) {
        FRAME_ITEM item;
        item.ulTickCount = n;
        item.data = {static_cast<uint8_t>(n)};
        dropped.push_back(buffer.Push(std::move(item)));
    }
    EXPECT_EQ(dropped, (std::vector<bool> {false, false, false, false, true}));
    EXPECT_TRUE(buffer.WaitFrame(0));
    std::vector<uint32_t> left;
    for (FRAME_ITEM item; buffer.TakeOldest(item);)
        left.push_back(item.ulTickCount);
    EXPECT_EQ(left, (std::vector<uint32_t> {2, 3, 4, 5}));
    // The take that finds it empty resets the frame event: the send thread waits again.
    EXPECT_FALSE(buffer.WaitFrame(0));
}

TEST(SendBuffer, ItemsOfAnotherTypeOrWithoutDataAreDropped)
{
    CAudioSendBuffer buffer;
    const std::pair<uint32_t, ByteBuffer> pushed[] = {
        {MSG_VIDEO_FRAME, {1}}, {MSG_AUDIO_FRAME, {}}, {MSG_AUDIO_FRAME, {7}}};
    for (const auto& [type, data] : pushed) {
        FRAME_ITEM item;
        item.ulFrameType = type;
        item.data = data;
        buffer.Push(std::move(item));
    }
    std::vector<bool> taken;
    FRAME_ITEM item;
    for (int i = 0; i < 4; ++i)
        taken.push_back(buffer.TakeOldest(item));
    EXPECT_EQ(taken, (std::vector<bool> {false, false, true, false}));
    EXPECT_EQ(item.data, ByteBuffer {7});
}

TEST(ErrorTexts, CodesAndUnknownCodes)
{
    const std::pair<int, const char*> cases[] = {
        {0, "成功!"}, {1, "无效的参数!"}, {15, "接收数据超时!"}, {17, "连接已断开!"},
        {42, "未知错误"}, {255, "未知错误!"}, {-1, "未知错误"},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(GetErrorText(code), platform::Utf8ToGbk(text)) << code;
}

TEST(EngineSettings, FrameRateOutsideOneToTwoHundredIsRefused)
{
    Engine e;
    const std::pair<unsigned short, int> accepted[] = {{25, 35}, {10, 95}, {200, 0}, {1, 995}};
    for (const auto& [rate, interval] : accepted) {
        EXPECT_TRUE(e->SetVideoFrameRate(rate)) << rate;
        EXPECT_EQ(e->FrameInterval(), interval) << rate;
    }
    for (unsigned short rate : {0, 201, 65535}) {
        EXPECT_FALSE(e->SetVideoFrameRate(rate)) << rate;
        EXPECT_EQ(e->FrameInterval(), 995) << rate;
        EXPECT_EQ(e->GetLastErrorString(), platform::Utf8ToGbk("无效的参数!"));
    }
    e->SetAudioSamplesPerSec(1);
    EXPECT_EQ(e->SamplesPerSec(), 22050);
    for (int index : {0, 2}) {
        e->SetAudioSamplesPerSec(index);
        EXPECT_EQ(e->SamplesPerSec(), 44100);
    }
    e->SetShowVideoHwnd(nullptr, nullptr);
    EXPECT_EQ(e->GetLastErrorString(), platform::Utf8ToGbk("成功!"));
}
