// The sending half of a session: open the camera and the sound input, tell
// the peer the formats, then a collect thread and a send thread per medium.
#include "common/log/Log.h"
#include "lumacast/src/ErrorText.h"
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

constexpr uint32_t kCompressCode = FourCC("ffds");
// A sound block whose send keeps failing is tried again after this pause.
constexpr int kAudioRetryMs = 10;

WAVEFORMATEX CaptureFormat(int samplesPerSec)
{
    WAVEFORMATEX f;
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = 2;
    f.nSamplesPerSec = static_cast<uint32_t>(samplesPerSec);
    f.nAvgBytesPerSec = static_cast<uint32_t>(samplesPerSec) * 4;
    f.nBlockAlign = 4;
    f.wBitsPerSample = 16;
    f.cbSize = 0;
    return f;
}

MPEGLAYER3WAVEFORMAT CompressFormat()
{
    MPEGLAYER3WAVEFORMAT f;
    f.wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    f.wfx.nChannels = 2;
    f.wfx.nSamplesPerSec = 22050;
    f.wfx.nAvgBytesPerSec = 7000;
    f.wfx.nBlockAlign = 1;
    f.wfx.wBitsPerSample = 0;
    f.wfx.cbSize = 12;
    f.wID = 1;
    f.fdwFlags = 2;
    f.nBlockSize = 182;
    f.nFramesPerBlock = 1;
    f.nCodecDelay = 0;
    return f;
}

void LogWaveFormat(const char* label, const WAVEFORMATEX& f)
{
    const std::string format = platform::Utf8ToGbk(std::string(label) +
                                                   "wFormatTag = %d,nChannels = %d,nSamplesPerSec = %d,"
                                                   "nAvgBytesPerSec = %d,nBlockAlign = %d,wBitsPerSample = %d,"
                                                   "cbSize = %d.");
    ORV_LOG(LOG_INFO, format.c_str(),
            f.wFormatTag, f.nChannels, f.nSamplesPerSec, f.nAvgBytesPerSec, f.nBlockAlign, f.wBitsPerSample,
            f.cbSize);
}

void LogCompressFormat(const WaveFormatBlock& compressed)
{
    MPEGLAYER3WAVEFORMAT c;
    std::memcpy(&c, compressed.data(), std::min(compressed.size(), sizeof(c)));
    ORV_LOG(LOG_INFO,
            GBK("压缩格式:wFormatTag = %d,nChannels = %d,nSamplesPerSec = %d,nAvgBytesPerSec = %d,"
                "nBlockAlign = %d,wBitsPerSample = %d,cbSize = %d,wID = %d,fdwFlags = %d,nBlockSize = "
                "%d,nFramesPerBlock = %d,nCodecDelay = %d."),
            c.wfx.wFormatTag, c.wfx.nChannels, c.wfx.nSamplesPerSec, c.wfx.nAvgBytesPerSec,
            c.wfx.nBlockAlign, c.wfx.wBitsPerSample, c.wfx.cbSize, c.wID, c.fdwFlags, c.nBlockSize,
            c.nFramesPerBlock, c.nCodecDelay);
}

// Each format is sent as 18 bytes and its own extra bytes.
void FitWaveFormat(WaveFormatBlock& b)
{
    b.resize(kWaveFormatSize + WaveFormatOf(b).cbSize, 0);
}

} // namespace

// ---- video ---------------------------------------------------------------

BOOL CLumacast::OpenVideoDevice()
{
    ORV_LOG(LOG_INFO, "Start OpenVideoDevice.");
    SessionPtr s = CallerSession();
    Message param;
    int event = -1; // raised after the camera lock is released
    {
        std::lock_guard<std::mutex> camera(m_csCamera);
        if (!ClaimCameraLocked())
            return 0;
        param = OpenCameraLocked(s.get(), event);
    }
    if (event >= 0)
        FireCallBack(EVENT_DEVICE, event);
    if (param.empty())
        return 0;
    return SendVideoParamAndCollect(s, param);
}

bool CLumacast::ClaimCameraLocked()
{
    if (m_bVideoDeviceOpen && !SessionGone(m_nCameraSession)) {
        SetErrorText(platform::Utf8ToGbk("摄像头被占用"));
        ORV_LOG(LOG_ERROR, GBK("摄像头被占用."));
        return false;
    }
    if (m_bVideoDeviceOpen) {
        // Opened for a session that ended before it could close it (its
        // end closes only a camera that is still its own): it starts
        // afresh for this one, so that its first frame is a key frame.
        ORV_LOG(LOG_INFO, "Camera Of Ended Session Reopened.Session = %u",
                static_cast<unsigned>(m_nCameraSession));
        m_pPictavox->CloseVideoDevice();
        m_bVideoDeviceOpen = false;
    }
    return true;
}

Message CLumacast::OpenCameraLocked(CSession* s, int& event)
{
    auto fail = [&](int raise, const std::string& text) {
        event = raise;
        if (!text.empty())
            SetErrorText(text);
        return Message();
    };
    if (!m_pPictavox->InitAllParam()) {
        ORV_LOG(LOG_ERROR, "InitAllParam Failed.%s.", m_pPictavox->GetLastError().c_str());
        return fail(-1, "");
    }
    NameList names;
    if (!m_pPictavox->EnumDevices(names))
        ORV_LOG(LOG_ERROR, "EnumDevices Failed.%s", m_pPictavox->GetLastError().c_str());
    const int port = m_usVideoPort;
    if (names.empty()) {
        ORV_LOG(LOG_ERROR, "No Device.");
        return fail(0, "No Device.");
    }
    ORV_LOG(LOG_INFO, GBK("总共%d个视频设备,当前需要打开设备%d,m_nColorSpace=%d"),
            static_cast<int>(names.size()), port, m_nColorSpace.load());
    if (port >= static_cast<int>(names.size())) {
        ORV_LOG(LOG_ERROR, GBK("摄像头不存在"));
        return fail(0, platform::Utf8ToGbk("摄像头不存在"));
    }
    if (m_pPictavox->OpenDevice(port, m_hPreviewWnd, m_nColorSpace) < 0) {
        std::string text = m_pPictavox->GetLastError();
        ORV_LOG(LOG_ERROR, "OpenDevice Failed.%s", text.c_str());
        return fail(1, text);
    }
    if (!m_pPictavox->SetVideoSize(m_nVideoWidth, m_nVideoHeight))
        ORV_LOG(LOG_ERROR, "SetVideoSize Failed.%s", m_pPictavox->GetLastError().c_str());
    if (!m_pPictavox->InitCompressParam(0, nullptr, kCompressCode)) {
        std::string text = m_pPictavox->GetLastError();
        ORV_LOG(LOG_ERROR, "InitCompressParam Failed.%s", text.c_str());
        // A camera without its encoder is of no use: close it again.
        m_pPictavox->CloseVideoDevice();
        return fail(-1, text);
    }
    COMPVARS settings;
    BITMAPINFO format;
    m_pPictavox->GetCompressInfo(settings, format);
    Message param = MakeVideoParam(settings, format);
    m_bVideoDeviceOpen = true;
    m_nCameraSession = s ? s->Id() : 0;
    return param;
}

BOOL CLumacast::SendVideoParamAndCollect(const SessionPtr& s, const Message& param)
{
    ORV_LOG_HEX(LOG_INFO, "Video Param:", param.data(), static_cast<int>(param.size()));
    int r = Send(s.get(), param);
    if (r != TR_OK) {
        SetError(r);
        ORV_LOG(LOG_ERROR, GBK("发送视频压缩参数信息失败.ErrorCode = %d"), r);
        return 0; // the camera stays open
    }
    if (!s)
        return 0;
    if (s->CollectsVideo())
        return 1; // the session's collect thread resumes with the camera
    CSession* raw = s.get();
    if (!Spawn(raw, CSession::Thread::CollectVideo, [this, raw] { CollectVideoFrameThreadContent(raw); })) {
        const char* text = "Create Collect Video Frame Thread Failed.";
        SetErrorText(text);
        ORV_LOG_STR(LOG_ERROR, text);
        return 0;
    }
    s->SetCollectsVideo();
    SetError(0);
    ORV_LOG(LOG_INFO, "End OpenVideoDevice.");
    return 1;
}

void CLumacast::CollectVideoFrameThreadContent(CSession* s)
{
    ORV_LOG(LOG_INFO, "Start Collect Video Frame Thread.");
    if (!s->WaitPeerVideoReady(5000)) {
        ORV_LOG(LOG_INFO, "End Collect video Thread ");
        return;
    }
    if (!Spawn(s, CSession::Thread::SendVideo, [this, s] { SendVideoFrameThreadContent(s); })) {
        SetErrorText("create send Video Frame thread failed.");
        ORV_LOG(LOG_DEBUG, "create send Video Frame thread failed.");
        return;
    }
    while (s->Running()) {
        FRAME_ITEM item;
        // The camera object keeps the buffer it is handed for its next picture.
        item.data = s->VideoSendBuf().TakeSpareVideoFrame();
        item.data.clear();
        uint32_t started = 0;
        {
            std::unique_lock<std::mutex> camera(m_csCamera);
            if (!m_bVideoDeviceOpen) {
                // Closed (CloseVideo): look again every second until it is reopened.
                camera.unlock();
                s->WaitInterval(1000);
                continue;
            }
            started = GetTickCount();
            if (!m_pPictavox->GetOneFrame(item.data)) {
                camera.unlock();
                s->WaitInterval(100);
                continue;
            }
        }
        if (item.data.empty()) {
            ORV_LOG(LOG_ERROR, GBK("获取视频帧异常.pBuf = %x,lBufSize = %d,"), 0u, 0);
            continue;
        }
        item.ulFrameType = MSG_VIDEO_FRAME;
        item.ulTickCount = GetTickCount();
        s->VideoSendBuf().Push(std::move(item));
        ORV_LOG(LOG_DEBUG, GBK("Get One Video Frame.采集视频消耗时间=(%u)毫秒"), GetTickCount() - started);
        s->WaitInterval(m_usFrameInterval);
    }
    ORV_LOG(LOG_INFO, "End Collect video Thread ");
}

void CLumacast::SendVideoFrameThreadContent(CSession* s)
{
    ORV_LOG(LOG_INFO, "Start SendVideoFrameThreadContent.");
    s->OpenVideoSendGate();
    while (s->Running()) {
        s->VideoSendBuf().WaitFrame(1000);
        s->WaitVideoSendGate(1000);
        ORV_LOG(LOG_DEBUG, GBK("获取数据帧"));
        FRAME_ITEM item;
        if (!s->VideoSendBuf().TakeOldest(item))
            continue;
        const uint32_t started = GetTickCount();
        ByteBuffer out;
        int key = 0;
        {
            // The camera token covers compression too: no close or reopen meanwhile.
            std::lock_guard<std::mutex> camera(m_csCamera);
            if (!m_bVideoDeviceOpen)
                continue;
            if (!m_pPictavox->CompressFrame(item.data.data(), item.data.size(), out, key)) {
                ORV_LOG(LOG_ERROR, "CompressFrame Failed.%s", m_pPictavox->GetLastError().c_str());
                continue;
            }
        }
        ORV_LOG(LOG_DEBUG, GBK("视频压缩前:%u,压缩后:%u.视频压缩消耗时间=(%u)毫秒"),
                static_cast<unsigned>(item.data.size()), static_cast<unsigned>(out.size()), GetTickCount() - started);
        s->VideoSendBuf().KeepSpareVideoFrame(std::move(item.data));
        if (out.empty()) {
            ORV_LOG(LOG_ERROR, GBK("压缩视频失败.pCompressBuf = %x,lLen = %d."), 0u, 0);
            continue;
        }
        ORV_LOG(LOG_DEBUG, "VideoFrameSize = %d", static_cast<int>(out.size()));
        const Message m = MakeFrame(MSG_VIDEO_FRAME, item.ulTickCount, key != 0, out.data(), out.size());
        const uint32_t sendStart = GetTickCount();
        if (s->Socket() != INVALID_SOCKET) {
            int r = Send(s, m);
            if (r == TR_BROKEN)
                ORV_LOG(LOG_ERROR, "SendMsg Failed.Connect Break.ErrorCode = %d", r);
        }
        ORV_LOG(LOG_DEBUG, GBK("send one video frame,发送视频消耗时间=(%u)毫秒."), GetTickCount() - sendStart);
        s->WaitStop(10);
    }
    s->VideoSendBuf().Clear();
    ORV_LOG(LOG_INFO, "End SendVideoFrameThreadContent ");
}

// ---- sound ---------------------------------------------------------------

BOOL CLumacast::OpenAudioDevice()
{
    ORV_LOG(LOG_INFO, "Start OpenAudioDevice.");
    SessionPtr s = CallerSession();
    Message param;
    int event = -1;
    {
        std::lock_guard<std::mutex> sound(m_csSoundIn);
        if (!ClaimSoundInLocked())
            return 0;
        param = OpenSoundInLocked(s.get(), event);
    }
    if (event >= 0)
        FireCallBack(EVENT_DEVICE, event);
    if (param.empty())
        return 0;
    return SendAudioParamAndCollect(s, param);
}

bool CLumacast::ClaimSoundInLocked()
{
    CAudioTranslation& a = *m_pAudioTranslation;
    // As for the camera: sound input an ended session left open starts
    // afresh for this one.
    if (m_bAudioDeviceOpen && !SessionGone(m_nSoundSession)) {
        SetErrorText(platform::Utf8ToGbk("音频设备已经打开"));
        ORV_LOG(LOG_INFO, GBK("音频设备已经打开"));
        return false;
    }
    if (m_bAudioDeviceOpen) {
        ORV_LOG(LOG_INFO, "Sound Input Of Ended Session Reopened.Session = %u",
                static_cast<unsigned>(m_nSoundSession));
        a.Capture_StopCompressWaveStream();
        a.Capture_StopCaptureSound();
        m_bAudioDeviceOpen = false;
    }
    return true;
}

Message CLumacast::OpenSoundInLocked(CSession* s, int& event)
{
    CAudioTranslation& a = *m_pAudioTranslation;
    auto fail = [&](int raise, const std::string& text) {
        event = raise;
        if (!text.empty())
            SetErrorText(text);
        return Message();
    };
    a.Capture_InitAllParam();
    NameList names;
    a.Capture_GetSoundCaptureDevice(names);
    if (names.empty()) {
        ORV_LOG(LOG_ERROR, "NO Audio Device.");
        return fail(3, "NO Audio Device.");
    }
    const int port = m_usInputAudioDevicePort;
    ORV_LOG(LOG_INFO, GBK("总共%d个输入音频设备,打开音频设备:%d"), static_cast<int>(names.size()), port);
    if (!a.Capture_InitSoundCaptureDevice(port)) {
        std::string text = a.Capture_GetLastError();
        ORV_LOG(LOG_ERROR, "Capture_InitSoundCaptureDevice Failed.%s", text.c_str());
        return fail(4, text);
    }
    const WAVEFORMATEX capture = CaptureFormat(m_nSamplesPerSec);
    if (!a.Capture_StartCaptureSound(capture)) {
        std::string text = a.Capture_GetLastError();
        ORV_LOG(LOG_ERROR, "StartCaptureSound Failed.%s", text.c_str());
        return fail(-1, text);
    }
    // The PCM format goes in a zeroed 50-byte block, cbSize 32.
    WAVEFORMATEX pcm = capture;
    pcm.cbSize = 32;
    if (!a.Capture_SetPCMFormat(WAVE_FORMAT_MPEGLAYER3, BlockOf(pcm, 50)))
        ORV_LOG(LOG_ERROR, "Capture_SetPCMFormat Failed.Error = %s", a.Capture_GetLastError().c_str());
    if (!a.Capture_SetCompressFormat(WAVE_FORMAT_MPEGLAYER3, BlockOf(CompressFormat())))
        ORV_LOG(LOG_ERROR, "Capture_SetCompressFormat Failed.Error = %s", a.Capture_GetLastError().c_str());
    m_bAudioDeviceOpen = true;
    m_nSoundSession = s ? s->Id() : 0;
    return SoundInParamLocked();
}

Message CLumacast::SoundInParamLocked()
{
    CAudioTranslation& a = *m_pAudioTranslation;
    uint16_t tag = 0;
    WaveFormatBlock compressed, intermediate;
    WAVEFORMATEX recording;
    if (!a.Capture_GetCompressFormat(tag, compressed) || compressed.size() < kWaveFormatSize) {
        ORV_LOG(LOG_ERROR, "Capture_GetCompressFormat Failed.");
        return Message();
    }
    if (!a.Capture_GetPCMFormat(intermediate) || intermediate.size() < kWaveFormatSize) {
        ORV_LOG(LOG_ERROR, "Capture_GetPCMFormat Failed.");
        return Message();
    }
    LogCompressFormat(compressed);
    LogWaveFormat("中间层格式:", WaveFormatOf(intermediate));
    a.Capture_GetSoundCaptureFormat(recording);
    LogWaveFormat("录音数据格式:", recording);
    FitWaveFormat(compressed);
    FitWaveFormat(intermediate);
    WaveFormatBlock rec = BlockOf(recording);
    FitWaveFormat(rec);
    return MakeAudioParam(tag, compressed, intermediate, rec);
}

BOOL CLumacast::SendAudioParamAndCollect(const SessionPtr& s, const Message& param)
{
    int r = Send(s.get(), param);
    if (r != TR_OK) {
        SetError(r);
        ORV_LOG(LOG_ERROR, GBK("发送音频压缩参数信息失败.ErrorCode = %d"), r);
        std::lock_guard<std::mutex> sound(m_csSoundIn);
        m_pAudioTranslation->Capture_StopCompressWaveStream();
        m_pAudioTranslation->Capture_StopCaptureSound();
        m_bAudioDeviceOpen = false;
        return 0;
    }
    CSession* raw = s.get();
    if (raw == nullptr)
        return 0;
    if (raw->ThreadRunning(CSession::Thread::CollectAudio))
        return 1;
    if (!Spawn(raw, CSession::Thread::CollectAudio, [this, raw] { CollectAudioFrameThreadContent(raw); })) {
        SetErrorText("Create Collect Audio Frame Thread Failed!");
        ORV_LOG(LOG_ERROR, "Create Collect Audio Frame Thread Failed.");
        return 0;
    }
    SetError(0);
    return 1;
}

void CLumacast::CollectAudioFrameThreadContent(CSession* s)
{
    ORV_LOG(LOG_INFO, "Start Collect Audio Frame Thread.");
    CAudioTranslation& a = *m_pAudioTranslation;
    auto stopCapture = [&] {
        std::lock_guard<std::mutex> sound(m_csSoundIn);
        a.Capture_StopCaptureSound();
    };
    if (!s->WaitPeerAudioReady(5000)) {
        stopCapture();
        ORV_LOG(LOG_ERROR, "End Collect Audio  Thread ");
        return;
    }
    if (!Spawn(s, CSession::Thread::SendAudio, [this, s] { SendAudioFrameThreadContent(s); })) {
        SetErrorText("create send audio Frame thread failed.");
        ORV_LOG(LOG_ERROR, "create send audio Frame thread failed.");
        return;
    }
    {
        std::lock_guard<std::mutex> sound(m_csSoundIn);
        if (!a.Capture_StartCompressWaveStream()) {
            std::string text = a.Capture_GetLastError();
            SetErrorText(text);
            ORV_LOG(LOG_ERROR, "StartCompressWaveStream Failed.%s.", text.c_str());
            a.Capture_StopCaptureSound();
            return;
        }
    }
    while (s->Running()) {
        const uint32_t started = GetTickCount();
        FRAME_ITEM item;
        int ok;
        {
            std::lock_guard<std::mutex> sound(m_csSoundIn);
            ok = a.Capture_GetSoundCaptureData(item.data);
        }
        if (!ok) {
            ORV_LOG(LOG_ERROR, "GetSoundCaptureData Failed.%s", a.Capture_GetLastError().c_str());
            s->WaitStop(10);
            continue;
        }
        if (item.data.empty()) {
            ORV_LOG(LOG_ERROR, GBK("获取音频帧异常.pSoundData = %x,dwSoundDataLen = %u"), 0u, 0u);
            s->WaitStop(10);
            continue;
        }
        item.ulFrameType = MSG_AUDIO_FRAME;
        item.ulTickCount = GetTickCount();
        s->AudioSendBuf().Push(std::move(item));
        ORV_LOG(LOG_DEBUG, GBK("Get One Audio Frame.采集音频消耗时间=(%u)毫秒"), GetTickCount() - started);
        s->WaitStop(10);
    }
    stopCapture();
    ORV_LOG(LOG_INFO, "End Collect Audio  Thread ");
}

void CLumacast::SendAudioFrameThreadContent(CSession* s)
{
    ORV_LOG(LOG_INFO, "Start SendAudioFrameThreadContent.");
    CAudioTranslation& a = *m_pAudioTranslation;
    while (s->Running()) {
        ORV_LOG(LOG_DEBUG, "Get one Audio Frame");
        s->AudioSendBuf().WaitFrame(-1);
        FRAME_ITEM item;
        if (!s->AudioSendBuf().TakeOldest(item))
            continue;
        const uint32_t started = GetTickCount();
        ByteBuffer out;
        int ok;
        {
            std::lock_guard<std::mutex> sound(m_csSoundIn);
            ok = a.Capture_CompressWaveStream(item.data.data(), item.data.size(), out);
        }
        if (!ok) {
            ORV_LOG(LOG_ERROR, "CompressWaveStream Failed.%s", a.Capture_GetLastError().c_str());
            continue;
        }
        if (out.empty()) {
            ORV_LOG(LOG_ERROR, GBK("压缩音频失败.pCompressBuf = %x,lCompressFrameSize = %d."), 0u, 0);
            continue;
        }
        ORV_LOG(LOG_DEBUG, GBK("音频压缩前大小:%d,压缩后大小:%d,音频压缩消耗时间=(%u)毫秒."),
                static_cast<int>(item.data.size()), static_cast<int>(out.size()), GetTickCount() - started);
        const Message m = MakeFrame(MSG_AUDIO_FRAME, item.ulTickCount, false, out.data(), out.size());
        const uint32_t sendStart = GetTickCount();
        while (s->Running() && s->Socket() != INVALID_SOCKET) {
            int r = Send(s, m);
            if (r == TR_OK)
                break;
            if (r == TR_BROKEN) {
                ORV_LOG(LOG_ERROR, "SendMsg Failed.Connect Break.ErrorCode = %d", r);
                break;
            }
            ORV_LOG(LOG_ERROR, "SendMsg Failed.ErrorCode = %d", r);
            // A peer that keeps refusing must not cost a whole core.
            s->WaitStop(kAudioRetryMs);
        }
        ORV_LOG(LOG_DEBUG, GBK("send one audio frame,发送音频消耗时间=(%u)毫秒."), GetTickCount() - sendStart);
        s->WaitStop(10);
    }
    s->AudioSendBuf().Clear();
    {
        std::lock_guard<std::mutex> sound(m_csSoundIn);
        a.Capture_StopCompressWaveStream();
    }
    ORV_LOG(LOG_INFO, "End Send video and Audio Thread ");
}

} // namespace lumacast
