// The receiving half of a session: set up the decoder or the sound output
// from the peer's parameters, answer them, and decode, draw and play the
// frames the receive threads take from the transport.
#include "common/log/Log.h"
#include "lumacast/src/Lumacast.h"
#include "lumacast/src/SessionMessages.h"
#include "platform/CodePage.h"
#include "platform/Tick.h"

namespace lumacast {

using orv::LOG_DEBUG;
using orv::LOG_ERROR;
using orv::LOG_INFO;
using platform::GBK;
using platform::GetTickCount;

namespace {

// Once the picture flows, a camera side that sends nothing for this long is
// taken for dead: at the slowest frame rate (1 a second) ten frames missing.
constexpr int kPeerSilenceMs = 10000;

} // namespace

void CLumacast::OnVideoParam(CSession* s, const unsigned char* msg, unsigned long length)
{
    s->SetVideoDecodeReady(false);
    ORV_LOG_HEX(LOG_DEBUG, "Video Param:", msg, static_cast<int>(length));
    if (length >= kVideoParamSize) {
        COMPVARS settings;
        BITMAPINFO format;
        std::memcpy(&settings, msg + 8, kCompVarsSize);
        std::memcpy(&format, msg + 72, kBitmapInfoSize);
        // A set-up never overlaps the decoding of a frame on the same object.
        std::lock_guard<std::mutex> lock(m_csVideoShow);
        if (!m_pVideoShow->InitAllParam())
            ORV_LOG(LOG_ERROR, "InitAllParam Failed.%s.", m_pVideoShow->GetLastError().c_str());
        if (m_pVideoShow->InitDecompressParam(settings, format))
            s->SetVideoDecodeReady(true);
        else
            ORV_LOG(LOG_ERROR, "InitDecompressParam Failed.%s", m_pVideoShow->GetLastError().c_str());
    } else {
        ORV_LOG(LOG_ERROR, "Video Param Too Short.Len = %d", static_cast<int>(length));
    }
    if (!s->ThreadRunning(CSession::Thread::RecvVideo))
        Spawn(s, CSession::Thread::RecvVideo, [this, s] {
            ORV_LOG(LOG_INFO, "Start RecvVideoFrameThread");
            RecvMsgLoop(s, QUEUE_VIDEO);
            ORV_LOG(LOG_INFO, "End RecvVideoFrameThread");
        });
    if (s->VideoDecodeReady())
        m_pTcpTransfer->SetIdleLimit(s->Socket(), kPeerSilenceMs);
    Send(s, MakeParamAck(MSG_VIDEO_PARAM_ACK, s->VideoDecodeReady() ? 1 : 0));
    FireCallBack(EVENT_VIDEO_READY, 0);
}

void CLumacast::OnAudioParam(CSession* s, const unsigned char* msg, unsigned long length)
{
    s->SetAudioPlayReady(true);
    WaveFormatBlock formats[3];
    CAudioTranslation& a = *m_pAudioTranslation;
    {
        std::lock_guard<std::mutex> lock(m_csSoundOut);
        NameList names;
        const int port = m_usOutputAudioDevicePort;
        if (!ParseAudioParam(msg, length, formats)) {
            ORV_LOG(LOG_ERROR, "Audio Param Error.Len = %d", static_cast<int>(length));
            s->SetAudioPlayReady(false);
        } else if (a.Sound_GetSoundDevice(names), names.empty()) {
            ORV_LOG(LOG_ERROR, GBK("未找到输出音频设备."));
            ORV_LOG_STR(LOG_ERROR, a.Sound_GetLastError());
            s->SetAudioPlayReady(false);
        } else {
            ORV_LOG(LOG_INFO, GBK("总共%d个输出音频设备,打开输出音频设备：%d"), static_cast<int>(names.size()), port);
            if (!a.Sound_InitSoundDevice(port)) {
                ORV_LOG(LOG_ERROR, GBK("初始化输出音频设备失败."));
                ORV_LOG_STR(LOG_ERROR, a.Sound_GetLastError());
                s->SetAudioPlayReady(false);
            }
        }
        if (s->AudioPlayReady()) {
            MPEGLAYER3WAVEFORMAT c;
            std::memcpy(&c, formats[0].data(), std::min(formats[0].size(), sizeof(c)));
            ORV_LOG(LOG_INFO,
                    GBK("解压缩格式:wFormatTag = %d,nChannels = %d,nSamplesPerSec = %d,nAvgBytesPerSec = %d,"
                        "nBlockAlign = %d,wBitsPerSample = %d,cbSize = %d,wID = %d,fdwFlags = %d,nBlockSize = %d,"
                        "nFramesPerBlock = %d,nCodecDelay = %d."),
                    c.wfx.wFormatTag, c.wfx.nChannels, c.wfx.nSamplesPerSec, c.wfx.nAvgBytesPerSec, c.wfx.nBlockAlign,
                    c.wfx.wBitsPerSample, c.wfx.cbSize, c.wID, c.fdwFlags, c.nBlockSize, c.nFramesPerBlock,
                    c.nCodecDelay);
            const char* labels[] = {"中间层格式:", "播放音频格式:"};
            for (int i = 1; i < 3; ++i) {
                const WAVEFORMATEX f = WaveFormatOf(formats[i]);
                const std::string format = platform::Utf8ToGbk(
                    std::string(labels[i - 1]) +
                    "wFormatTag = %d,nChannels = %d,nSamplesPerSec = %d,nAvgBytesPerSec = %d,nBlockAlign = %d,"
                    "wBitsPerSample = %d,cbSize = %d.");
                ORV_LOG(LOG_INFO, format.c_str(), f.wFormatTag, f.nChannels, f.nSamplesPerSec, f.nAvgBytesPerSec,
                        f.nBlockAlign, f.wBitsPerSample, f.cbSize);
            }
            if (!a.Sound_SetDeompressFormat(WAVE_FORMAT_MPEGLAYER3, formats[0], formats[1])) {
                ORV_LOG(LOG_ERROR, "Sound_SetDeompressFormat Failed.%s", a.Sound_GetLastError().c_str());
                s->SetAudioPlayReady(false);
            } else if (!a.Sound_StartDecompressWaveStream()) {
                ORV_LOG(LOG_ERROR, "Sound_StartDecompressWaveStream Failed.%s", a.Sound_GetLastError().c_str());
                s->SetAudioPlayReady(false);
            }
        }
    }
    if (s->AudioPlayReady() && !s->ThreadRunning(CSession::Thread::RecvAudio))
        Spawn(s, CSession::Thread::RecvAudio, [this, s] {
            ORV_LOG(LOG_INFO, "Start RecvAudioFrameThread");
            RecvMsgLoop(s, QUEUE_AUDIO);
            {
                std::lock_guard<std::mutex> lock(m_csSoundOut);
                m_pAudioTranslation->Sound_StopDecompressWaveStream();
            }
            ORV_LOG(LOG_INFO, "End RecvAudioFrameThread");
        });
    Send(s, MakeParamAck(MSG_AUDIO_PARAM_ACK, s->AudioPlayReady() ? 1 : 0));
    ORV_LOG_HEX(LOG_DEBUG, "Recv Audio Compress Param:", msg, static_cast<int>(length));
}

int CLumacast::OnVideoFrame(CSession* s, const unsigned char* msg, unsigned long length)
{
    if (!s->VideoDecodeReady() || length < kFrameHeadSize)
        return 0;
    const unsigned long n = length - kFrameHeadSize;
    ORV_LOG(LOG_DEBUG, GBK("视频帧解压缩前长度:nLen = %d"), static_cast<int>(n));
    std::lock_guard<std::mutex> lock(m_csVideoShow);
    const uint32_t started = GetTickCount();
    if (!m_pVideoShow->DecompressFrame(msg + kFrameHeadSize, n, msg[12])) {
        ORV_LOG(LOG_ERROR, "DecompressFrame Failed.%s", m_pVideoShow->GetLastError().c_str());
        return 0;
    }
    ORV_LOG(LOG_DEBUG, GBK("视频解压消耗时间 = (%u)毫秒."), GetTickCount() - started);
    // Drawing runs host code: a stop does not wait for this thread meanwhile.
    CWorker* self = CWorker::Current();
    if (self != nullptr)
        self->SetInCallback(true);
    int shown = m_pVideoShow->ShowDecompressedFrame(m_hShowWnd);
    if (self != nullptr)
        self->SetInCallback(false);
    if (!shown) {
        ORV_LOG(LOG_ERROR, "ShowDecompressedFrame Failed.%s", m_pVideoShow->GetLastError().c_str());
        return 0;
    }
    return 1;
}

int CLumacast::OnAudioFrame(CSession* s, const unsigned char* msg, unsigned long length)
{
    if (!s->AudioPlayReady() || length < kFrameHeadSize)
        return 0;
    const unsigned long n = length - kFrameHeadSize;
    ORV_LOG(LOG_DEBUG, GBK("音频解压缩前长度:%d"), static_cast<int>(n));
    CAudioTranslation& a = *m_pAudioTranslation;
    std::lock_guard<std::mutex> lock(m_csSoundOut);
    const uint32_t started = GetTickCount();
    ByteBuffer out;
    if (!a.Sound_DecompressWaveStream(msg + kFrameHeadSize, n, out)) {
        ORV_LOG(LOG_ERROR, "Sound_DecompressWaveStream Failed.%s", a.Sound_GetLastError().c_str());
        return 0;
    }
    if (out.empty()) {
        ORV_LOG(LOG_ERROR, GBK("解压音频异常,pBuf = %x,dwBufLen = %u."), 0u, 0u);
        return 0;
    }
    ORV_LOG(LOG_DEBUG, GBK("解压音频消耗时间=(%u)毫秒."), GetTickCount() - started);
    ORV_LOG(LOG_DEBUG, GBK("播放音频,dwBufLen = %d."), static_cast<int>(out.size()));
    if (!a.Sound_PlayWaveStream(out.data(), out.size())) {
        ORV_LOG(LOG_ERROR, "Sound_PlayWaveStream Failed.%s", a.Sound_GetLastError().c_str());
        return 0;
    }
    return 1;
}

} // namespace lumacast
