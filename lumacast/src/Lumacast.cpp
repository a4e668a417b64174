#include "lumacast/src/Lumacast.h"

#include "common/log/Log.h"
#include "lumacast/src/ErrorText.h"
#include "lumacast/src/ModuleLog.h"
#include "lumacast/src/SessionMessages.h"
#include "platform/CodePage.h"

#include <cstdint>

namespace lumacast {

using orv::LOG_DEBUG;
using orv::LOG_ERROR;
using orv::LOG_INFO;

namespace {

// How long a stop from a host thread waits for a session's threads; each
// of them ends within milliseconds once woken, unless it is in the callback.
constexpr int kStopWaitMs = 2000;
// The engine whose thread is running, for the threads of every engine.
thread_local const CLumacast* t_pEngine = nullptr;

struct EngineMark {
    explicit EngineMark(const CLumacast* e) { t_pEngine = e; }
    ~EngineMark() { t_pEngine = nullptr; }
};

} // namespace

// ---- session object ------------------------------------------------------

CWorker* CSession::Workers(int i)
{
    CWorker* all[kWorkers] = {&m_hCollectVideoThread, &m_hCollectAudioThread, &m_hSendVideoThread,
                              &m_hSendAudioThread,    &m_hRecvVideoThread,    &m_hRecvAudioThread,
                              &m_hRecvCommonMsgThread};
    return all[i];
}

void CSession::Stop()
{
    m_bSession = false;
    for (platform::CEvent* e : {&m_hStopEvent, &m_hIntervalEvent, &m_hPeerVideoReadyEvent, &m_hPeerAudioReadyEvent,
                                &m_hVideoFrameEvent, &m_hAudioFrameEvent, &m_hVideoRecvGate, &m_hVideoSendGate})
        e->Set();
}

bool CSession::Start(CWorker& worker, std::function<void()> body)
{
    std::lock_guard<std::mutex> lock(m_csStart);
    if (!m_bSession)
        return false;
    return worker.Start(std::move(body));
}

void CSession::ClearSendFrameBuf()
{
    {
        std::lock_guard<std::mutex> lock(m_csVideoSendBuf);
        m_lstVideoSendBuf.clear();
    }
    std::lock_guard<std::mutex> lock(m_csAudioSendBuf);
    m_lstAudioSendBuf.clear();
}

// ---- construction --------------------------------------------------------

CLumacast::CLumacast(CodecSet codecs)
    : m_pTcpTransfer(std::make_unique<CTcpTransfer>()),
      m_pPictavox(std::move(codecs.camera)),
      m_pVideoShow(std::move(codecs.display)),
      m_pAudioTranslation(std::move(codecs.sound))
{
    const std::string dir = ModuleLogDir();
    m_pPictavox->SetLogFilePath(dir);
    m_pPictavox->SetDebugFileName("Debug.log", 0);
    m_pPictavox->SetErrorFileName("Error.log", 0);
    m_pAudioTranslation->SetLogFilePath(dir);
    m_pAudioTranslation->SetDebugFileName("Debug.log", 0);
    m_pAudioTranslation->SetErrorFileName("Error.log", 0);
    orv::Log().SetLogDir(dir);
    // Sessions send packages of up to 1 MiB; the size stays across every Init.
    m_pTcpTransfer->SetPackageMaxSize(1048576);
    m_pTcpTransfer->SetTimeOut(2, 0);
}

CLumacast::~CLumacast()
{
    ORV_LOG(LOG_INFO, "Start ~CLumacast()");
    m_pfnCallBack = nullptr;
    ORV_LOG(LOG_INFO, "Start WaitForMultiThread()");
    // Closing every connection first ends the transport's threads and wakes
    // every session loop at once.
    m_pTcpTransfer->DisConnectServer();
    StopSessions(kStopWaitMs);
    std::list<SessionPtr> all;
    {
        std::lock_guard<std::mutex> lock(m_csSessions);
        all.swap(m_lstSessions);
        m_pCurrent.reset();
    }
    for (const SessionPtr& s : all)
        for (int i = 0; i < CSession::kWorkers; ++i)
            s->Workers(i)->Join();
    ORV_LOG(LOG_INFO, "End WaitForMultiThread()");
    ORV_LOG(LOG_INFO, "Start ClearSendFrameBuf()");
    for (const SessionPtr& s : all)
        s->ClearSendFrameBuf();
    ORV_LOG(LOG_INFO, "End ClearSendFrameBuf()");
    ORV_LOG(LOG_INFO, "Start delete m_pTcpTransfer");
    m_pTcpTransfer.reset();
    ORV_LOG(LOG_INFO, "End delete m_pTcpTransfer");
    ORV_LOG(LOG_INFO, "Start delete m_pPictavox");
    if (m_bVideoDeviceOpen)
        m_pPictavox->CloseVideoDevice();
    m_pPictavox.reset();
    ORV_LOG(LOG_INFO, "End Delete m_pPictavox");
    ORV_LOG(LOG_INFO, "Start delete m_pVideoShow");
    m_pVideoShow.reset();
    ORV_LOG(LOG_INFO, "End Delete m_pVideoShow");
    ORV_LOG(LOG_INFO, "Start delete m_pAudioTranslation");
    m_pAudioTranslation.reset();
    ORV_LOG(LOG_INFO, "End delete m_pAudioTranslation");
    ORV_LOG(LOG_INFO, "End ~CLumacast()");
}

// ---- helpers -------------------------------------------------------------

void CLumacast::SetErrorText(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_csLastError);
    m_strLastError = text;
}

void CLumacast::SetError(int code)
{
    SetErrorText(GetErrorText(code));
}

std::string CLumacast::GetLastErrorString()
{
    std::lock_guard<std::mutex> lock(m_csLastError);
    return m_strLastError;
}

bool CLumacast::OnLibraryThread() const
{
    return t_pEngine == this;
}

SOCKET CLumacast::SessionSocket(CSession* s) const
{
    return s != nullptr ? s->hSocket : INVALID_SOCKET;
}

int CLumacast::Send(CSession* s, const Message& m)
{
    // Outside a session a server has no connection to send to (code 1).
    if (s == nullptr && m_pTcpTransfer->GetMode() == MODE_SERVER)
        return m_pTcpTransfer->SendMsg(m.data(), static_cast<unsigned long>(m.size()), INVALID_SOCKET);
    return m_pTcpTransfer->SendMsg(m.data(), static_cast<unsigned long>(m.size()), SessionSocket(s));
}

void CLumacast::FireCallBack(int event, int data)
{
    CallBack cb = m_pfnCallBack.load();
    if (cb == nullptr)
        return;
    // No lock of ours is held here; a stop waits for nobody who is in here.
    CWorker* self = CWorker::Current();
    if (self != nullptr)
        self->SetInCallback(true);
    cb(event, reinterpret_cast<void*>(static_cast<intptr_t>(data)));
    if (self != nullptr)
        self->SetInCallback(false);
}

bool CLumacast::Spawn(CSession* s, CWorker& worker, std::function<void()> body)
{
    return s->Start(worker, [this, body = std::move(body)] {
        EngineMark mark(this);
        body();
    });
}

SessionPtr CLumacast::Current()
{
    std::lock_guard<std::mutex> lock(m_csSessions);
    return m_pCurrent;
}

bool CLumacast::SessionRunning()
{
    SessionPtr s = Current();
    return s && s->m_bSession;
}

int CLumacast::LiveThreads()
{
    std::lock_guard<std::mutex> lock(m_csSessions);
    int n = 0;
    for (const SessionPtr& s : m_lstSessions)
        for (int i = 0; i < CSession::kWorkers; ++i)
            n += s->Workers(i)->Running() ? 1 : 0;
    return n;
}

SessionPtr CLumacast::NewSession(bool server, SOCKET socket)
{
    ReapSessions();
    auto s = std::make_shared<CSession>();
    s->bServer = server;
    s->hSocket = socket;
    std::lock_guard<std::mutex> lock(m_csSessions);
    s->id = m_nNextSession++;
    m_lstSessions.push_back(s);
    m_pCurrent = s;
    return s;
}

void CLumacast::StopSessions(int waitMs)
{
    std::vector<SessionPtr> all;
    {
        std::lock_guard<std::mutex> lock(m_csSessions);
        all.assign(m_lstSessions.begin(), m_lstSessions.end());
    }
    // Closing a session's connection wakes its threads that wait for messages.
    for (const SessionPtr& s : all) {
        s->Stop();
        m_pTcpTransfer->CloseConnection(s->hSocket);
    }
    // From inside the callback (a library thread) nothing is waited for:
    // the threads end on their own and are joined later.
    if (waitMs > 0 && !OnLibraryThread()) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        for (const SessionPtr& s : all)
            for (int i = 0; i < CSession::kWorkers; ++i) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until -
                                                                                   std::chrono::steady_clock::now());
                s->Workers(i)->WaitEnd(static_cast<int>(std::max<long>(0, left.count())));
            }
    }
    ReapSessions();
}

void CLumacast::ReapSessions()
{
    std::lock_guard<std::mutex> lock(m_csSessions);
    for (auto it = m_lstSessions.begin(); it != m_lstSessions.end();) {
        CSession& s = **it;
        bool done = false;
        {
            std::lock_guard<std::mutex> start(s.m_csStart);
            if (!s.m_bSession) {
                done = true;
                for (int i = 0; i < CSession::kWorkers && done; ++i)
                    done = !s.Workers(i)->Running() && !s.Workers(i)->IsSelf();
                if (done)
                    for (int i = 0; i < CSession::kWorkers; ++i)
                        s.Workers(i)->Join();
            }
        }
        if (done && *it != m_pCurrent)
            it = m_lstSessions.erase(it);
        else
            ++it;
    }
}

// ---- server --------------------------------------------------------------

BOOL CLumacast::StartServer(unsigned short usBindport)
{
    ORV_LOG(LOG_INFO, "Start StartServer,usBindport = %d", usBindport);
    int r = m_pTcpTransfer->Init(1, 0);
    SetError(r);
    if (r != TR_OK) {
        ORV_LOG(LOG_ERROR, "Init Failed.ErrorCode = %d", r);
        return 0;
    }
    r = m_pTcpTransfer->StartServer(usBindport, [this](SOCKET s) { SerRecvDataContent(s); });
    SetError(r);
    if (r != TR_OK) {
        ORV_LOG(LOG_ERROR, "StartServer Failed.ErrorCode = %d", r);
        return 0;
    }
    ORV_LOG(LOG_INFO, "End StartServer.");
    return 1;
}

void CLumacast::SerRecvDataContent(SOCKET socket)
{
    ORV_LOG(LOG_INFO, "Start SerRecvDataContent.hSocket = %d", static_cast<int>(socket));
    // Whatever is left of the previous session stops first.
    StopSessions(kStopWaitMs);
    SessionPtr s = NewSession(true, socket);
    CSession* raw = s.get();
    if (!Spawn(raw, raw->m_hRecvCommonMsgThread, [this, raw] { RecvCommonMsgThread(raw); })) {
        const char* text = "Create Server Recv Common Msg Thread Failed.";
        SetErrorText(text);
        ORV_LOG_STR(LOG_ERROR, text);
        s->Stop();
        SOCKET dead = socket;
        m_pTcpTransfer->CloseConnect(&dead);
    }
    ORV_LOG(LOG_INFO, "End SerRecvDataContent.");
}

void CLumacast::DisServerAllConnect()
{
    SessionPtr s = Current();
    CSession* raw = s && s->bServer ? s.get() : nullptr;
    SOCKET socket = SessionSocket(raw);
    int r = m_pTcpTransfer->SendMsg(MakeCutVideo().data(), 12, socket);
    SetError(r);
    if (r != TR_OK)
        ORV_LOG(LOG_ERROR, "Send Cut Video Msg Failed.ErrorCode = %d.", r);
    if (socket != INVALID_SOCKET)
        m_pTcpTransfer->CloseConnect(&socket);
}

BOOL CLumacast::StopServer()
{
    ORV_LOG(LOG_INFO, "Start StopServer.");
    // Forgotten first: the end of the session it causes is no news to the host.
    m_pfnCallBack = nullptr;
    if (m_pTcpTransfer->GetMode() == MODE_SERVER)
        DisServerAllConnect();
    int r = m_pTcpTransfer->StopServer();
    SetError(r);
    StopSessions(kStopWaitMs);
    ORV_LOG(LOG_INFO, "End StopServer.");
    return 1;
}

// ---- client --------------------------------------------------------------

BOOL CLumacast::ConnectToServer(const char* Ip, unsigned short Port)
{
    ORV_LOG(LOG_INFO, "Start ConnectToServer.Ip = %s,Port = %d", Ip ? Ip : "(null)", Port);
    if (SessionRunning())
        return 1;
    if (Ip == nullptr) {
        SetError(TR_BAD_ARGUMENT);
        return 0;
    }
    StopSessions(kStopWaitMs);
    int r = m_pTcpTransfer->Init(1, 0);
    if (r != TR_OK) {
        SetError(r);
        ORV_LOG(LOG_ERROR, "Init Failed.ErrorCode = %d", r);
        return 0;
    }
    r = m_pTcpTransfer->ConnectToServer(Ip, Port, 0);
    SetError(r);
    // Why the connect failed follows the code's text: "系统错误! connection refused".
    const std::string why = m_pTcpTransfer->LastConnectFailure();
    if (r != TR_OK && !why.empty())
        SetErrorText(GetErrorText(r) + " " + why);
    if (r != TR_OK) {
        ORV_LOG(LOG_ERROR, "ConnectToServer Failed.ErrorCode = %d", r);
        return 0;
    }
    SessionPtr s = NewSession(false, m_pTcpTransfer->ClientSocket());
    CSession* raw = s.get();
    if (!Spawn(raw, raw->m_hRecvCommonMsgThread, [this, raw] { RecvCommonMsgThread(raw); })) {
        const char* text = "Create Client Recv Common Msg Thread Failed.";
        SetErrorText(text);
        ORV_LOG_STR(LOG_ERROR, text);
        return 0;
    }
    ORV_LOG(LOG_INFO, "End ConnectToServer.");
    return 1;
}

BOOL CLumacast::DisConnectServer()
{
    ORV_LOG(LOG_INFO, "Start DisConnectServer.");
    m_pfnCallBack = nullptr;
    m_pTcpTransfer->DisConnectServer();
    StopSessions(kStopWaitMs);
    ORV_LOG(LOG_INFO, "End DisConnectServer.");
    return 1;
}

BOOL CLumacast::VideoRequest()
{
    ORV_LOG(LOG_INFO, "Start VideoRequest.");
    SessionPtr s = Current();
    const Message m = MakeHeadOnly(MSG_VIDEO_REQUEST);
    int r = Send(s.get(), m);
    SetError(r);
    if (r != TR_OK) {
        ORV_LOG(LOG_ERROR, "Send Video Reques Msg Failed.ErrorCode = %d", r);
        return 0;
    }
    ORV_LOG_HEX(LOG_DEBUG, "Video Request:", m.data(), static_cast<int>(m.size()));
    ORV_LOG(LOG_INFO, "End VideoRequest.");
    return 1;
}

BOOL CLumacast::RespondtVideoRequest(unsigned int bRespond, SOCKET connection)
{
    ORV_LOG(LOG_INFO, "Start RespondtVideoRequest.bRespond = %d", bRespond);
    const Message m = MakeVideoRespond(bRespond);
    int r = m_pTcpTransfer->SendMsg(m.data(), static_cast<unsigned long>(m.size()), connection);
    SetError(r);
    if (r != TR_OK) {
        ORV_LOG(LOG_ERROR, "Send Respond Msg Failed.ErrorCode = %d", r);
        return 0;
    }
    return 1;
}

BOOL CLumacast::CutVideo()
{
    ORV_LOG(LOG_INFO, "Start CutVideo.");
    SessionPtr s = Current();
    const bool client = m_pTcpTransfer->GetMode() == MODE_CLIENT;
    if (client)
        m_pTcpTransfer->ClearConnectFlag();
    CSession* target = s && (client || s->bServer) ? s.get() : nullptr;
    int r = Send(target, MakeCutVideo());
    SetError(r);
    if (r != TR_OK) {
        ORV_LOG(LOG_ERROR, "Send Cut Video Msg Failed.ErrorCode = %d.", r);
        return 0;
    }
    if (s)
        s->Stop();
    if (client) {
        m_pTcpTransfer->DisConnectServer();
    } else if (s) {
        SOCKET socket = s->hSocket;
        m_pTcpTransfer->CloseConnect(&socket);
    }
    StopSessions(kStopWaitMs);
    ORV_LOG(LOG_INFO, "End CutVideo.");
    return 1;
}

BOOL CLumacast::CloseVideo()
{
    ORV_LOG(LOG_DEBUG, "Start CloseVideo");
    // A grab or a compression holds the camera for a few milliseconds at most.
    std::unique_lock<std::mutex> camera(m_csCamera);
    if (m_bVideoDeviceOpen) {
        if (!m_pPictavox->CloseVideoDevice()) {
            std::string text = m_pPictavox->GetLastError();
            ORV_LOG(LOG_ERROR, "CloseVideoDevice Failed.%s", text.c_str());
            SetErrorText(text);
            return 0;
        }
        ORV_LOG(LOG_INFO, "CloseVideoDevice Success.");
        m_bVideoDeviceOpen = false;
        camera.unlock();
        SessionPtr s = Current();
        int r = Send(s.get(), MakeHeadOnly(MSG_CLOSE_VIDEO));
        SetError(r);
        if (r != TR_OK)
            ORV_LOG(LOG_ERROR, "Send CloseVideo Msg Failed.ErrorCode = %d.", r);
    }
    ORV_LOG(LOG_DEBUG, "Start CloseVideo");
    return 1;
}

BOOL CLumacast::CapturePhoto(const char* lpszPhotoSavePath)
{
    ORV_LOG(LOG_INFO, "Start CapturePhoto.lpszPhotoSavePath = %s.", lpszPhotoSavePath ? lpszPhotoSavePath : "");
    std::lock_guard<std::mutex> camera(m_csCamera);
    if (!m_bVideoDeviceOpen) {
        ORV_LOG(LOG_ERROR, "No Open Video Device.");
        SetErrorText(platform::Utf8ToGbk("没有打开视频设备."));
        return 0;
    }
    BOOL ok = m_pPictavox->GrabOneFrame(lpszPhotoSavePath) ? 1 : 0;
    SetErrorText(ok ? GetErrorText(0) : m_pPictavox->GetLastError());
    ORV_LOG(LOG_INFO, "End CapturePhoto.");
    return ok;
}

int CLumacast::SetShowVideoHwnd(HWND hShow, HWND hPreview)
{
    ORV_LOG(LOG_INFO, "Start SetShowVideoHwnd.hWnd = %d", hShow != nullptr ? 1 : 0);
    m_hShowWnd = hShow;
    m_hPreviewWnd = hPreview;
    SetError(0);
    ORV_LOG(LOG_INFO, "End SetShowVideoHwnd.");
    return 1;
}

// ---- the session's common thread -----------------------------------------

void CLumacast::RecvCommonMsgThread(CSession* s)
{
    ORV_LOG(LOG_INFO, "Start RecvCommonMsgThread");
    RecvMsgLoop(s, QUEUE_COMMON);
    FireCallBack(EVENT_SESSION_END, 0);
    EndOfSession(s);
    ORV_LOG(LOG_INFO, "End RecvCommonMsgThread");
}

void CLumacast::EndOfSession(CSession* s)
{
    s->Stop();
    // The pipeline threads are woken by Stop and end at once.
    for (int i = 0; i < CSession::kWorkers - 1; ++i)
        if (s->Workers(i)->WaitEnd(5000))
            s->Workers(i)->Join();
    {
        std::lock_guard<std::mutex> camera(m_csCamera);
        if (m_bVideoDeviceOpen && m_nCameraSession == s->id) {
            ORV_LOG(LOG_INFO, "Start CloseVideoDevice.");
            if (m_pPictavox->CloseVideoDevice()) {
                ORV_LOG(LOG_INFO, "CloseVideoDevice Success.");
            } else {
                std::string text = m_pPictavox->GetLastError();
                ORV_LOG(LOG_ERROR, "CloseVideoDevice Failed.%s", text.c_str());
            }
            m_bVideoDeviceOpen = false;
        }
    }
    {
        std::lock_guard<std::mutex> sound(m_csSoundIn);
        if (m_bAudioDeviceOpen && m_nSoundSession == s->id) {
            m_pAudioTranslation->Capture_StopCaptureSound();
            m_bAudioDeviceOpen = false;
        }
    }
    s->ClearSendFrameBuf();
    // The server's listener takes the next client once this connection is closed.
    SOCKET socket = s->hSocket;
    m_pTcpTransfer->CloseConnection(socket);
}

void CLumacast::RecvMsgLoop(CSession* s, int queue)
{
    s->m_hVideoRecvGate.Set();
    while (s->m_bSession) {
        if (queue == QUEUE_VIDEO)
            s->m_hVideoRecvGate.Wait(-1);
        if (!s->m_bSession)
            break;
        int error = TR_OK;
        NetMsgPtr msg = m_pTcpTransfer->RecvMsg(queue, &error, s->hSocket);
        if (msg) {
            ExcuteMsg(s, msg->GetBuf(), msg->GetLen());
            CTcpTransfer::FreeMsg(msg);
            continue;
        }
        if (error == TR_BROKEN)
            break;
        if (error != TR_QUEUE_EMPTY) {
            ORV_LOG(LOG_ERROR, "Recv Error.ErrorCode = %d.", error);
            // Not a tight loop on a lasting error.
            s->m_hStopEvent.Wait(10);
        }
    }
    s->Stop();
}

int CLumacast::ExcuteMsg(CSession* s, unsigned char* msg, unsigned long length)
{
    if (msg == nullptr || length < kMsgHeadSize)
        return 0;
    const uint32_t type = GetBe32(msg + 4);
    ORV_LOG(LOG_DEBUG, "Start ExcuteMsg.BufLen = %d,hSocket = %d,uType=%d.", static_cast<int>(length),
            static_cast<int>(s->hSocket), static_cast<int>(type));
    switch (type) {
    case MSG_VIDEO_REQUEST:
        // Every request is answered at once, with 0.
        RespondtVideoRequest(0, s->hSocket);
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
        m_pTcpTransfer->CloseConnection(s->hSocket);
        FireCallBack(EVENT_SESSION_END, 0);
        ORV_LOG_HEX(LOG_DEBUG, "Recv Video Request:", msg, static_cast<int>(length));
        return 1;
    case MSG_VIDEO_PARAM:
        // The camera side shows nothing: no viewer chooses a decoder for it to run.
        if (s->bServer) {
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
        s->m_bPeerVideoReady = GetLe32(msg + 8);
        s->m_hPeerVideoReadyEvent.Set();
        FireCallBack(EVENT_DEVICE, 2);
        return 1;
    case MSG_AUDIO_PARAM_ACK:
        if (length < 12)
            return 0;
        s->m_bPeerAudioReady = GetLe32(msg + 8);
        s->m_hPeerAudioReadyEvent.Set();
        FireCallBack(EVENT_DEVICE, 5);
        return 1;
    case MSG_CLOSE_VIDEO:
        // No frames are to come now: a quiet camera side is no longer a dead one.
        m_pTcpTransfer->SetIdleLimit(s->hSocket, 0);
        FireCallBack(EVENT_CAMERA_CLOSED, 0);
        return 1;
    default:
        return 1;
    }
}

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
