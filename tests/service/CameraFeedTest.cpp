// The camera feed of a running service: the video library's server on
// "BasePort", the camera opened at a client's video request.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>
#include <string>

#include "lumacast/CommunicateInterface.h"
#if ORV_TEST_CARD
#include "lumacast/src/codec/ffmpeg/TestCard.h"
#endif
#include "platform/CodePage.h"
#include "tests/support/LocalPorts.h"
#include "tests/support/LogFiles.h"
#include "tests/support/ServiceRig.h"
#include "tests/support/Wait.h"

namespace {

class FrameCounter : public IVideoSurface {
public:
    void DrawFrame(int w, int h, const unsigned char* rgb, size_t length) override
    {
        if (rgb != nullptr && length == static_cast<size_t>(w) * static_cast<size_t>(h) * 3) {
            m_width = w;
            m_height = h;
#if ORV_TEST_CARD
            std::lock_guard<std::mutex> lock(m_csLast);
            m_last.assign(rgb, rgb + length);
#endif
            ++m_frames;
        }
    }
    int Frames() const { return m_frames; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    std::vector<uint8_t> LastPicture() const
    {
        std::lock_guard<std::mutex> lock(m_csLast);
        return m_last;
    }

private:
    std::atomic<int> m_frames{0};
    std::atomic<int> m_width{0}, m_height{0};
    mutable std::mutex m_csLast;
    std::vector<uint8_t> m_last; // kept with the test card only
};

#if ORV_TEST_CARD
// In dB, of two pictures of one size.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    if (a.size() != b.size() || a.empty())
        return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (sum / double(a.size())));
}
#endif

std::string FeedIni(int port)
{
    return "[BaseParam]\r\nBasePort=" + std::to_string(port) + "\r\nvideoframetrate=25\r\n";
}

std::atomic<int> g_endEvents{0};
void CountEnds(int nEvent, void*)
{
    if (nEvent == lumacast::EVENT_SESSION_END)
        ++g_endEvents;
}

// A running service with its feed on a free port, and a viewer whose
// picture arrives on a counting surface.
class FeedSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        const int feedPort = orvtest::FreePort();
        orvtest::RigOptions options;
        options.extraIni = FeedIni(feedPort);
        ASSERT_TRUE(rig.Start(options));
        ASSERT_TRUE(orvtest::WaitForListen(feedPort, 10000));
        viewer.SetShowVideoHwnd(&surface, nullptr);
        g_endEvents = 0;
        viewer.RegisterCallBack(&CountEnds);
        ASSERT_EQ(viewer.ConnectToServer("127.0.0.1", static_cast<unsigned short>(feedPort)), 1)
            << viewer.GetLastErrorString();
        ASSERT_EQ(viewer.VideoRequest(), 1) << viewer.GetLastErrorString();
    }
    void TearDown() override { viewer.DisConnectServer(); }

    orvtest::ServiceRig rig;
    FrameCounter surface;
    CCommunicateInterface viewer;
};

TEST_F(FeedSession, VideoRequestOpensTheCameraAtThreeTwentyByTwoForty)
{
    EXPECT_TRUE(orvtest::WaitFor([&] { return surface.Frames() >= 3; }, 10000));
    EXPECT_EQ(surface.Width(), 320);
    EXPECT_EQ(surface.Height(), 240);
#if ORV_TEST_CARD
    // The picture is the test camera's, as it was captured: drawn again from
    // the stamp it carries, it differs from what arrived only by the codec's loss.
    const std::vector<uint8_t> shown = surface.LastPicture();
    lumacast::ff::CardStamp stamp;
    ASSERT_TRUE(lumacast::ff::ReadTestCardStamp(shown.data(), 320, 240, stamp));
    lumacast::ByteBuffer source;
    lumacast::ff::DrawTestCard(stamp, 320, 240, source);
    EXPECT_GT(Psnr(source, shown), 30.0);
#endif
    EXPECT_EQ(viewer.CutVideo(), 1);
}

TEST_F(FeedSession, StoppingTheServiceEndsTheViewersSession)
{
    ASSERT_TRUE(orvtest::WaitFor([&] { return surface.Frames() >= 1; }, 10000));
    rig.Stop();
    // The client's panel closes itself on this event.
    EXPECT_TRUE(orvtest::WaitFor([&] { return g_endEvents >= 1; }, 10000));
}

TEST(CameraFeed, PortInUseStopsTheServiceWithItsRecord)
{
    int takenPort = 0;
    const int taken = orvtest::ListenLoopback(&takenPort);
    ASSERT_GE(taken, 0);
    orvtest::ServiceRig rig;
    orvtest::RigOptions options;
    options.extraIni = FeedIni(takenPort);
    options.waitFirstPoll = false;
    ASSERT_TRUE(rig.Make(options));
    rig.Service()->Run(); // returns at once: no feed, no service
    EXPECT_TRUE(orvtest::WaitForLogText(rig.LogFolder(), "m_VideoComm.StartServer Failed"));
    EXPECT_TRUE(orvtest::WaitForLogText(rig.LogFolder(), platform::Utf8ToGbk("视频传输端口:") +
                                                             std::to_string(takenPort)));
    ::close(taken);
}

TEST(CameraFeed, MissingBasePortRunsTheServiceAndSaysWhyNoPictureComes)
{
    orvtest::ServiceRig rig;
    ASSERT_TRUE(rig.Start());
    EXPECT_TRUE(orvtest::WaitForLogText(rig.LogFolder(), platform::Utf8ToGbk("视频传输端口:0")));
    EXPECT_TRUE(orvtest::WaitForLogText(rig.LogFolder(), "BasePort is not set"));
}

} // namespace
