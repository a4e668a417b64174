#pragma once
// The video library's one exported class. A host (Service, Client, lcast)
// creates a CCommunicateInterface and drives the whole live-picture feature
// through it: a server offers its camera on a TCP port, a client connects,
// asks for video and receives the decoded frames on a video surface.
//
// Results: BOOL 1 success, 0 failure; GetLastErrorString gives the text of
// the last result (GBK). The callback is called on the library's own threads
// with (event, data), data a small integer in the pointer:
//   1001 a video request arrived (already answered), 1002 answer to our
//   request (data: its value), 1005 the session ended (twice when the peer
//   hung up, once when the connection broke), 1010 the peer's video
//   parameters were set up, 1011 the peer closed its camera, 2010 camera or
//   sound events (data 0..5).
// No library lock is held while the callback runs; the callback may call
// CutVideo, DisConnectServer, StopServer, SetVideoSize and OpenDevice. Those
// calls never wait for a library thread that is itself inside the callback.
// Do not destroy the object from inside its callback.
//
// Every engine has its own transport and threads: several objects may live
// in one process. The module's log (data/log/Lumacast<date>.log beside the
// library) is shared by all objects of the process; the first destructor
// stops it.
//
// The package size of the transport is 1048576 bytes and stays so across
// every StartServer and ConnectToServer.
#include <string>

#if defined(LUMACAST_BUILDING)
#define LUMACAST_API __attribute__((visibility("default")))
#else
#define LUMACAST_API
#endif

// Where decoded video goes: the host draws the frame (width x height pixels,
// 3 bytes R, G, B each, rows top to bottom). Called on a library thread.
class IVideoSurface {
public:
    virtual void DrawFrame(int width, int height, const unsigned char* rgb, size_t length) = 0;

protected:
    ~IVideoSurface() = default;
};

// A window handle of this library: the surface received video is drawn on.
using HWND = IVideoSurface*;
using BOOL = int;

namespace lumacast {
class CLumacast;

// The events of the callback (its first argument).
enum LumacastEvent : int {
    EVENT_VIDEO_REQUEST = 1001, // a video request arrived (already answered)
    EVENT_VIDEO_RESPOND = 1002, // the answer to our request; data: its value
    EVENT_SESSION_END = 1005,   // the session ended
    EVENT_VIDEO_READY = 1010,   // the peer's video parameters were set up
    EVENT_CAMERA_CLOSED = 1011, // the peer closed its camera
    EVENT_DEVICE = 2010,        // camera or sound events; data 0..5
};
} // namespace lumacast

class LUMACAST_API CCommunicateInterface {
public:
    // Values of the camera's colour space; the library uses the default.
    enum MEDIA_SUB_TYPE { MEDIA_SUB_TYPE_DEFAULT = 26 };
    using CallBack = void (*)(int nEvent, void* pData);

    CCommunicateInterface();
    ~CCommunicateInterface();
    // One engine per object: sharing one between two objects would delete it twice.
    CCommunicateInterface(const CCommunicateInterface&) = delete;
    CCommunicateInterface& operator=(const CCommunicateInterface&) = delete;

    BOOL CapturePhoto(const char* lpszPhotoSavePath);
    BOOL CloseVideo();
    BOOL ConnectToServer(const char* Ip, unsigned short Port);
    BOOL CutVideo();
    BOOL DisConnectServer();
    std::string GetLastErrorString();
    BOOL GetSystemInputVolume(int& nVolume);
    BOOL GetSystemOutputVolume(int& nVolume);
    BOOL GetVideoBrightness(int& nValue, int& nAuto);
    int OpenDevice(bool bVideo, bool bAudio);
    void RegisterCallBack(CallBack pfnCallBack);
    BOOL RespondtVideoRequest(unsigned int bRespond);
    int SetAudioSamplesPerSec(int nIndex);
    int SetColorSpace(MEDIA_SUB_TYPE nColor);
    int SetFrameBufferSize(unsigned short usFrameBufferSize);
    int SetInAndOutAudioDevicePort(unsigned short usInputAudioDevicePort, unsigned short usOutputAudioDevicePort);
    int SetLogLevel(int level);
    int SetLogName(std::string name);
    int SetMainWnd(HWND hWnd);
    int SetMaxDiffTime(unsigned short usMaxDiffTime);
    int SetShowVideoHwnd(HWND hShowWnd, HWND hPreviewWnd);
    BOOL SetSystemInputVolume(int nVolume);
    BOOL SetSystemOutputVolume(int nVolume);
    int SetVideoAutoConnectMode(int bAutoConnect);
    BOOL SetVideoBrightness(int nValue, int nAuto);
    // Rates 1 to 200; any other is refused (0, "无效的参数!") and the old rate kept.
    int SetVideoFrameRate(unsigned short usFrameRate);
    int SetVideoPort(unsigned short usVideoPort);
    int SetVideoSize(int nWidth, int nHeight);
    // The local IPv4 address ("192.168.1.10") the next StartServer listens
    // on; null or empty: every address. FALSE for anything else, which
    // leaves the address as it was.
    BOOL SetListenAddress(const char* address);
    BOOL StartServer(unsigned short usBindport);
    BOOL StopServer();
    BOOL VideoRequest();
    int WriteLog(int level, std::string sourceFile, int line, const char* format, ...);
    int WriteLogHex(unsigned char* data, int length, int level, std::string text, std::string sourceFile, int line);
    int WriteLogStr(std::string text, int level, std::string sourceFile, int line);

private:
    lumacast::CLumacast* m_pLumacast;
};
