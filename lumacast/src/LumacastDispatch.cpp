// The dispatcher of a session's messages: what each type does on either side.
#include "common/log/Log.h"
#include "lumacast/src/Lumacast.h"
#include "lumacast/src/SessionMessages.h"

namespace lumacast {

using orv::LOG_DEBUG;
using orv::LOG_ERROR;

int CLumacast::ExcuteMsg(CSession* s, unsigned char* msg, unsigned long length)
{
    if (msg == nullptr || length < kMsgHeadSize)
        return 0;
    const uint32_t type = GetBe32(msg + 4);
    ORV_LOG(LOG_DEBUG, "Start ExcuteMsg.BufLen = %d,hSocket = %d,uType=%d.", static_cast<int>(length),
            static_cast<int>(s->Socket()), static_cast<int>(type));
    switch (type) {
    case MSG_VIDEO_REQUEST:
        // Every request is answered at once, with 0.
        RespondtVideoRequest(0, s->Socket());
        FireCallBack(EVENT_VIDEO_REQUEST, 0);
        ORV_LOG_HEX(LOG_DEBUG, "Recv Video Request:", msg, static_cast<int>(length));
        return 1;
    case MSG_VIDEO_RESPOND:
        if (length < 12)
            return 0;
        FireCallBack(EVENT_VIDEO_RESPOND, static_cast<int>(GetBe32(msg + 8)));
        ORV_LOG_HEX(LOG_DEBUG, "Recv Video Request Return:", msg, static_cast<int>(length));
        return 1;
    case MSG_VIDEO_FRAME:
        return OnVideoFrame(s, msg, length);
    case MSG_AUDIO_FRAME:
        return OnAudioFrame(s, msg, length);
    case MSG_CUT_VIDEO:
        s->Stop();
        m_pTcpTransfer->CloseConnection(s->Socket());
        FireCallBack(EVENT_SESSION_END, 0);
        ORV_LOG_HEX(LOG_DEBUG, "Recv Video Request:", msg, static_cast<int>(length));
        return 1;
    case MSG_VIDEO_PARAM:
        // The camera side shows nothing: no viewer chooses a decoder for it to run.
        if (s->IsServer()) {
            ORV_LOG(LOG_ERROR, "Video Param From Viewer Ignored.Len = %d", static_cast<int>(length));
            return 1;
        }
        OnVideoParam(s, msg, length);
        return 1;
    case MSG_AUDIO_PARAM:
        OnAudioParam(s, msg, length);
        return 1;
    case MSG_VIDEO_PARAM_ACK:
        if (length < 12)
            return 0;
        s->SetPeerVideoReady(GetLe32(msg + 8));
        FireCallBack(EVENT_DEVICE, 2);
        return 1;
    case MSG_AUDIO_PARAM_ACK:
        if (length < 12)
            return 0;
        s->SetPeerAudioReady(GetLe32(msg + 8));
        FireCallBack(EVENT_DEVICE, 5);
        return 1;
    case MSG_CLOSE_VIDEO:
        // No frames are to come now: a quiet camera side is no longer a dead one.
        m_pTcpTransfer->SetIdleLimit(s->Socket(), 0);
        FireCallBack(EVENT_CAMERA_CLOSED, 0);
        return 1;
    default:
        return 1;
    }
}

} // namespace lumacast
