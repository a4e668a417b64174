#pragma once
// The codec seam: what the engine asks of a camera and video codec
// (CPictavox) and of the sound devices and audio codec (CAudioTranslation).
// A backend implements both; the synthetic backend is built in, others
// (FFmpeg, V4L2, ALSA) sit beside it. Every operation returns non-zero for
// success unless stated; after a failure the object's last-error text says
// why. Buffers handed out through reference arguments belong to the caller.
// One object is used by one thread at a time: the engine serialises its
// calls on each object.
#include "lumacast/include/lumacast/CommunicateInterface.h"
#include "lumacast/src/codec/MediaFormats.h"

#include <memory>
#include <string>
#include <vector>

namespace lumacast {

using ByteBuffer = std::vector<uint8_t>;
using NameList = std::vector<std::string>;

class CPictavox {
public:
    virtual ~CPictavox() = default;

    // Set-up of the object's own log files.
    virtual int SetLogFilePath(const std::string& folder) = 0;
    virtual int SetDebugFileName(const std::string& name, int mode) = 0;
    virtual int SetErrorFileName(const std::string& name, int mode) = 0;
    virtual int SetWriteLogType(int type) = 0;

    // Camera and encoder, in call order.
    virtual int InitAllParam() = 0;
    virtual int EnumDevices(NameList& names) = 0;
    // Negative on failure.
    virtual long OpenDevice(int index, HWND preview, int mediaSubType) = 0;
    virtual int SetVideoSize(int width, int height) = 0;
    virtual int InitCompressParam(int quality, HWND window, uint32_t fourCC) = 0;
    virtual int GetCompressInfo(COMPVARS& settings, BITMAPINFO& format) = 0;
    virtual int GetOneFrame(ByteBuffer& frame) = 0;
    virtual int CompressFrame(const uint8_t* data, size_t length, ByteBuffer& out, int& key) = 0;
    virtual int CloseVideoDevice() = 0;
    virtual int GrabOneFrame(const char* path) = 0;
    virtual int SetVideoBrightness(int value, int automatic) = 0;
    virtual int GetVideoBrightness(int& value, int& automatic) = 0;

    // Decoder and display.
    virtual int InitDecompressParam(const COMPVARS& settings, const BITMAPINFO& format) = 0;
    virtual int DecompressFrame(const uint8_t* data, size_t length, int key) = 0;
    virtual int ShowDecompressedFrame(HWND window) = 0;

    virtual std::string GetLastError() = 0;
};

class CAudioTranslation {
public:
    virtual ~CAudioTranslation() = default;

    virtual int SetLogFilePath(const std::string& folder) = 0;
    virtual int SetDebugFileName(const std::string& name, int mode) = 0;
    virtual int SetErrorFileName(const std::string& name, int mode) = 0;
    virtual int SetWriteLogType(int type) = 0;
    virtual int SetMainWnd(HWND window) = 0;

    // Sound input, in call order.
    virtual int Capture_InitAllParam() = 0;
    virtual int Capture_GetSoundCaptureDevice(NameList& names) = 0;
    virtual int Capture_InitSoundCaptureDevice(int index) = 0;
    virtual int Capture_StartCaptureSound(const WAVEFORMATEX& pcm) = 0;
    virtual int Capture_SetPCMFormat(uint16_t tag, const WaveFormatBlock& pcm) = 0;
    virtual int Capture_SetCompressFormat(uint16_t tag, const WaveFormatBlock& compressed) = 0;
    virtual int Capture_GetCompressFormat(uint16_t& tag, WaveFormatBlock& compressed) = 0;
    virtual int Capture_GetPCMFormat(WaveFormatBlock& pcm) = 0;
    virtual int Capture_GetSoundCaptureFormat(WAVEFORMATEX& format) = 0;
    virtual int Capture_StartCompressWaveStream() = 0;
    // Waits for the next block of sound (a block lasts some tens of milliseconds).
    virtual int Capture_GetSoundCaptureData(ByteBuffer& data) = 0;
    virtual int Capture_CompressWaveStream(const uint8_t* data, size_t length, ByteBuffer& out) = 0;
    virtual void Capture_StopCompressWaveStream() = 0;
    virtual int Capture_StopCaptureSound() = 0;
    virtual int Capture_SetSystemVolume(int volume) = 0;
    virtual int Capture_GetSystemVolume(int& volume) = 0;
    virtual std::string Capture_GetLastError() = 0;

    // Sound output.
    virtual int Sound_GetSoundDevice(NameList& names) = 0;
    virtual int Sound_InitSoundDevice(int index) = 0;
    virtual int Sound_SetDeompressFormat(uint16_t tag, const WaveFormatBlock& compressed,
                                         const WaveFormatBlock& pcm) = 0;
    virtual int Sound_StartDecompressWaveStream() = 0;
    virtual int Sound_DecompressWaveStream(const uint8_t* data, size_t length, ByteBuffer& out) = 0;
    virtual int Sound_PlayWaveStream(const uint8_t* pcm, size_t length) = 0;
    virtual void Sound_StopDecompressWaveStream() = 0;
    virtual int Sound_SetSystemVolume(int volume) = 0;
    virtual int Sound_GetSystemVolume(int& volume) = 0;
    virtual std::string Sound_GetLastError() = 0;
};

// The three codec objects an engine owns.
struct CodecSet {
    std::unique_ptr<CPictavox> camera;   // capture and encoder
    std::unique_ptr<CPictavox> display;  // decoder and display
    std::unique_ptr<CAudioTranslation> sound;
};

// The backend a new engine gets: the FFmpeg module (loaded on first use)
// unless the build chose the synthetic one.
CodecSet CreateDefaultCodecs();

} // namespace lumacast
