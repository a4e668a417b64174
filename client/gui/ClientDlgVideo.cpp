// The main window's video panel: show and close, the connect on a thread of
// its own, the session's end from either side, the waiting text, and the
// widened window kept on its screen.
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScreen>

#include "client/gui/ClientDlg.h"
#include "client/gui/MessageBoxes.h"
#include "lumacast/CommunicateInterface.h"

namespace orv::client {

namespace {

const char kAreaText[] = "视频显示区域";
const char kWaitingText[] = "摄像头正被其他客户端使用,等待中…";

} // namespace

void CClientDlg::SetVideoShown(bool shown)
{
    // The window follows its layout: wide with the area, narrow without.
    m_stVideo->setVisible(shown);
    layout()->activate();
    if (shown)
        KeepOnScreen();
}

void CClientDlg::KeepOnScreen()
{
    // Widening grows the window to the right: a window near the screen's
    // right edge moves left until its close box is on the screen again.
    const QScreen* screen = this->screen();
    if (screen == nullptr)
        return;
    const QRect avail = screen->availableGeometry();
    const QRect frame = frameGeometry();
    int x = frame.x();
    int y = frame.y();
    if (frame.right() > avail.right())
        x = std::max(avail.left(), x - (frame.right() - avail.right()));
    if (frame.bottom() > avail.bottom())
        y = std::max(avail.top(), y - (frame.bottom() - avail.bottom()));
    if (x != frame.x() || y != frame.y())
        move(pos() + QPoint(x - frame.x(), y - frame.y()));
}

void CClientDlg::ResetVideoArea()
{
    m_timerVideoWait.stop();
    m_stVideo->clear();
    m_stVideo->setText(QString::fromUtf8(kAreaText));
}

void CClientDlg::ShowVideoClosed()
{
    m_btnVideo->setText(QStringLiteral("显示视频"));
    m_bShowVideo = false;
    // No picture of an ended session stays for the next show.
    ResetVideoArea();
    SetVideoShown(false);
}

bool CClientDlg::CutVideo()
{
    if (!m_video->Cut()) {
        ShowMessage(this, BoxKind::Warning, QStringLiteral("关闭视频失败!"));
        return false;
    }
    ShowVideoClosed();
    return true;
}

void CClientDlg::OnVideo()
{
    if (m_bVideoOpening)
        return;
    if (m_bShowVideo) {
        // Hidden meanwhile, so a second press cannot start a second operation.
        m_focusVideo.Leave(this, [this] { m_btnVideo->hide(); });
        CutVideo();
        m_btnVideo->show();
        m_focusVideo.Return();
        return;
    }
    // The connect may take the library's whole connect time against a host
    // that does not answer: it runs off the window's thread, the button
    // disabled meanwhile.
    m_focusVideo.Leave(this, [this] { m_btnVideo->setEnabled(false); });
    m_bVideoOpening = true;
    m_bVideoEnded = false;
    m_bVideoAnswered = false;
    ResetVideoArea();
    // Events come on the library's threads; the window handles them on its own.
    auto handler = [this](int event, int data) {
        QMetaObject::invokeMethod(this, [this, event, data] { OnVideoEvent(event, data); }, Qt::QueuedConnection);
        return 1;
    };
    m_videoOpener = std::thread([this, ip = m_szServerIp, port = m_nBasePort, handler] {
        const bool ok = m_video->Open(ip, port, handler);
        QMetaObject::invokeMethod(this, [this, ok] { OnVideoOpened(ok); }, Qt::QueuedConnection);
    });
}

void CClientDlg::OnVideoOpened(bool ok)
{
    if (m_videoOpener.joinable())
        m_videoOpener.join();
    m_bVideoOpening = false;
    m_btnVideo->setEnabled(true);
    m_focusVideo.Return();
    if (m_bClosing) {
        m_video->Disconnect();
        return;
    }
    // A session that ended before the connect returned never showed anything.
    if (!ok || m_bVideoEnded) {
        m_video->Disconnect();
        ShowMessage(this, BoxKind::Warning, QStringLiteral("打开视频失败!"));
        return;
    }
    m_btnVideo->setText(QStringLiteral("关闭视频"));
    m_bShowVideo = true;
    SetVideoShown(true);
    // The camera side serves one viewer at a time: no answer soon means
    // another client has it.
    if (!m_bVideoAnswered)
        m_timerVideoWait.start();
}

void CClientDlg::OnVideoWaiting()
{
    if (m_bShowVideo && !m_bVideoAnswered)
        m_stVideo->setText(QString::fromUtf8(kWaitingText));
}

bool CClientDlg::CloseVideoForLogout()
{
    if (!m_bShowVideo)
        return true;
    m_focusVideo.Leave(this, [this] { m_btnVideo->hide(); });
    const bool closed = CutVideo();
    m_btnVideo->show();
    m_focusVideo.Return();
    return closed;
}

void CClientDlg::OnVideoEvent(int event, int /*data*/)
{
    if (event == lumacast::EVENT_VIDEO_RESPOND) {
        m_bVideoAnswered = true;
        if (m_stVideo->text() == QString::fromUtf8(kWaitingText))
            ResetVideoArea();
        m_timerVideoWait.stop();
    } else if (event == lumacast::EVENT_SESSION_END) {
        // Idempotent: the library raises it twice when the server hangs up.
        if (m_bVideoOpening)
            m_bVideoEnded = true;
        else if (m_bShowVideo)
            ShowVideoClosed();
    }
}

} // namespace orv::client
