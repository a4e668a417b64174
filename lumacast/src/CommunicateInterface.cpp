/*
 * Puts the exported class in front of one CLumacast engine. Most calls are handed straight to the
 * engine and give 0 if it could not be created. The logging calls go to the process-wide log
 * instead and work without an engine. The constructor takes its hold on that log before it builds
 * the engine, and the destructor gives it back after the engine is gone, because the engine logs
 * while it shuts down.
 */
#include "lumacast/include/lumacast/CommunicateInterface.h"

#include "common/log/Log.h"
#include "lumacast/src/Lumacast.h"
#include "lumacast/src/ModuleLog.h"
#include "platform/CodePage.h"

#include <arpa/inet.h>
#include <cstdarg>

using lumacast::CLumacast;
using orv::LOG_ERROR;
using orv::LOG_INFO;

// The log level belongs to the process, so each new object sets it back to 1, also for objects
// that already exist; a host sets its own level afterwards.
CCommunicateInterface::CCommunicateInterface() : m_pLumacast(nullptr)
{
    lumacast::ConfigureModuleLog();
    lumacast::HoldModuleLog();
    orv::Log().SetLogLevel(1);
    try {
        m_pLumacast = new CLumacast();
    } catch (...) {
        // The object stays usable for logging, with every engine call failing.
        m_pLumacast = nullptr;
    }
}

// Deleting the engine ends its sessions and joins their threads, so this can take a while. A null
// engine is simply skipped by delete.
CCommunicateInterface::~CCommunicateInterface()
{
    try {
        delete m_pLumacast;
        m_pLumacast = nullptr;
    } catch (...) {
        ORV_LOG(LOG_ERROR, platform::GBK("~CCommunicateInterface() 异常"));
    }
    // Other objects of this process may still log.
    lumacast::ReleaseModuleLog();
}

BOOL CCommunicateInterface::CapturePhoto(const char* lpszPhotoSavePath)
{
    return m_pLumacast ? m_pLumacast->CapturePhoto(lpszPhotoSavePath) : 0;
}

// Gives 1 as well when no camera was open. If one was, the peer is told that it closed.
BOOL CCommunicateInterface::CloseVideo()
{
    return m_pLumacast ? m_pLumacast->CloseVideo() : 0;
}

// While a session is running this returns 1 at once and ignores the address given; end that
// session first to reach another server.
BOOL CCommunicateInterface::ConnectToServer(const char* Ip, unsigned short Port)
{
    return m_pLumacast ? m_pLumacast->ConnectToServer(Ip, Port) : 0;
}

// Sends the peer a cut message before closing and keeps the callback registered.
BOOL CCommunicateInterface::CutVideo()
{
    return m_pLumacast ? m_pLumacast->CutVideo() : 0;
}

// Forgets the callback, unlike CutVideo, so a host that connects again must register it again.
BOOL CCommunicateInterface::DisConnectServer()
{
    return m_pLumacast ? m_pLumacast->DisConnectServer() : 0;
}

// Empty without an engine, so a caller needs a text of its own for that case, as lcast has.
std::string CCommunicateInterface::GetLastErrorString()
{
    return m_pLumacast ? m_pLumacast->GetLastErrorString() : std::string();
}

// Without an engine nVolume keeps the caller's value, so test the result before using it.
BOOL CCommunicateInterface::GetSystemInputVolume(int& nVolume)
{
    return m_pLumacast ? m_pLumacast->GetSystemInputVolume(nVolume) : 0;
}

BOOL CCommunicateInterface::GetSystemOutputVolume(int& nVolume)
{
    return m_pLumacast ? m_pLumacast->GetSystemOutputVolume(nVolume) : 0;
}

BOOL CCommunicateInterface::GetVideoBrightness(int& nValue, int& nAuto)
{
    return m_pLumacast ? m_pLumacast->GetVideoBrightness(nValue, nAuto) : 0;
}

// Opens the camera first, then the sound input, and gives 1 only if everything asked for opened.
// With both asked for and the camera failing, the result is 0 and sound isn't tried; with neither
// asked for it is 1.
int CCommunicateInterface::OpenDevice(bool bVideo, bool bAudio)
{
    if (m_pLumacast == nullptr)
        return 0;
    int result = 1;
    if (bVideo) {
        ORV_LOG(LOG_INFO, "open video.");
        result = m_pLumacast->OpenVideoDevice() ? 1 : 0;
    }
    if (bAudio) {
        ORV_LOG(LOG_INFO, "open Audio.");
        // A failed camera open leaves the sound input closed.
        if (result == 1)
            result = m_pLumacast->OpenAudioDevice() ? 1 : 0;
    }
    return result;
}

// StopServer and DisConnectServer clear the callback, so register before every new start or
// connect.
void CCommunicateInterface::RegisterCallBack(CallBack pfnCallBack)
{
    if (m_pLumacast)
        m_pLumacast->RegisterCallBack(pfnCallBack);
}

// A host knows no sockets, so no particular connection is named here; the engine's method takes
// one as its second argument.
BOOL CCommunicateInterface::RespondtVideoRequest(unsigned int bRespond)
{
    return m_pLumacast ? m_pLumacast->RespondtVideoRequest(bRespond, lumacast::INVALID_SOCKET) : 0;
}

int CCommunicateInterface::SetAudioSamplesPerSec(int nIndex)
{
    return m_pLumacast ? m_pLumacast->SetAudioSamplesPerSec(nIndex) : 0;
}

int CCommunicateInterface::SetColorSpace(MEDIA_SUB_TYPE nColor)
{
    return m_pLumacast ? m_pLumacast->SetColorSpace(nColor) : 0;
}

int CCommunicateInterface::SetFrameBufferSize(unsigned short usFrameBufferSize)
{
    return m_pLumacast ? m_pLumacast->SetFrameBufferSize(usFrameBufferSize) : 0;
}

int CCommunicateInterface::SetInAndOutAudioDevicePort(unsigned short usInputAudioDevicePort,
                                                      unsigned short usOutputAudioDevicePort)
{
    return m_pLumacast ? m_pLumacast->SetInAndOutAudioDevicePort(usInputAudioDevicePort, usOutputAudioDevicePort)
                       : 0;
}

// The codecs' log type is set to 0 whatever the level; the level itself applies to every object of
// the process.
int CCommunicateInterface::SetLogLevel(int level)
{
    // Without an engine only the library's own log level changes.
    if (m_pLumacast)
        m_pLumacast->SetCodecLogType(0);
    return orv::Log().SetLogLevel(level);
}

int CCommunicateInterface::SetLogName(std::string name)
{
    return orv::Log().SetLogName(name);
}

int CCommunicateInterface::SetMainWnd(HWND hWnd)
{
    return m_pLumacast ? m_pLumacast->SetMainWnd(hWnd) : 0;
}

int CCommunicateInterface::SetMaxDiffTime(unsigned short usMaxDiffTime)
{
    return m_pLumacast ? m_pLumacast->SetMaxDiffTime(usMaxDiffTime) : 0;
}

// The engine keeps the bare pointers, so a surface must live as long as frames can be drawn on it.
// Null is accepted, as lcast's serve shows.
int CCommunicateInterface::SetShowVideoHwnd(HWND hShowWnd, HWND hPreviewWnd)
{
    return m_pLumacast ? m_pLumacast->SetShowVideoHwnd(hShowWnd, hPreviewWnd) : 0;
}

BOOL CCommunicateInterface::SetSystemInputVolume(int nVolume)
{
    return m_pLumacast ? m_pLumacast->SetSystemInputVolume(nVolume) : 0;
}

BOOL CCommunicateInterface::SetSystemOutputVolume(int nVolume)
{
    return m_pLumacast ? m_pLumacast->SetSystemOutputVolume(nVolume) : 0;
}

int CCommunicateInterface::SetVideoAutoConnectMode(int bAutoConnect)
{
    return m_pLumacast ? m_pLumacast->SetVideoAutoConnectMode(bAutoConnect) : 0;
}

BOOL CCommunicateInterface::SetVideoBrightness(int nValue, int nAuto)
{
    return m_pLumacast ? m_pLumacast->SetVideoBrightness(nValue, nAuto) : 0;
}

int CCommunicateInterface::SetVideoFrameRate(unsigned short usFrameRate)
{
    return m_pLumacast ? m_pLumacast->SetVideoFrameRate(usFrameRate) : 0;
}

// The port is the camera's number, not a TCP port: lcast passes its --camera value here.
int CCommunicateInterface::SetVideoPort(unsigned short usVideoPort)
{
    return m_pLumacast ? m_pLumacast->SetVideoPort(usVideoPort) : 0;
}

int CCommunicateInterface::SetVideoSize(int nWidth, int nHeight)
{
    return m_pLumacast ? m_pLumacast->SetVideoSize(nWidth, nHeight) : 0;
}

BOOL CCommunicateInterface::SetListenAddress(const char* address)
{
    in_addr parsed{};
    // inet_pton gives 1 only for a full dotted address, so "192.168.1" is refused here, before the
    // engine is touched.
    if (address != nullptr && address[0] != '\0' && ::inet_pton(AF_INET, address, &parsed) != 1)
        return 0;
    if (!m_pLumacast)
        return 0;
    m_pLumacast->Transport().SetListenAddress(address == nullptr || address[0] == '\0' ? 0 : parsed.s_addr);
    return 1;
}

BOOL CCommunicateInterface::StartServer(unsigned short usBindport)
{
    return m_pLumacast ? m_pLumacast->StartServer(usBindport) : 0;
}

// Gives 1 even if the transport reports an error; only GetLastErrorString tells.
BOOL CCommunicateInterface::StopServer()
{
    return m_pLumacast ? m_pLumacast->StopServer() : 0;
}

// 1 means that the request was sent; the peer's answer comes later as event 1002.
BOOL CCommunicateInterface::VideoRequest()
{
    return m_pLumacast ? m_pLumacast->VideoRequest() : 0;
}

int CCommunicateInterface::WriteLog(int level, std::string sourceFile, int line, const char* format, ...)
{
    if (format == nullptr)
        return 0;
    // The facility's formatter takes a variable list; hand it over through a
    // buffer of what the caller's conversions produce.
    va_list args;
    // The arguments must match the conversions in format, and a std::string can't be one of them:
    // pass its c_str().
    va_start(args, format);
    int r = orv::Log().WriteLogV(level, sourceFile.c_str(), line, format, args);
    va_end(args);
    return r;
}

int CCommunicateInterface::WriteLogHex(unsigned char* data, int length, int level, std::string text,
                                       std::string sourceFile, int line)
{
    return orv::Log().WriteLogHex(data, length, level, text, sourceFile.c_str(), line);
}

int CCommunicateInterface::WriteLogStr(std::string text, int level, std::string sourceFile, int line)
{
    return orv::Log().WriteLogStr(text, level, sourceFile.c_str(), line);
}
