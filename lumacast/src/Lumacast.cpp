/*
 * Runs the engine behind the exported class: one transport, camera, display and sound object, used
 * by a list of sessions. An accepted client or ConnectToServer creates a session and starts its
 * common thread, which handles messages until the session stops or the connection breaks, then
 * reports the end and closes the devices that session opened. Stopping marks sessions stopped,
 * closes their connections to wake them, waits for a limited time and joins what has finished.
 * m_csSessions guards the list and the current session, m_csCamera and m_csSoundIn the devices.
 */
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
// The engine and the session whose thread is running, for the threads of every engine.
thread_local const CLumacast* t_pEngine = nullptr;
// Compared with the sessions in the list, not followed, so a stale value can do no more than fail
// to match.
thread_local const CSession* t_pSession = nullptr;

// Marks the running thread for the length of a scope, so the marks are cleared however the
// thread's body ends.
struct EngineMark {
    EngineMark(const CLumacast* e, const CSession* s)
    {
        t_pEngine = e;
        t_pSession = s;
    }
    ~EngineMark()
    {
        t_pEngine = nullptr;
        t_pSession = nullptr;
    }
};

} // namespace

// ---- construction --------------------------------------------------------

CLumacast::CLumacast(CodecSet codecs)
    : m_pTcpTransfer(std::make_unique<CTcpTransfer>()),
      m_pPictavox(std::move(codecs.camera)),
      m_pVideoShow(std::move(codecs.display)),
      m_pAudioTranslation(std::move(codecs.sound))
{
    // The camera and sound objects are used right here, so a CodecSet must bring both. They write
    // their logs to the same folder as the module.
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
    // Cleared first, so that sessions ending during the shutdown find no callback to call.
    m_pfnCallBack = nullptr;
    ORV_LOG(LOG_INFO, "Start WaitForMultiThread()");
    // Closing every connection first ends the transport's threads and wakes
    // every session loop at once.
    m_pTcpTransfer->DisConnectServer();
    StopSessions(kStopWaitMs);
    // The list is emptied under the lock but joined outside it: a thread that still needs
    // m_csSessions to finish could otherwise never be joined. Unlike StopSessions, JoinAll is
    // given no time limit.
    std::list<SessionPtr> all;
    {
        std::lock_guard<std::mutex> lock(m_csSessions);
        all.swap(m_lstSessions);
        m_pCurrent.reset();
    }
    for (const SessionPtr& s : all)
        s->JoinAll();
    ORV_LOG(LOG_INFO, "End WaitForMultiThread()");
    ORV_LOG(LOG_INFO, "Start ClearSendFrameBuf()");
    for (const SessionPtr& s : all)
        s->ClearSendFrameBuf();
    ORV_LOG(LOG_INFO, "End ClearSendFrameBuf()");
    ORV_LOG(LOG_INFO, "Start delete m_pTcpTransfer");
    // From here on no session thread is left, so the shared objects can go, and m_bVideoDeviceOpen
    // is read without m_csCamera.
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

// Also called with TR_OK, so a success replaces the text of an earlier failure.
void CLumacast::SetError(int code)
{
    SetErrorText(GetErrorText(code));
}

// There is one text for all threads: a library thread may replace it between a host's failed call
// and this one.
std::string CLumacast::GetLastErrorString()
{
    std::lock_guard<std::mutex> lock(m_csLastError);
    return m_strLastError;
}

bool CLumacast::OnLibraryThread() const
{
    // Holds for threads started by Spawn. The transport's own thread that delivers a new client
    // isn't marked, so a stop made there does wait.
    return t_pEngine == this;
}

SOCKET CLumacast::SessionSocket(CSession* s) const
{
    return s != nullptr ? s->Socket() : INVALID_SOCKET;
}

// Gives a transport result code, TR_OK for success, not a BOOL; callers pass it to SetError.
int CLumacast::Send(CSession* s, const Message& m)
{
    // Outside a session a server has no connection to send to (code 1).
    if (s == nullptr && m_pTcpTransfer->GetMode() == MODE_SERVER)
        return m_pTcpTransfer->SendMsg(m.data(), static_cast<unsigned long>(m.size()), INVALID_SOCKET);
    return m_pTcpTransfer->SendMsg(m.data(), static_cast<unsigned long>(m.size()), SessionSocket(s));
}

void CLumacast::FireCallBack(int event, int data)
{
    // Loaded once, so a stop that clears the pointer between the test and the call can't make this
    // call null. An event already past this point may still reach the host after the clearing.
    CallBack cb = m_pfnCallBack.load();
    if (cb == nullptr)
        return;
    // No lock of ours is held here; a stop waits for nobody who is in here.
    CWorker* self = CWorker::Current();
    // The flag lets a stop on another thread tell that this worker is inside host code and pass
    // over it; without it a host waiting for its own callback would hang.
    if (self != nullptr)
        self->SetInCallback(true);
    cb(event, reinterpret_cast<void*>(static_cast<intptr_t>(data)));
    if (self != nullptr)
        self->SetInCallback(false);
}

bool CLumacast::Spawn(CSession* s, CSession::Thread thread, std::function<void()> body)
{
    // The thread gets a bare session pointer. It stays valid because the list keeps the session
    // until ReapSessions has joined its threads.
    return s->Start(thread, [this, s, body = std::move(body)] {
        EngineMark mark(this, s);
        body();
    });
}

// Hands out a shared pointer, so the session survives in the caller's hands even if it is reaped
// meanwhile.
SessionPtr CLumacast::Current()
{
    std::lock_guard<std::mutex> lock(m_csSessions);
    return m_pCurrent;
}

// A library thread gets the session it works for, not the newest one: if session 1 is still in its
// callback when session 2 becomes current, a call from there still means session 1. Host threads
// get the current session.
SessionPtr CLumacast::CallerSession()
{
    std::lock_guard<std::mutex> lock(m_csSessions);
    if (OnLibraryThread() && t_pSession != nullptr)
        for (const SessionPtr& s : m_lstSessions)
            if (s.get() == t_pSession)
                return s;
    return m_pCurrent;
}

bool CLumacast::SessionGone(uint64_t id)
{
    // 0: opened outside a session, by the host itself.
    if (id == 0)
        return false;
    std::lock_guard<std::mutex> lock(m_csSessions);
    // A session that is no longer in the list has ended and been reaped, so it counts as gone.
    for (const SessionPtr& s : m_lstSessions)
        if (s->Id() == id)
            return !s->Running();
    return true;
}

bool CLumacast::SessionRunning()
{
    SessionPtr s = Current();
    return s && s->Running();
}

int CLumacast::LiveThreads()
{
    std::lock_guard<std::mutex> lock(m_csSessions);
    int n = 0;
    for (const SessionPtr& s : m_lstSessions)
        n += s->LiveThreads();
    return n;
}

SessionPtr CLumacast::NewSession(bool server, SOCKET socket)
{
    // Takes m_csSessions itself, and the mutex isn't recursive, so this has to come before the
    // lock below.
    ReapSessions();
    std::lock_guard<std::mutex> lock(m_csSessions);
    auto s = std::make_shared<CSession>(m_nNextSession++, server, socket);
    m_lstSessions.push_back(s);
    // The previous current session can be erased by the next ReapSessions from now on.
    m_pCurrent = s;
    return s;
}

void CLumacast::StopSessions(int waitMs)
{
    // Works on a copy, because the threads being stopped may need m_csSessions on their way out.
    std::vector<SessionPtr> all;
    {
        std::lock_guard<std::mutex> lock(m_csSessions);
        all.assign(m_lstSessions.begin(), m_lstSessions.end());
    }
    // Closing a session's connection wakes its threads that wait for messages.
    for (const SessionPtr& s : all) {
        // Stop goes before the close, so that a thread woken by the close already finds Running
        // false and leaves its loop.
        s->Stop();
        m_pTcpTransfer->CloseConnection(s->Socket());
    }
    // From inside the callback (a library thread) nothing is waited for:
    // the threads end on their own and are joined later.
    if (waitMs > 0 && !OnLibraryThread()) {
        // One deadline for all sessions: with 2000 ms and three slow sessions the wait is 2
        // seconds in total, not 6.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        for (const SessionPtr& s : all)
            s->WaitThreadsEnd(until);
    }
    // Sessions whose threads are still busy stay in the list for a later call.
    ReapSessions();
}

void CLumacast::ReapSessions()
{
    std::lock_guard<std::mutex> lock(m_csSessions);
    for (auto it = m_lstSessions.begin(); it != m_lstSessions.end();) {
        const bool done = (*it)->JoinIfDone();
        // The current session is joined too but kept in the list, so Current and CallerSession
        // still find it after its end.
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
    // Called by the transport with a client's socket. The lambda holds a bare this, which is why
    // the destructor shuts the transport down before anything else goes.
    r = m_pTcpTransfer->StartServer(usBindport, [this](SOCKET s) { SerRecvDataContent(s); });
    SetError(r);
    if (r != TR_OK) {
        ORV_LOG(LOG_ERROR, "StartServer Failed.ErrorCode = %d", r);
        return 0;
    }
    ORV_LOG(LOG_INFO, "End StartServer.");
    return 1;
}

// Keeps the server to one session at a time: the old one is stopped before the new one becomes
// current.
void CLumacast::SerRecvDataContent(SOCKET socket)
{
    ORV_LOG(LOG_INFO, "Start SerRecvDataContent.hSocket = %d", static_cast<int>(socket));
    // Whatever is left of the previous session stops first.
    StopSessions(kStopWaitMs);
    SessionPtr s = NewSession(true, socket);
    CSession* raw = s.get();
    if (!Spawn(raw, CSession::Thread::RecvCommonMsg, [this, raw] { RecvCommonMsgThread(raw); })) {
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
    // A session left over from a client connection isn't used; the socket is then INVALID_SOCKET
    // and nothing is closed below.
    CSession* raw = s && s->IsServer() ? s.get() : nullptr;
    SOCKET socket = SessionSocket(raw);
    // The 12 must match the length MakeCutVideo builds. The temporary message lives until the call
    // returns, so its data pointer holds.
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
    // The cut message needs an open connection, so it goes out before the transport stops.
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
    // Tested before the address, so during a running session even a null Ip gives 1.
    if (SessionRunning())
        return 1;
    if (Ip == nullptr) {
        SetError(TR_BAD_ARGUMENT);
        return 0;
    }
    // Ended sessions may still have threads or an open socket; they are cleared away before the
    // transport is set up again.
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
    if (!Spawn(raw, CSession::Thread::RecvCommonMsg, [this, raw] { RecvCommonMsgThread(raw); })) {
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
    // Only the sending is judged here. The session's common thread receives the answer.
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
    // A server addresses only a session it accepted itself, while a client uses whichever is
    // current.
    CSession* target = s && (client || s->IsServer()) ? s.get() : nullptr;
    int r = Send(target, MakeCutVideo());
    SetError(r);
    // A failed send returns before anything is stopped, so the session goes on.
    if (r != TR_OK) {
        ORV_LOG(LOG_ERROR, "Send Cut Video Msg Failed.ErrorCode = %d.", r);
        return 0;
    }
    if (s)
        s->Stop();
    if (client) {
        m_pTcpTransfer->DisConnectServer();
    } else if (s) {
        SOCKET socket = s->Socket();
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
            // The device still counts as open after a failed close, so the host can try again.
            return 0;
        }
        ORV_LOG(LOG_INFO, "CloseVideoDevice Success.");
        m_bVideoDeviceOpen = false;
        // Released before the send, so a slow connection doesn't hold up others that need the
        // camera.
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
    // Held through the whole grab, so neither CloseVideo nor the end of a session can close the
    // camera halfway.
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
    // Fired while the session's devices are still open. The thread carries the engine mark, so a
    // stop called from the callback doesn't wait for this very thread.
    FireCallBack(EVENT_SESSION_END, 0);
    EndOfSession(s);
    ORV_LOG(LOG_INFO, "End RecvCommonMsgThread");
}

void CLumacast::EndOfSession(CSession* s)
{
    s->Stop();
    // The pipeline threads are woken by Stop and end at once.
    s->JoinPipeline(5000);
    {
        std::lock_guard<std::mutex> camera(m_csCamera);
        // Closes the camera only for the session that opened it: when session 1 ends after session
        // 2 has opened the camera, the ids differ and it stays open. One opened by the host
        // outside a session stays open too.
        if (m_bVideoDeviceOpen && m_nCameraSession == s->Id()) {
            ORV_LOG(LOG_INFO, "Start CloseVideoDevice.");
            if (m_pPictavox->CloseVideoDevice()) {
                ORV_LOG(LOG_INFO, "CloseVideoDevice Success.");
            } else {
                std::string text = m_pPictavox->GetLastError();
                ORV_LOG(LOG_ERROR, "CloseVideoDevice Failed.%s", text.c_str());
            }
            // Cleared even if the close failed, unlike in CloseVideo: the session is over and
            // nobody would try again on its behalf.
            m_bVideoDeviceOpen = false;
        }
    }
    {
        // Taken after m_csCamera is released, so the two device locks are never held together
        // here.
        std::lock_guard<std::mutex> sound(m_csSoundIn);
        if (m_bAudioDeviceOpen && m_nSoundSession == s->Id()) {
            m_pAudioTranslation->Capture_StopCaptureSound();
            m_bAudioDeviceOpen = false;
        }
    }
    // Comes after the wait for the pipeline threads, which could otherwise still be using the
    // buffer.
    s->ClearSendFrameBuf();
    // The server's listener takes the next client once this connection is closed.
    SOCKET socket = s->Socket();
    m_pTcpTransfer->CloseConnection(socket);
}

void CLumacast::RecvMsgLoop(CSession* s, int queue)
{
    s->OpenVideoRecvGate();
    while (s->Running()) {
        if (queue == QUEUE_VIDEO)
            s->WaitVideoRecvGate();
        // Tested again because Stop may be what ended the wait at the gate.
        if (!s->Running())
            break;
        int error = TR_OK;
        NetMsgPtr msg = m_pTcpTransfer->RecvMsg(queue, &error, s->Socket());
        if (msg) {
            // The buffer belongs to msg, so ExcuteMsg must be done with it when it returns; the
            // message is freed next.
            ExcuteMsg(s, msg->GetBuf(), msg->GetLen());
            CTcpTransfer::FreeMsg(msg);
            continue;
        }
        // A broken connection ends the loop, an empty queue just leads to another round, and other
        // errors are logged and followed by a pause of 10 ms.
        if (error == TR_BROKEN)
            break;
        if (error != TR_QUEUE_EMPTY) {
            ORV_LOG(LOG_ERROR, "Recv Error.ErrorCode = %d.", error);
            // Not a tight loop on a lasting error.
            s->WaitStop(10);
        }
    }
    // After a broken connection this is what tells the session's other threads to end;
    // EndOfSession's repeated Stop covers the same ground.
    s->Stop();
}

} // namespace lumacast
