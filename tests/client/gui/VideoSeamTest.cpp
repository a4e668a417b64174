// The main window's video panel through the video seam: show, close and
// their failures, the connect off the window's thread, the session's end
// from the other side, the waiting text, the widened window on its screen.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <future>
#include <mutex>
#include <thread>

#include "GuiSupport.h"
#include "TestSupport.h"
#include "common/msg/Messages.h"

using namespace orv::client;
using clienttest::FakeServer;
using guitest::BoxRecorder;
using guitest::Button;
using guitest::LogIn;
using guitest::kNever;

namespace {

// A video library stand-in whose show and hang-up succeed or fail on demand;
// a show may be held at its connect until the test lets it go.
class FakeVideoLink : public CVideoLink {
public:
    // The handler the window handed to Open, raised as the library raises its events.
    class HandlerSlot {
    public:
        void Set(EventHandler handler)
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_handler = std::move(handler);
        }
        void Raise(int event)
        {
            EventHandler h;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                h = m_handler;
            }
            std::thread library([h, event] { h(event, 0); }); // the library's own thread
            library.join();
        }

    private:
        std::mutex m_lock;
        EventHandler m_handler;
    };
    // What the test sets and reads.
    struct State {
        std::atomic<bool> openOk {true};
        std::atomic<bool> cutOk {true};
        std::atomic<int> opens {0};
        std::atomic<int> disconnects {0};
        std::shared_future<void> connectGate; // set: Open waits on it
        QWidget* area = nullptr;
        HandlerSlot handler;

        void Raise(int event) { handler.Raise(event); }
    };
    explicit FakeVideoLink(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    void Configure(QWidget* area, int) override { m_state->area = area; }
    bool Open(const std::string&, int, EventHandler handler) override
    {
        ++m_state->opens;
        m_state->handler.Set(std::move(handler));
        if (m_state->connectGate.valid())
            m_state->connectGate.wait();
        return m_state->openOk;
    }
    bool Cut() override { return m_state->cutOk; }
    void Disconnect() override { ++m_state->disconnects; }

private:
    std::shared_ptr<State> m_state;
};

class VideoSeam : public ::testing::Test {
protected:
    void SetUp() override { guitest::WriteConfig(m_dir.Path(), guitest::ServerIni(m_server.Port())); }

    // The main window on the stand-in whose state is m_link.
    std::unique_ptr<CClientDlg> Open()
    {
        return LogIn(m_dir.Path(), {}, kNever, kNever, std::make_unique<FakeVideoLink>(m_link));
    }
    // From now on a show waits at its connect until m_release is set.
    void HoldConnects() { m_link->connectGate = m_release.get_future().share(); }
    // Presses the video button and waits until the show has settled.
    void Show(CClientDlg* dlg)
    {
        Button(dlg, 1014)->click();
        ASSERT_TRUE(guitest::WaitUntil([&] { return !dlg->VideoOpening(); }, 15000));
    }
    QLabel* Area(CClientDlg* dlg) { return dlg->findChild<QLabel*>(QStringLiteral("1016")); }

    orvtest::TempDir m_dir;
    FakeServer m_server {FakeServer::Mode::Reply, orv::msg::BuildAck(0)};
    BoxRecorder m_boxes;
    std::shared_ptr<FakeVideoLink::State> m_link = std::make_shared<FakeVideoLink::State>();
    std::promise<void> m_release;
};

TEST_F(VideoSeam, ShowCloseAndTheirFailures)
{
    {
        // The real library against port 0: every show fails.
        auto dlg = LogIn(m_dir.Path(), {}, kNever, kNever);
        ASSERT_TRUE(dlg);
        const int narrow = dlg->width();
        EXPECT_LT(narrow, dlg->WideWidth());
        EXPECT_FALSE(Area(dlg.get())->isVisible());
        Show(dlg.get());
        EXPECT_EQ(m_boxes.Texts(), std::vector<QString> {QStringLiteral("打开视频失败!")});
        EXPECT_TRUE(Button(dlg.get(), 1014)->isEnabled());
        EXPECT_EQ(Button(dlg.get(), 1014)->text(), QStringLiteral("显示视频"));
        EXPECT_EQ(dlg->width(), narrow);
    }
    m_boxes.calls.clear();
    auto dlg = Open();
    ASSERT_TRUE(dlg);
    QLabel* area = Area(dlg.get());
    EXPECT_EQ(m_link->area, area);
    const int narrow = dlg->width();

    Show(dlg.get());
    EXPECT_TRUE(m_boxes.calls.empty());
    EXPECT_EQ(Button(dlg.get(), 1014)->text(), QStringLiteral("关闭视频"));
    EXPECT_TRUE(area->isVisible());
    EXPECT_EQ(dlg->width(), dlg->WideWidth());
    EXPECT_GE(area->x(), narrow - 16) << "the area stands right of the narrow window";
    guitest::Screenshot(dlg.get(), QStringLiteral("main-window-video-area"));

    // A failed hang-up keeps the panel open.
    m_link->cutOk = false;
    Button(dlg.get(), 1014)->click();
    EXPECT_EQ(m_boxes.Texts(), std::vector<QString> {QStringLiteral("关闭视频失败!")});
    EXPECT_TRUE(area->isVisible());

    // The session's end raised by the library (twice, as on a server hang-up).
    m_link->Raise(1005);
    m_link->Raise(1005);
    ASSERT_TRUE(guitest::WaitUntil([&] { return !area->isVisible(); }, 5000));
    EXPECT_EQ(Button(dlg.get(), 1014)->text(), QStringLiteral("显示视频"));
    EXPECT_EQ(dlg->width(), narrow);

    m_link->openOk = false;
    m_boxes.calls.clear();
    Show(dlg.get());
    EXPECT_EQ(m_boxes.Texts(), std::vector<QString> {QStringLiteral("打开视频失败!")});
    EXPECT_EQ(m_link->disconnects, 1) << "a failed show drops the connection";
}

TEST_F(VideoSeam, TheConnectRunsOffTheWindowsThreadAndAStopReturnsAtOnce)
{
    HoldConnects();
    auto dlg = Open();
    ASSERT_TRUE(dlg);
    Button(dlg.get(), 1014)->click();
    ASSERT_TRUE(dlg->VideoOpening());
    EXPECT_FALSE(Button(dlg.get(), 1014)->isEnabled());
    Button(dlg.get(), 1014)->click(); // a second press while connecting does nothing
    // The window goes on working meanwhile: a query runs and ends.
    Button(dlg.get(), 1000)->click();
    EXPECT_TRUE(guitest::WaitUntil([&] { return !dlg->WorkerRunning(); }, 5000));
    EXPECT_TRUE(dlg->VideoOpening());
    EXPECT_EQ(m_link->opens, 1);

    QElapsedTimer clock;
    clock.start();
    dlg->reject(); // Esc or the close box while the connect hangs
    EXPECT_LT(clock.elapsed(), 500);
    EXPECT_FALSE(dlg->isVisible());
    m_release.set_value();
    dlg.reset(); // the connect has ended: nothing left behind
    EXPECT_EQ(m_link->disconnects, 1);
}

TEST_F(VideoSeam, TheKeyboardFocusStaysOnTheVideoButton)
{
    HoldConnects();
    auto dlg = Open();
    ASSERT_TRUE(dlg);
    QPushButton* video = Button(dlg.get(), 1014);
    video->setFocus();
    ASSERT_TRUE(guitest::WaitUntil([&] { return video->hasFocus(); }, 2000));
    QTest::keyClick(video, Qt::Key_Space);
    ASSERT_TRUE(dlg->VideoOpening());
    m_release.set_value();
    ASSERT_TRUE(guitest::WaitUntil([&] { return !dlg->VideoOpening(); }));
    EXPECT_EQ(video->text(), QStringLiteral("关闭视频"));
    EXPECT_TRUE(video->hasFocus()) << "the next Space closes what it opened";
    QTest::keyClick(video, Qt::Key_Space);
    EXPECT_EQ(video->text(), QStringLiteral("显示视频"));
    EXPECT_TRUE(video->hasFocus());
}

TEST_F(VideoSeam, SessionEndsWhileConnectingFailTheShow)
{
    HoldConnects();
    auto dlg = Open();
    ASSERT_TRUE(dlg);
    Button(dlg.get(), 1014)->click();
    ASSERT_TRUE(guitest::WaitUntil([&] { return m_link->opens == 1; }));
    m_link->Raise(1005);
    guitest::WaitUntil([] { return false; }, 100);
    m_release.set_value();
    ASSERT_TRUE(guitest::WaitUntil([&] { return !dlg->VideoOpening(); }));
    EXPECT_EQ(m_boxes.Texts(), std::vector<QString> {QStringLiteral("打开视频失败!")});
    EXPECT_FALSE(Area(dlg.get())->isVisible());
    EXPECT_EQ(Button(dlg.get(), 1014)->text(), QStringLiteral("显示视频"));
}

TEST_F(VideoSeam, WithoutAnAnswerTheAreaSaysAnotherClientHasTheCamera)
{
    auto dlg = Open();
    ASSERT_TRUE(dlg);
    QLabel* area = Area(dlg.get());
    const QString waiting = QStringLiteral("摄像头正被其他客户端使用,等待中…");
    Show(dlg.get());
    EXPECT_NE(area->text(), waiting) << "not at once: an answer normally comes within milliseconds";
    ASSERT_TRUE(guitest::WaitUntil([&] { return area->text() == waiting; }, 5000));
    m_link->Raise(1002); // the camera side took us on
    ASSERT_TRUE(guitest::WaitUntil([&] { return area->text() != waiting; }, 5000));

    // An answer within the wait: the text never shows.
    Button(dlg.get(), 1014)->click();
    ASSERT_FALSE(area->isVisible());
    Show(dlg.get());
    m_link->Raise(1002);
    guitest::WaitUntil([] { return false; }, 1500);
    EXPECT_NE(area->text(), waiting);
}

TEST_F(VideoSeam, TheWidenedWindowStaysOnItsScreen)
{
    auto dlg = Open();
    ASSERT_TRUE(dlg);
    const QRect avail = dlg->screen()->availableGeometry();
    if (dlg->WideWidth() > avail.width())
        GTEST_SKIP() << "this screen is narrower than the widened window";
    // The narrow window at the right edge of the screen.
    dlg->move(avail.right() - dlg->frameGeometry().width() + 1, avail.top());
    ASSERT_TRUE(guitest::WaitUntil([&] { return dlg->frameGeometry().right() == avail.right(); }, 2000));
    Show(dlg.get());
    ASSERT_EQ(dlg->width(), dlg->WideWidth());
    EXPECT_LE(dlg->frameGeometry().right(), avail.right()) << "the close box stays on the screen";
    EXPECT_GE(dlg->frameGeometry().left(), avail.left());
}

} // namespace
