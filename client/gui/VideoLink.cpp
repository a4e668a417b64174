#include "client/gui/VideoLink.h"

#include <QImage>
#include <QLabel>
#include <QMetaObject>
#include <QPixmap>
#include <QPointer>

#include <atomic>
#include <mutex>

#include "lumacast/CommunicateInterface.h"

namespace orv::client {

namespace {

// The video library behind the main window: its picture drawn into the
// area, scaled with its aspect kept on the area's black.
class CLumacastVideoLink : public CVideoLink, public IVideoSurface {
public:
    CLumacastVideoLink() = default;
    ~CLumacastVideoLink() override
    {
        Disconnect();
        CLumacastVideoLink* self = this;
        s_current.compare_exchange_strong(self, nullptr);
    }

    void Configure(QWidget* area, int logLevel) override
    {
        m_area = qobject_cast<QLabel*>(area);
        m_comm.SetShowVideoHwnd(this, nullptr);
        m_comm.SetLogLevel(logLevel);
        m_comm.SetVideoAutoConnectMode(0);
    }

    bool Open(const std::string& serverIp, int basePort, EventHandler handler) override
    {
        {
            std::lock_guard<std::mutex> lock(m_csHandler);
            m_handler = std::move(handler);
        }
        // The library's callback carries no context: it reaches the one
        // link of the window through this pointer.
        s_current = this;
        m_comm.RegisterCallBack(&CLumacastVideoLink::CallBack);
        ++m_nSession;
        m_bShowing = true;
        return m_comm.ConnectToServer(serverIp.c_str(), static_cast<unsigned short>(basePort)) == 1 &&
               m_comm.VideoRequest() == 1;
    }

    bool Cut() override
    {
        if (m_comm.CutVideo() != 1)
            return false;
        StopShowing();
        return true;
    }

    void Disconnect() override
    {
        m_comm.DisConnectServer();
        std::lock_guard<std::mutex> lock(m_csHandler);
        m_handler = nullptr;
        StopShowing();
    }

    // A decoded frame, on a library thread: drawn on the window's thread.
    void DrawFrame(int width, int height, const unsigned char* rgb, size_t length) override
    {
        if (!m_bShowing || m_area.isNull() || width <= 0 || height <= 0 ||
            length < static_cast<size_t>(width) * static_cast<size_t>(height) * 3)
            return;
        QImage frame = QImage(rgb, width, height, width * 3, QImage::Format_RGB888).copy();
        QPointer<QLabel> area = m_area;
        const unsigned session = m_nSession;
        QMetaObject::invokeMethod(
            area.data(),
            [this, area, frame, session] {
                // A frame of an ended session is never drawn, not even into the next one.
                if (area.isNull() || !m_bShowing || session != m_nSession)
                    return;
                area->setPixmap(
                    QPixmap::fromImage(frame.scaled(area->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
            },
            Qt::QueuedConnection);
    }

private:
    static void CallBack(int nEvent, void* pData)
    {
        CLumacastVideoLink* link = s_current;
        if (link == nullptr)
            return;
        EventHandler handler;
        {
            std::lock_guard<std::mutex> lock(link->m_csHandler);
            handler = link->m_handler;
        }
        // The session's end, from either side: no frame drawn after it.
        if (nEvent == lumacast::EVENT_SESSION_END)
            link->m_bShowing = false;
        // The library hands small integers in the pointer.
        if (handler)
            handler(nEvent, static_cast<int>(reinterpret_cast<intptr_t>(pData)));
    }

    // The next show starts from an empty area, not from the last picture.
    void StopShowing()
    {
        m_bShowing = false;
        if (!m_area.isNull())
            m_area->setText(QStringLiteral("视频显示区域"));
    }

    static inline std::atomic<CLumacastVideoLink*> s_current{nullptr};

    CCommunicateInterface m_comm;
    QPointer<QLabel> m_area;
    std::atomic<bool> m_bShowing{false};
    std::atomic<unsigned> m_nSession{0}; // counts the shows; a frame carries the one it belongs to
    std::mutex m_csHandler;
    EventHandler m_handler;
};

} // namespace

std::unique_ptr<CVideoLink> MakeVideoLink()
{
    return std::make_unique<CLumacastVideoLink>();
}

} // namespace orv::client
