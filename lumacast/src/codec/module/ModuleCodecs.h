#pragma once
// Codec objects that stand in for the module's until they are needed: the
// engine gets them at construction, and the module is loaded by the first
// call that needs a camera, a codec or a sound device. Log set-up calls made
// before are kept and handed on; closing calls on an object never loaded
// load nothing. A camera closed lets its object and the module go again: a
// camera side between viewers holds no codec library.
#include "lumacast/src/codec/Pictavox.h"
#include "lumacast/src/codec/module/CodecModule.h"

#include <mutex>
#include <optional>

namespace lumacast {

// One object of the module's set, made on first use.
template <class T>
class CModuleObject {
public:
    using Pick = std::unique_ptr<T> CodecSet::*;
    CModuleObject(std::string path, Pick pick) : m_strPath(std::move(path)), m_pick(pick) {}

    // The module's object, loaded now if need be; null with the reason in error.
    T* Get(std::string& error);
    // The object if it was loaded, else null.
    T* Loaded();
    // Ends the object, then lets the module go.
    void Release();

private:
    std::mutex m_cs;
    std::string m_strPath;
    Pick m_pick;
    CodecModulePtr m_module; // outlives m_real
    std::unique_ptr<T> m_real;
};

// The log set-up the engine makes before any use, handed on once the object exists.
struct LogSetup {
    std::optional<std::string> folder, debugName, errorName;
    int debugMode = 0, errorMode = 0;
    std::optional<int> writeType;
};

class CModulePictavox : public CPictavox {
public:
    CModulePictavox(std::string modulePath, CModuleObject<CPictavox>::Pick pick);

    int SetLogFilePath(const std::string& folder) override;
    int SetDebugFileName(const std::string& name, int mode) override;
    int SetErrorFileName(const std::string& name, int mode) override;
    int SetWriteLogType(int type) override;

    int InitAllParam() override;
    int EnumDevices(NameList& names) override;
    long OpenDevice(int index, HWND preview, int mediaSubType) override;
    int SetVideoSize(int width, int height) override;
    int InitCompressParam(int quality, HWND window, uint32_t fourCC) override;
    int GetCompressInfo(COMPVARS& settings, BITMAPINFO& format) override;
    int GetOneFrame(ByteBuffer& frame) override;
    int CompressFrame(const uint8_t* data, size_t length, ByteBuffer& out, int& key) override;
    int CloseVideoDevice() override;
    int GrabOneFrame(const char* path) override;
    int SetVideoBrightness(int value, int automatic) override;
    int GetVideoBrightness(int& value, int& automatic) override;

    int InitDecompressParam(const COMPVARS& settings, const BITMAPINFO& format) override;
    int DecompressFrame(const uint8_t* data, size_t length, int key) override;
    int ShowDecompressedFrame(HWND window) override;

    std::string GetLastError() override;

private:
    // The module's object with the kept set-up handed on; null after
    // recording why in the last-error text.
    CPictavox* Real();
    int Fail(const std::string& text);

    CModuleObject<CPictavox> m_object;
    std::mutex m_csSetup; // the set-up and the text of a failed load
    LogSetup m_setup;
    std::string m_strLastError;
};

class CModuleAudio : public CAudioTranslation {
public:
    explicit CModuleAudio(std::string modulePath);

    int SetLogFilePath(const std::string& folder) override;
    int SetDebugFileName(const std::string& name, int mode) override;
    int SetErrorFileName(const std::string& name, int mode) override;
    int SetWriteLogType(int type) override;
    int SetMainWnd(HWND window) override;

    int Capture_InitAllParam() override;
    int Capture_GetSoundCaptureDevice(NameList& names) override;
    int Capture_InitSoundCaptureDevice(int index) override;
    int Capture_StartCaptureSound(const WAVEFORMATEX& pcm) override;
    int Capture_SetPCMFormat(uint16_t tag, const WaveFormatBlock& pcm) override;
    int Capture_SetCompressFormat(uint16_t tag, const WaveFormatBlock& compressed) override;
    int Capture_GetCompressFormat(uint16_t& tag, WaveFormatBlock& compressed) override;
    int Capture_GetPCMFormat(WaveFormatBlock& pcm) override;
    int Capture_GetSoundCaptureFormat(WAVEFORMATEX& format) override;
    int Capture_StartCompressWaveStream() override;
    int Capture_GetSoundCaptureData(ByteBuffer& data) override;
    int Capture_CompressWaveStream(const uint8_t* data, size_t length, ByteBuffer& out) override;
    void Capture_StopCompressWaveStream() override;
    int Capture_StopCaptureSound() override;
    int Capture_SetSystemVolume(int volume) override;
    int Capture_GetSystemVolume(int& volume) override;
    std::string Capture_GetLastError() override;

    int Sound_GetSoundDevice(NameList& names) override;
    int Sound_InitSoundDevice(int index) override;
    int Sound_SetDeompressFormat(uint16_t tag, const WaveFormatBlock& compressed,
                                 const WaveFormatBlock& pcm) override;
    int Sound_StartDecompressWaveStream() override;
    int Sound_DecompressWaveStream(const uint8_t* data, size_t length, ByteBuffer& out) override;
    int Sound_PlayWaveStream(const uint8_t* pcm, size_t length) override;
    void Sound_StopDecompressWaveStream() override;
    int Sound_SetSystemVolume(int volume) override;
    int Sound_GetSystemVolume(int& volume) override;
    std::string Sound_GetLastError() override;

private:
    CAudioTranslation* Real();
    int Fail(const std::string& text); // the load failure, for both directions

    CModuleObject<CAudioTranslation> m_object;
    std::mutex m_csSetup;
    LogSetup m_setup;
    std::optional<HWND> m_mainWnd;
    std::string m_strLastError;
};

// The engine's three objects, each loading the module at `modulePath` on first use.
CodecSet CreateModuleBackedCodecs(const std::string& modulePath);

} // namespace lumacast
