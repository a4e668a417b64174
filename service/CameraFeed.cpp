// The cabinet camera as a live feed for the operators' clients: the video
// library's server on a port of its own, the camera opened when a client
// asks for video. Sessions, frames and codecs are the library's.
#include "common/log/Log.h"
#include "platform/CodePage.h"
#include "service/WatchService.h"

namespace orv {

namespace {

constexpr int kCaptureWidth = 320;
constexpr int kCaptureHeight = 240;

} // namespace

BOOL CWatchService::StartCameraFeed()
{
    const CameraFeedSettings& camera = m_settings.camera;
    m_VideoComm.SetLogLevel(camera.nLogLevel);
    m_VideoComm.SetVideoFrameRate(static_cast<unsigned short>(camera.FrameRate()));
    m_VideoComm.SetShowVideoHwnd(nullptr, nullptr);
    m_VideoComm.SetVideoPort(static_cast<unsigned short>(camera.nVideoPort));
    m_VideoComm.RegisterCallBack(&CWatchService::VideoCallBack);
    // Checked before the search began, so the library takes it.
    m_VideoComm.SetListenAddress(camera.strListenAddress.c_str());

    const int basePort = camera.nBasePort;
    ORV_LOG(LOG_DEBUG, platform::GBK("视频传输端口:%d"), basePort);
    // Port 0 is the system's choice on Linux: the feed runs, but no client
    // knows where; the operator is told why no picture comes.
    if (basePort == 0)
        ORV_LOG_STR(LOG_ERROR, "BaseParam BasePort is not set: no client can reach the camera feed");
    if (!m_VideoComm.StartServer(static_cast<unsigned short>(basePort))) {
        ORV_LOG_STR(LOG_DEBUG, "m_VideoComm.StartServer Failed");
        return FALSE;
    }
    return TRUE;
}

void CWatchService::VideoCallBack(int nEvent, void* /*pData*/)
{
    // A video request: the picture goes out at the fixed size, without sound.
    if (nEvent != lumacast::EVENT_VIDEO_REQUEST)
        return;
    CWatchService* self = Instance();
    if (self == nullptr)
        return;
    self->m_VideoComm.SetVideoSize(kCaptureWidth, kCaptureHeight);
    self->m_VideoComm.OpenDevice(true, false);
}

} // namespace orv
