// The video panel on the real video library: a camera engine in this
// process serves the picture, the main window shows it in area 1016 and
// follows the session's end, whichever side hangs up.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>

#include <atomic>
#include <thread>

#include "GuiSupport.h"
#include "TestSupport.h"
#include "common/msg/Messages.h"
#include "lumacast/CommunicateInterface.h"
#include "tests/support/QueryReplies.h"
#include "tests/support/LocalPorts.h"
#include "tests/support/Wait.h"

using namespace orv::client;
using clienttest::FakeServer;
using guitest::BoxRecorder;
using guitest::Button;
using guitest::LogIn;
using guitest::kNever;

namespace {

// The readings of a full query, so that the screenshot shows a working window.
std::vector<uint8_t> FullQueryReply()
{
    const std::vector<orv::msg::ReplyItem> items = {
        {4, {18}}, {7, {22}}, {8, {8}}, {0, {55}}, {2, {24}}, {14, {30}}, {15, {0x10}}, {16, {0}},
        {26, {0}}, {10, {3}}, {11, {0}}, {12, {25}}, {13, {60}}, {22, {0x13, 0x80, 0x01, 0x38, 0x00, 0x0F, 0x00}},
    };
    return orvtest::WholeQueryReply(items);
}

// The service's side of the feed: on a video request, the camera at 320 x 240.
// With g_cameraBroken the camera does not open: the session runs without a picture.
std::atomic<CCommunicateInterface*> g_camera{nullptr};
std::atomic<bool> g_cameraBroken{false};
void CameraCallBack(int nEvent, void*)
{
    CCommunicateInterface* camera = g_camera;
    if (nEvent == lumacast::EVENT_VIDEO_REQUEST && camera != nullptr && !g_cameraBroken) {
        camera->SetVideoSize(320, 240);
        camera->OpenDevice(true, false);
    }
}

class VideoPanel : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_videoPort = orvtest::FreePort();
        g_camera = &m_camera;
        m_camera.RegisterCallBack(&CameraCallBack);
        ASSERT_EQ(m_camera.StartServer(static_cast<unsigned short>(m_videoPort)), 1) << m_camera.GetLastErrorString();
        guitest::WriteConfig(m_dir.Path(), guitest::ServerIni(m_server.Port()) + "[BaseParam]\nBasePort=" +
                                               std::to_string(m_videoPort) + "\n");
        m_dlg = LogIn(m_dir.Path(), {}, kNever, kNever);
        ASSERT_TRUE(m_dlg);
        m_area = m_dlg->findChild<QLabel*>(QStringLiteral("1016"));
        ASSERT_NE(m_area, nullptr);
        m_narrow = m_dlg->width();
    }
    void TearDown() override
    {
        m_dlg.reset();
        m_camera.StopServer();
        g_camera = nullptr;
        g_cameraBroken = false;
    }

    bool PictureShown() const { return !m_area->pixmap().isNull(); }
    // The video button, and the wait for a show to settle (its connect runs
    // off the window's thread).
    void PressVideo()
    {
        Button(m_dlg.get(), 1014)->click();
        ASSERT_TRUE(guitest::WaitUntil([&] { return !m_dlg->VideoOpening(); }, 15000));
    }
    void ExpectClosed()
    {
        EXPECT_FALSE(m_area->isVisible());
        EXPECT_EQ(Button(m_dlg.get(), 1014)->text(), QStringLiteral("显示视频"));
        EXPECT_TRUE(Button(m_dlg.get(), 1014)->isVisible());
        EXPECT_EQ(m_dlg->width(), m_narrow);
    }

    orvtest::TempDir m_dir;
    BoxRecorder m_boxes;
    FakeServer m_server{FakeServer::Mode::Reply, FullQueryReply()};
    CCommunicateInterface m_camera;
    int m_videoPort = 0;
    std::unique_ptr<CClientDlg> m_dlg;
    QLabel* m_area = nullptr;
    int m_narrow = 0;
};

TEST_F(VideoPanel, ShowsThePictureAndNarrowsWhenTheOperatorClosesIt)
{
    Button(m_dlg.get(), 1000)->click(); // the readings beside the picture
    ASSERT_TRUE(guitest::WaitUntil([&] { return !m_dlg->WorkerRunning(); }));
    m_boxes.calls.clear();
    // On the small panel's screen, the narrow window at its right edge.
    const QRect avail = m_dlg->screen()->availableGeometry();
    m_dlg->move(avail.right() - m_dlg->frameGeometry().width() + 1, avail.top() + 40);
    PressVideo();
    EXPECT_TRUE(m_boxes.calls.empty());
    EXPECT_EQ(Button(m_dlg.get(), 1014)->text(), QStringLiteral("关闭视频"));
    EXPECT_EQ(m_dlg->width(), m_dlg->WideWidth());
    ASSERT_TRUE(guitest::WaitUntil([&] { return PictureShown(); }, 10000));
    // Scaled into the area with its aspect kept.
    const QPixmap picture = m_area->pixmap();
    EXPECT_LE(picture.width(), m_area->width());
    EXPECT_LE(picture.height(), m_area->height());
    EXPECT_NEAR(picture.width() * 240.0 / 320.0, picture.height(), 2.0);
    guitest::Screenshot(m_dlg.get(), QStringLiteral("main-window-video"));
    EXPECT_LE(m_dlg->frameGeometry().right(), avail.right()) << "widened, the window stays on the screen";
    guitest::ScreenShot(m_dlg.get(), QStringLiteral("panel-1024x600-video"));

    PressVideo();
    EXPECT_TRUE(m_boxes.calls.empty());
    ExpectClosed();
    EXPECT_FALSE(PictureShown()) << "the next show starts from an empty area";
}

TEST_F(VideoPanel, ServerHangUpNarrowsTheWindowByItself)
{
    PressVideo();
    ASSERT_TRUE(guitest::WaitUntil([&] { return PictureShown(); }, 10000));
    m_camera.StopServer();
    ASSERT_TRUE(guitest::WaitUntil([&] { return !m_area->isVisible(); }, 10000));
    ExpectClosed();
    EXPECT_TRUE(m_boxes.calls.empty());
}

// The library raises the end of the session on its own thread while the
// window's thread is inside the hang-up: neither may wait for the other.
TEST_F(VideoPanel, ServerHangUpDuringTheOperatorsCloseDoesNotDeadlock)
{
    PressVideo();
    ASSERT_TRUE(guitest::WaitUntil([&] { return PictureShown(); }, 10000));
    std::thread server([&] { m_camera.StopServer(); });
    PressVideo();
    server.join();
    ASSERT_TRUE(guitest::WaitUntil([&] { return !m_area->isVisible(); }, 10000));
    ExpectClosed();
}

TEST_F(VideoPanel, ClosedPortFailsTheShow)
{
    m_camera.StopServer();
    PressVideo();
    EXPECT_EQ(m_boxes.Texts(), std::vector<QString>{QStringLiteral("打开视频失败!")});
    ExpectClosed();
}

// The service's hang-up ends the session: the next show, with a camera that
// does not open this time, shows no picture at all rather than the last one.
TEST_F(VideoPanel, TheNextShowNeverStartsFromTheLastSessionsPicture)
{
    PressVideo();
    ASSERT_TRUE(guitest::WaitUntil([&] { return PictureShown(); }, 10000));
    m_camera.StopServer();
    ASSERT_TRUE(guitest::WaitUntil([&] { return !m_area->isVisible(); }, 10000));
    EXPECT_FALSE(PictureShown());

    g_cameraBroken = true;
    m_camera.RegisterCallBack(&CameraCallBack);
    ASSERT_EQ(m_camera.StartServer(static_cast<unsigned short>(m_videoPort)), 1) << m_camera.GetLastErrorString();
    PressVideo();
    ASSERT_TRUE(m_area->isVisible());
    guitest::WaitUntil([] { return false; }, 1500);
    EXPECT_FALSE(PictureShown()) << "a picture of the ended session shows as if it were live";
    EXPECT_TRUE(m_boxes.calls.empty()) << m_boxes.Last().toStdString();
}

// The camera side serves one viewer at a time: while another viewer (lcast)
// has it, the area says so; once that one hangs up the picture comes.
TEST_F(VideoPanel, ASecondViewerWaitsWithATextAndThenGetsThePicture)
{
    const std::string lcast = std::string(ORV_BIN_DIR) + "/lcast";
    if (!clienttest::FileExists(lcast))
        GTEST_SKIP() << "lcast not built";
    const std::string out = m_dir.Path() + "/viewer.out";
    orvtest::Child viewer;
    orvtest::ChildIo io;
    io.outPath = out;
    io.newSession = true;
    ASSERT_TRUE(viewer.Start({lcast, "view", "--server", "127.0.0.1", "--port", std::to_string(m_videoPort),
                              "--seconds", "4"},
                             io));
    // It has the camera once the picture's parameters reached it.
    ASSERT_TRUE(orvtest::WaitFor([&] { return orvtest::ReadAll(out).find("event 1010") != std::string::npos; }, 10000))
        << orvtest::ReadAll(out);

    Button(m_dlg.get(), 1000)->click(); // the readings beside the area
    ASSERT_TRUE(guitest::WaitUntil([&] { return !m_dlg->WorkerRunning(); }));
    m_boxes.calls.clear();
    PressVideo();
    const QString waiting = QStringLiteral("摄像头正被其他客户端使用,等待中…");
    ASSERT_TRUE(guitest::WaitUntil([&] { return m_area->text() == waiting; }, 5000));
    guitest::Screenshot(m_dlg.get(), QStringLiteral("main-window-video-waiting"));
    EXPECT_FALSE(PictureShown());

    EXPECT_EQ(viewer.Wait(15000), 0) << orvtest::ReadAll(out);
    ASSERT_TRUE(guitest::WaitUntil([&] { return PictureShown(); }, 15000));
    EXPECT_NE(m_area->text(), waiting);
    EXPECT_TRUE(m_boxes.calls.empty()) << m_boxes.Last().toStdString();
}

} // namespace
