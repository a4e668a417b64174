// The engine's setters and the codec calls it forwards for the exported
// interface: each logs its value and stores it for the next use.
#include "common/log/Log.h"
#include "lumacast/src/ErrorText.h"
#include "lumacast/src/Lumacast.h"

namespace lumacast {

using orv::LOG_ERROR;
using orv::LOG_INFO;

// ---- setters -------------------------------------------------------------

int CLumacast::SetAudioSamplesPerSec(int nIndex)
{
    ORV_LOG(LOG_INFO, "SetAudioSamplesPerSec:nIndex = %d.", nIndex);
    m_nSamplesPerSec = nIndex == 1 ? 22050 : 44100;
    return 1;
}

int CLumacast::SetColorSpace(int nColor)
{
    ORV_LOG(LOG_INFO, "SetColorSpace:nColor = %d.", nColor);
    m_nColorSpace = nColor;
    return 1;
}

int CLumacast::SetFrameBufferSize(unsigned short size)
{
    ORV_LOG(LOG_INFO, "SetFrameBufferSize:usFrameBufferSize = %d.", size);
    m_usFrameBufferSize = size;
    return 1;
}

int CLumacast::SetInAndOutAudioDevicePort(unsigned short in, unsigned short out)
{
    ORV_LOG(LOG_INFO, "SetInAndOutAudioDevicePort:usInputAudioDevicePort = %d,usOutputAudioDevicePort = %d.", in,
            out);
    m_usInputAudioDevicePort = in;
    m_usOutputAudioDevicePort = out;
    return 1;
}

int CLumacast::SetMaxDiffTime(unsigned short value)
{
    ORV_LOG(LOG_INFO, "SetMaxDiffTime:usMaxDiffTime = %d.", value);
    m_usMaxDiffTime = value;
    return 1;
}

int CLumacast::SetVideoAutoConnectMode(int bAutoConnect)
{
    ORV_LOG(LOG_INFO, "SetVideoAutoConnectMode:bAutoConnect = %d.", bAutoConnect);
    m_pTcpTransfer->SetAutoConnectMode(bAutoConnect);
    return 1;
}

BOOL CLumacast::SetVideoFrameRate(unsigned short rate)
{
    ORV_LOG(LOG_INFO, "Video Frame Rate:%d.", rate);
    // 0 would divide by zero and above 200 the interval would wrap.
    if (rate < 1 || rate > 200) {
        ORV_LOG(LOG_ERROR, "Video Frame Rate Refused:%d.", rate);
        SetError(TR_BAD_ARGUMENT);
        return 0;
    }
    m_usFrameInterval = static_cast<unsigned short>(1000 / rate - 5);
    SetError(0);
    return 1;
}

int CLumacast::SetVideoPort(unsigned short port)
{
    ORV_LOG(LOG_INFO, "SetVideoPort:usVideoPort = %d.", port);
    m_usVideoPort = port;
    return 1;
}

int CLumacast::SetVideoSize(int width, int height)
{
    ORV_LOG(LOG_INFO, "SetVideoSize:nWidth = %d,nHeight = %d.", width, height);
    m_nVideoWidth = width;
    m_nVideoHeight = height;
    return 1;
}

int CLumacast::SetMainWnd(HWND hWnd)
{
    std::lock_guard<std::mutex> lock(m_csSoundOut);
    m_pAudioTranslation->SetMainWnd(hWnd);
    return 1;
}

void CLumacast::SetCodecLogType(int type)
{
    {
        std::lock_guard<std::mutex> camera(m_csCamera);
        m_pPictavox->SetWriteLogType(type);
    }
    std::lock_guard<std::mutex> sound(m_csSoundIn);
    m_pAudioTranslation->SetWriteLogType(type);
}

BOOL CLumacast::CodecCall(std::mutex& lock, const std::function<int()>& call,
                          const std::function<std::string()>& errorText)
{
    std::lock_guard<std::mutex> guard(lock);
    BOOL ok = call() ? 1 : 0;
    SetErrorText(ok ? GetErrorText(0) : errorText());
    return ok;
}

BOOL CLumacast::SetVideoBrightness(int value, int automatic)
{
    ORV_LOG(LOG_INFO, "SetVideoBrightness:nValue = %d.", value);
    return CodecCall(
        m_csCamera, [&] { return m_pPictavox->SetVideoBrightness(value, automatic); },
        [&] { return m_pPictavox->GetLastError(); });
}

BOOL CLumacast::GetVideoBrightness(int& value, int& automatic)
{
    return CodecCall(
        m_csCamera, [&] { return m_pPictavox->GetVideoBrightness(value, automatic); },
        [&] { return m_pPictavox->GetLastError(); });
}

BOOL CLumacast::SetSystemInputVolume(int volume)
{
    ORV_LOG(LOG_INFO, "SetSystemInputVolume:nVolume = %d.", volume);
    return CodecCall(
        m_csSoundIn, [&] { return m_pAudioTranslation->Capture_SetSystemVolume(volume); },
        [&] { return m_pAudioTranslation->Capture_GetLastError(); });
}

BOOL CLumacast::GetSystemInputVolume(int& volume)
{
    return CodecCall(
        m_csSoundIn, [&] { return m_pAudioTranslation->Capture_GetSystemVolume(volume); },
        [&] { return m_pAudioTranslation->Capture_GetLastError(); });
}

BOOL CLumacast::SetSystemOutputVolume(int volume)
{
    ORV_LOG(LOG_INFO, "SetSystemOutputVolume:nVolume = %d.", volume);
    return CodecCall(
        m_csSoundOut, [&] { return m_pAudioTranslation->Sound_SetSystemVolume(volume); },
        [&] { return m_pAudioTranslation->Sound_GetLastError(); });
}

BOOL CLumacast::GetSystemOutputVolume(int& volume)
{
    return CodecCall(
        m_csSoundOut, [&] { return m_pAudioTranslation->Sound_GetSystemVolume(volume); },
        [&] { return m_pAudioTranslation->Sound_GetLastError(); });
}

} // namespace lumacast
