// Two engines on the FFmpeg backend, the test card as the server's camera
// and ALSA's null device as both sound cards; and the sound failures of a
// machine without a card as the session reports them.
#include "lumacast/src/Lumacast.h"
#include "lumacast/src/codec/ffmpeg/AlsaAudio.h"
#include "lumacast/src/codec/ffmpeg/FfmpegPictavox.h"
#include "lumacast/src/codec/ffmpeg/TestCard.h"
#include "tests/lumacast/ffmpeg/NullSound.h"
#include "tests/lumacast/ffmpeg/PictureCheck.h"
#include "tests/support/EventLog.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

using namespace lumacast;
using namespace lumacast::ff;

namespace {

struct Events {
    orvtest::EventLog log;
    CLumacast* server = nullptr; // opens its camera and sound on a request
    void Add(int e, void* d)
    {
        log.Record(e, d);
        if (e == lumacast::EVENT_VIDEO_REQUEST && server != nullptr) {
            server->SetVideoSize(320, 240);
            if (server->OpenVideoDevice())
                server->OpenAudioDevice();
        }
    }
    int Count(int e, int d) const { return log.Count(e, d); }
};

Events g_server, g_client;
void ServerEvents(int e, void* d) { g_server.Add(e, d); }
void ClientEvents(int e, void* d) { g_client.Add(e, d); }

struct FfmpegEngine {
    orvtest::TempDir devices {"orv-nodev"};
    CAlsaAudio* sound = nullptr;
    std::unique_ptr<CLumacast> engine;
    explicit FfmpegEngine(SoundOptions soundOptions)
    {
        CodecSet set;
        set.camera = std::make_unique<CFfmpegPictavox>(CameraOptions {true, devices.Path()});
        set.display = std::make_unique<CFfmpegPictavox>(CameraOptions {true, devices.Path()});
        auto s = std::make_unique<CAlsaAudio>(soundOptions);
        sound = s.get();
        set.sound = std::move(s);
        engine = std::make_unique<CLumacast>(std::move(set));
    }
    CLumacast* operator->() { return engine.get(); }
};

class FfmpegSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (Events* e : {&g_server, &g_client}) {
            e->log.Clear();
            e->server = nullptr;
        }
    }
    void TearDown() override { g_server.server = nullptr; }
};

} // namespace

TEST_F(FfmpegSession, TheTestCardArrivesDecodedWithItsSound)
{
    FfmpegEngine server(lumatest::NullSound()), client(lumatest::NullSound());
    g_server.server = server.engine.get();
    server->RegisterCallBack(ServerEvents);
    ASSERT_TRUE(server->StartServer(0));
    lumatest::KeptSurface surface;
    client->SetShowVideoHwnd(&surface, nullptr);
    client->RegisterCallBack(ClientEvents);
    ASSERT_TRUE(client->ConnectToServer("127.0.0.1", server->GetBoundPort()));
    ASSERT_TRUE(client->VideoRequest());
    ASSERT_TRUE(orvtest::WaitFor([&] { return surface.frames >= 25 && client.sound->BlocksPlayed() >= 10; }, 8000))
        << surface.frames << " frames, " << client.sound->BlocksPlayed() << " sound blocks";
    EXPECT_EQ(g_client.Count(1010, 0), 1);
    EXPECT_EQ(g_server.Count(2010, 2), 1) << "camera opened";
    EXPECT_EQ(g_server.Count(2010, 5), 1) << "sound input opened";
    // The picture on the surface is the card as it was taken.
    int w = 0, h = 0;
    const ByteBuffer shown = surface.Last(w, h);
    ASSERT_EQ(w, 320);
    ASSERT_EQ(h, 240);
    CardStamp stamp;
    ASSERT_TRUE(ReadTestCardStamp(shown.data(), w, h, stamp));
    ByteBuffer source;
    DrawTestCard(stamp, w, h, source);
    EXPECT_GT(lumatest::Psnr(source, shown), 32.0);
    ASSERT_TRUE(client->CutVideo());
    EXPECT_TRUE(orvtest::WaitFor([&] { return server->LiveThreads() == 0 && client->LiveThreads() == 0; }, 3000));
}

TEST_F(FfmpegSession, AServerWithoutASoundCardRaisesItsDeviceEvent)
{
    SoundOptions none;
    none.listSystem = false;
    SoundOptions missing = none;
    missing.extraInputs = {"orvelle_no_such_pcm"};
    const std::pair<SoundOptions, int> cases[] = {{none, 3}, {missing, 4}};
    for (const auto& [options, event] : cases) {
        SetUp();
        FfmpegEngine server(options), client(lumatest::NullSound());
        g_server.server = server.engine.get();
        server->RegisterCallBack(ServerEvents);
        ASSERT_TRUE(server->StartServer(0));
        lumatest::KeptSurface surface;
        client->SetShowVideoHwnd(&surface, nullptr);
        ASSERT_TRUE(client->ConnectToServer("127.0.0.1", server->GetBoundPort()));
        ASSERT_TRUE(client->VideoRequest());
        // The picture goes on without the sound.
        EXPECT_TRUE(orvtest::WaitFor([&] { return g_server.Count(2010, event) == 1 && surface.frames >= 5; }, 5000))
            << "event 2010 " << event;
        ASSERT_TRUE(client->CutVideo());
        g_server.server = nullptr;
    }
}
