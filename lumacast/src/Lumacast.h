#pragma once
// The engine behind CCommunicateInterface: one transport, the codec objects
// and one audio/video session at a time, as server (offers the camera) or
// client (shows the picture).
//
// Each session is an object of its own with its events, send buffers and
// threads (Session.h); the engine keeps it until its threads have ended. A
// stop never waits for a thread that is inside the host's callback (it
// finishes on its own and is joined later).
#include "lumacast/include/lumacast/CommunicateInterface.h"
#include "lumacast/src/Session.h"
#include "lumacast/src/SessionMessages.h"
#include "lumacast/src/TcpTransfer/TcpTransfer.h"
#include "lumacast/src/codec/Pictavox.h"

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace lumacast {

using SessionPtr = std::shared_ptr<CSession>;

class CLumacast {
public:
    using CallBack = CCommunicateInterface::CallBack;

    explicit CLumacast(CodecSet codecs = CreateDefaultCodecs());
    ~CLumacast();
    CLumacast(const CLumacast&) = delete;
    CLumacast& operator=(const CLumacast&) = delete;

    BOOL StartServer(unsigned short usBindport);
    BOOL StopServer();
    BOOL ConnectToServer(const char* Ip, unsigned short Port);
    BOOL DisConnectServer();
    BOOL VideoRequest();
    BOOL RespondtVideoRequest(unsigned int bRespond, SOCKET connection);
    BOOL CutVideo();
    BOOL CloseVideo();
    BOOL CapturePhoto(const char* lpszPhotoSavePath);
    int SetShowVideoHwnd(HWND hShow, HWND hPreview);
    void RegisterCallBack(CallBack pfn) { m_pfnCallBack = pfn; }
    std::string GetLastErrorString();
    BOOL OpenVideoDevice();
    BOOL OpenAudioDevice();

    // Setters; each logs its value and stores it for the next use.
    int SetAudioSamplesPerSec(int nIndex);
    int SetColorSpace(int nColor);
    int SetFrameBufferSize(unsigned short size);
    int SetInAndOutAudioDevicePort(unsigned short in, unsigned short out);
    int SetMaxDiffTime(unsigned short value);
    int SetVideoAutoConnectMode(int bAutoConnect);
    BOOL SetVideoFrameRate(unsigned short rate);
    int SetVideoPort(unsigned short port);
    int SetVideoSize(int width, int height);
    int SetMainWnd(HWND hWnd);
    void SetCodecLogType(int type);
    // Codec calls forwarded for the exported interface.
    BOOL SetVideoBrightness(int value, int automatic);
    BOOL GetVideoBrightness(int& value, int& automatic);
    BOOL SetSystemInputVolume(int volume);
    BOOL GetSystemInputVolume(int& volume);
    BOOL SetSystemOutputVolume(int volume);
    BOOL GetSystemOutputVolume(int& volume);

    // For tests and benchmarks.
    CTcpTransfer& Transport() { return *m_pTcpTransfer; }
    unsigned short GetBoundPort() const { return m_pTcpTransfer->GetBoundPort(); }
    unsigned short FrameInterval() const { return m_usFrameInterval; }
    int SamplesPerSec() const { return m_nSamplesPerSec; }
    bool SessionRunning();
    // Threads of every session not yet joined.
    int LiveThreads();

private:
    // Session control (Lumacast.cpp)
    void SerRecvDataContent(SOCKET socket);
    void DisServerAllConnect();
    SessionPtr Current();
    // The session whose thread calls (from the host's callback), else the
    // current one: a late callback of an ended session acts for that one.
    SessionPtr CallerSession();
    // True when the session of that id has ended (a device it opened is free).
    bool SessionGone(uint64_t id);
    // Starts a thread of the session that knows it runs for this engine.
    bool Spawn(CSession* s, CSession::Thread thread, std::function<void()> body);
    SessionPtr NewSession(bool server, SOCKET socket);
    // Stops every session; from a host thread also waits (bounded) for their threads.
    void StopSessions(int waitMs);
    void ReapSessions();
    bool OnLibraryThread() const;
    void RecvCommonMsgThread(CSession* s);
    void RecvMsgLoop(CSession* s, int queue);
    int ExcuteMsg(CSession* s, unsigned char* msg, unsigned long length);
    void FireCallBack(int event, int data);
    void SetError(int code);
    // One forwarded codec call under its object's lock; the last error follows its outcome.
    BOOL CodecCall(std::mutex& lock, const std::function<int()>& call, const std::function<std::string()>& errorText);
    void SetErrorText(const std::string& text);
    int Send(CSession* s, const Message& m);
    SOCKET SessionSocket(CSession* s) const;
    void EndOfSession(CSession* s);

    // Capture and send (LumacastCapture.cpp). A ...Locked step runs under
    // its device's lock (the camera's, the sound input's); `event` is the
    // device event to raise once that lock is released.
    // Claim: false (busy) while a live session has the device; one that an
    // ended session left open is closed, to start afresh.
    bool ClaimCameraLocked();
    // The opened camera's formats for the peer; empty when it failed.
    Message OpenCameraLocked(CSession* s, int& event);
    BOOL SendVideoParamAndCollect(const SessionPtr& s, const Message& param);
    bool ClaimSoundInLocked();
    Message OpenSoundInLocked(CSession* s, int& event);
    // The recording, intermediate and compressed formats for the peer;
    // empty when the codec cannot say.
    Message SoundInParamLocked();
    BOOL SendAudioParamAndCollect(const SessionPtr& s, const Message& param);
    void CollectVideoFrameThreadContent(CSession* s);
    void SendVideoFrameThreadContent(CSession* s);
    void CollectAudioFrameThreadContent(CSession* s);
    void SendAudioFrameThreadContent(CSession* s);

    // Receive and playback (LumacastPlayback.cpp)
    void OnVideoParam(CSession* s, const unsigned char* msg, unsigned long length);
    void OnAudioParam(CSession* s, const unsigned char* msg, unsigned long length);
    int OnVideoFrame(CSession* s, const unsigned char* msg, unsigned long length);
    int OnAudioFrame(CSession* s, const unsigned char* msg, unsigned long length);

    std::unique_ptr<CTcpTransfer> m_pTcpTransfer;
    std::unique_ptr<CPictavox> m_pPictavox;             // camera and encoder
    std::unique_ptr<CPictavox> m_pVideoShow;            // decoder and display
    std::unique_ptr<CAudioTranslation> m_pAudioTranslation;
    std::atomic<CallBack> m_pfnCallBack {nullptr};

    // One lock per codec object (and per half of the sound object): a
    // set-up, a frame or a close at a time. The camera lock is the camera
    // token: it covers grabbing, compressing, opening and closing.
    std::mutex m_csCamera;
    std::mutex m_csVideoShow;
    std::mutex m_csSoundIn;
    std::mutex m_csSoundOut;

    std::atomic<HWND> m_hShowWnd {nullptr};
    std::atomic<HWND> m_hPreviewWnd {nullptr};
    std::mutex m_csLastError;
    std::string m_strLastError;

    std::atomic<bool> m_bVideoDeviceOpen {false};
    std::atomic<bool> m_bAudioDeviceOpen {false};
    std::atomic<uint64_t> m_nCameraSession {0}; // session that opened the camera
    std::atomic<uint64_t> m_nSoundSession {0};

    std::atomic<unsigned short> m_usFrameInterval {30};
    std::atomic<unsigned short> m_usFrameBufferSize {8};
    std::atomic<unsigned short> m_usMaxDiffTime {125};
    std::atomic<unsigned short> m_usVideoPort {0};
    std::atomic<int> m_nSamplesPerSec {44100};
    std::atomic<unsigned short> m_usInputAudioDevicePort {0};
    std::atomic<unsigned short> m_usOutputAudioDevicePort {0};
    std::atomic<int> m_nColorSpace {26};
    std::atomic<int> m_nVideoWidth {640};
    std::atomic<int> m_nVideoHeight {480};

    std::mutex m_csSessions;
    std::list<SessionPtr> m_lstSessions; // the current one last
    SessionPtr m_pCurrent;
    uint64_t m_nNextSession = 1;
};

} // namespace lumacast
