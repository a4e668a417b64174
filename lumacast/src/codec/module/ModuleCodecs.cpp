#include "lumacast/src/codec/module/ModuleCodecs.h"
#include "lumacast/src/codec/module/CodecModule.h"

namespace lumacast {

template <class T>
T* CModuleObject<T>::Get(std::string& error)
{
    std::lock_guard<std::mutex> lock(m_cs);
    if (!m_real) {
        CodecSet set;
        if (!CreateModuleCodecs(m_strPath, set, m_module, error))
            return nullptr;
        m_real = std::move(set.*m_pick);
    }
    return m_real.get();
}

template <class T>
void CModuleObject<T>::Release()
{
    std::lock_guard<std::mutex> lock(m_cs);
    m_real.reset();
    m_module.reset();
}

template <class T>
T* CModuleObject<T>::Loaded()
{
    std::lock_guard<std::mutex> lock(m_cs);
    return m_real.get();
}

template class CModuleObject<CPictavox>;
template class CModuleObject<CAudioTranslation>;

namespace {

// Hands the kept log set-up to an object that has just been made.
template <class T>
void ApplySetup(T& real, const LogSetup& s)
{
    if (s.folder)
        real.SetLogFilePath(*s.folder);
    if (s.debugName)
        real.SetDebugFileName(*s.debugName, s.debugMode);
    if (s.errorName)
        real.SetErrorFileName(*s.errorName, s.errorMode);
    if (s.writeType)
        real.SetWriteLogType(*s.writeType);
}

} // namespace

// ---- camera and video codec ---------------------------------------------

CModulePictavox::CModulePictavox(std::string modulePath, CModuleObject<CPictavox>::Pick pick)
    : m_object(std::move(modulePath), pick)
{
}

CPictavox* CModulePictavox::Real()
{
    if (CPictavox* real = m_object.Loaded())
        return real;
    std::string error;
    CPictavox* real = m_object.Get(error);
    std::lock_guard<std::mutex> lock(m_csSetup);
    if (real == nullptr) {
        m_strLastError = error;
        return nullptr;
    }
    ApplySetup(*real, m_setup);
    return real;
}

int CModulePictavox::Fail(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_csSetup);
    m_strLastError = text;
    return 0;
}

std::string CModulePictavox::GetLastError()
{
    if (CPictavox* real = m_object.Loaded())
        return real->GetLastError();
    std::lock_guard<std::mutex> lock(m_csSetup);
    return m_strLastError;
}

int CModulePictavox::SetLogFilePath(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(m_csSetup);
    m_setup.folder = folder;
    CPictavox* real = m_object.Loaded();
    return real != nullptr ? real->SetLogFilePath(folder) : 1;
}

int CModulePictavox::SetDebugFileName(const std::string& name, int mode)
{
    std::lock_guard<std::mutex> lock(m_csSetup);
    m_setup.debugName = name;
    m_setup.debugMode = mode;
    CPictavox* real = m_object.Loaded();
    return real != nullptr ? real->SetDebugFileName(name, mode) : 1;
}

int CModulePictavox::SetErrorFileName(const std::string& name, int mode)
{
    std::lock_guard<std::mutex> lock(m_csSetup);
    m_setup.errorName = name;
    m_setup.errorMode = mode;
    CPictavox* real = m_object.Loaded();
    return real != nullptr ? real->SetErrorFileName(name, mode) : 1;
}

int CModulePictavox::SetWriteLogType(int type)
{
    std::lock_guard<std::mutex> lock(m_csSetup);
    m_setup.writeType = type;
    CPictavox* real = m_object.Loaded();
    return real != nullptr ? real->SetWriteLogType(type) : 1;
}

// Every other call needs the module's object; a failed load is its result.
#define ORV_FORWARD(call)                    \
    CPictavox* real = Real();                \
    if (real == nullptr)                     \
        return 0;                            \
    return real->call

int CModulePictavox::InitAllParam() { ORV_FORWARD(InitAllParam()); }
int CModulePictavox::EnumDevices(NameList& names) { ORV_FORWARD(EnumDevices(names)); }
int CModulePictavox::SetVideoSize(int width, int height) { ORV_FORWARD(SetVideoSize(width, height)); }
int CModulePictavox::GetOneFrame(ByteBuffer& frame) { ORV_FORWARD(GetOneFrame(frame)); }
int CModulePictavox::GrabOneFrame(const char* path) { ORV_FORWARD(GrabOneFrame(path)); }
int CModulePictavox::ShowDecompressedFrame(HWND window) { ORV_FORWARD(ShowDecompressedFrame(window)); }

long CModulePictavox::OpenDevice(int index, HWND preview, int mediaSubType)
{
    CPictavox* real = Real();
    return real == nullptr ? -1 : real->OpenDevice(index, preview, mediaSubType);
}

int CModulePictavox::InitCompressParam(int quality, HWND window, uint32_t fourCC)
{
    ORV_FORWARD(InitCompressParam(quality, window, fourCC));
}

int CModulePictavox::GetCompressInfo(COMPVARS& settings, BITMAPINFO& format)
{
    ORV_FORWARD(GetCompressInfo(settings, format));
}

int CModulePictavox::CompressFrame(const uint8_t* data, size_t length, ByteBuffer& out, int& key)
{
    ORV_FORWARD(CompressFrame(data, length, out, key));
}

int CModulePictavox::SetVideoBrightness(int value, int automatic)
{
    ORV_FORWARD(SetVideoBrightness(value, automatic));
}

int CModulePictavox::GetVideoBrightness(int& value, int& automatic)
{
    ORV_FORWARD(GetVideoBrightness(value, automatic));
}

int CModulePictavox::InitDecompressParam(const COMPVARS& settings, const BITMAPINFO& format)
{
    ORV_FORWARD(InitDecompressParam(settings, format));
}

int CModulePictavox::DecompressFrame(const uint8_t* data, size_t length, int key)
{
    ORV_FORWARD(DecompressFrame(data, length, key));
}

#undef ORV_FORWARD

int CModulePictavox::CloseVideoDevice()
{
    CPictavox* real = m_object.Loaded();
    if (real == nullptr)
        return Fail("Camera not open.");
    if (!real->CloseVideoDevice())
        return 0;
    // A closed camera keeps nothing worth the codec libraries' memory.
    m_object.Release();
    return 1;
}

// ---- sound ----------------------------------------------------------------

CModuleAudio::CModuleAudio(std::string modulePath) : m_object(std::move(modulePath), &CodecSet::sound) {}

CAudioTranslation* CModuleAudio::Real()
{
    if (CAudioTranslation* real = m_object.Loaded())
        return real;
    std::string error;
    CAudioTranslation* real = m_object.Get(error);
    std::lock_guard<std::mutex> lock(m_csSetup);
    if (real == nullptr) {
        m_strLastError = error;
        return nullptr;
    }
    ApplySetup(*real, m_setup);
    if (m_mainWnd)
        real->SetMainWnd(*m_mainWnd);
    return real;
}

int CModuleAudio::Fail(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_csSetup);
    m_strLastError = text;
    return 0;
}

std::string CModuleAudio::Capture_GetLastError()
{
    if (CAudioTranslation* real = m_object.Loaded())
        return real->Capture_GetLastError();
    std::lock_guard<std::mutex> lock(m_csSetup);
    return m_strLastError;
}

std::string CModuleAudio::Sound_GetLastError()
{
    if (CAudioTranslation* real = m_object.Loaded())
        return real->Sound_GetLastError();
    std::lock_guard<std::mutex> lock(m_csSetup);
    return m_strLastError;
}

int CModuleAudio::SetLogFilePath(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(m_csSetup);
    m_setup.folder = folder;
    CAudioTranslation* real = m_object.Loaded();
    return real != nullptr ? real->SetLogFilePath(folder) : 1;
}

int CModuleAudio::SetDebugFileName(const std::string& name, int mode)
{
    std::lock_guard<std::mutex> lock(m_csSetup);
    m_setup.debugName = name;
    m_setup.debugMode = mode;
    CAudioTranslation* real = m_object.Loaded();
    return real != nullptr ? real->SetDebugFileName(name, mode) : 1;
}

int CModuleAudio::SetErrorFileName(const std::string& name, int mode)
{
    std::lock_guard<std::mutex> lock(m_csSetup);
    m_setup.errorName = name;
    m_setup.errorMode = mode;
    CAudioTranslation* real = m_object.Loaded();
    return real != nullptr ? real->SetErrorFileName(name, mode) : 1;
}

int CModuleAudio::SetWriteLogType(int type)
{
    std::lock_guard<std::mutex> lock(m_csSetup);
    m_setup.writeType = type;
    CAudioTranslation* real = m_object.Loaded();
    return real != nullptr ? real->SetWriteLogType(type) : 1;
}

int CModuleAudio::SetMainWnd(HWND window)
{
    std::lock_guard<std::mutex> lock(m_csSetup);
    m_mainWnd = window;
    CAudioTranslation* real = m_object.Loaded();
    return real != nullptr ? real->SetMainWnd(window) : 1;
}

#define ORV_FORWARD(call)                    \
    CAudioTranslation* real = Real();        \
    if (real == nullptr)                     \
        return 0;                            \
    return real->call

int CModuleAudio::Capture_InitAllParam() { ORV_FORWARD(Capture_InitAllParam()); }
int CModuleAudio::Capture_GetSoundCaptureDevice(NameList& names) { ORV_FORWARD(Capture_GetSoundCaptureDevice(names)); }
int CModuleAudio::Capture_InitSoundCaptureDevice(int index) { ORV_FORWARD(Capture_InitSoundCaptureDevice(index)); }
int CModuleAudio::Capture_StartCaptureSound(const WAVEFORMATEX& pcm) { ORV_FORWARD(Capture_StartCaptureSound(pcm)); }
int CModuleAudio::Capture_GetPCMFormat(WaveFormatBlock& pcm) { ORV_FORWARD(Capture_GetPCMFormat(pcm)); }
int CModuleAudio::Capture_StartCompressWaveStream() { ORV_FORWARD(Capture_StartCompressWaveStream()); }
int CModuleAudio::Capture_GetSoundCaptureData(ByteBuffer& data) { ORV_FORWARD(Capture_GetSoundCaptureData(data)); }
int CModuleAudio::Capture_SetSystemVolume(int volume) { ORV_FORWARD(Capture_SetSystemVolume(volume)); }
int CModuleAudio::Capture_GetSystemVolume(int& volume) { ORV_FORWARD(Capture_GetSystemVolume(volume)); }
int CModuleAudio::Sound_GetSoundDevice(NameList& names) { ORV_FORWARD(Sound_GetSoundDevice(names)); }
int CModuleAudio::Sound_InitSoundDevice(int index) { ORV_FORWARD(Sound_InitSoundDevice(index)); }
int CModuleAudio::Sound_StartDecompressWaveStream() { ORV_FORWARD(Sound_StartDecompressWaveStream()); }
int CModuleAudio::Sound_PlayWaveStream(const uint8_t* pcm, size_t length) { ORV_FORWARD(Sound_PlayWaveStream(pcm, length)); }
int CModuleAudio::Sound_SetSystemVolume(int volume) { ORV_FORWARD(Sound_SetSystemVolume(volume)); }
int CModuleAudio::Sound_GetSystemVolume(int& volume) { ORV_FORWARD(Sound_GetSystemVolume(volume)); }

int CModuleAudio::Capture_SetPCMFormat(uint16_t tag, const WaveFormatBlock& pcm)
{
    ORV_FORWARD(Capture_SetPCMFormat(tag, pcm));
}

int CModuleAudio::Capture_SetCompressFormat(uint16_t tag, const WaveFormatBlock& compressed)
{
    ORV_FORWARD(Capture_SetCompressFormat(tag, compressed));
}

int CModuleAudio::Capture_GetCompressFormat(uint16_t& tag, WaveFormatBlock& compressed)
{
    ORV_FORWARD(Capture_GetCompressFormat(tag, compressed));
}

int CModuleAudio::Capture_GetSoundCaptureFormat(WAVEFORMATEX& format)
{
    ORV_FORWARD(Capture_GetSoundCaptureFormat(format));
}

int CModuleAudio::Capture_CompressWaveStream(const uint8_t* data, size_t length, ByteBuffer& out)
{
    ORV_FORWARD(Capture_CompressWaveStream(data, length, out));
}

int CModuleAudio::Sound_SetDeompressFormat(uint16_t tag, const WaveFormatBlock& compressed,
                                           const WaveFormatBlock& pcm)
{
    ORV_FORWARD(Sound_SetDeompressFormat(tag, compressed, pcm));
}

int CModuleAudio::Sound_DecompressWaveStream(const uint8_t* data, size_t length, ByteBuffer& out)
{
    ORV_FORWARD(Sound_DecompressWaveStream(data, length, out));
}

#undef ORV_FORWARD

// Stopping what never started loads nothing.
void CModuleAudio::Capture_StopCompressWaveStream()
{
    if (CAudioTranslation* real = m_object.Loaded())
        real->Capture_StopCompressWaveStream();
}

void CModuleAudio::Sound_StopDecompressWaveStream()
{
    if (CAudioTranslation* real = m_object.Loaded())
        real->Sound_StopDecompressWaveStream();
}

int CModuleAudio::Capture_StopCaptureSound()
{
    CAudioTranslation* real = m_object.Loaded();
    return real != nullptr ? real->Capture_StopCaptureSound() : Fail("Sound capture not started.");
}

CodecSet CreateModuleBackedCodecs(const std::string& modulePath)
{
    CodecSet set;
    set.camera = std::make_unique<CModulePictavox>(modulePath, &CodecSet::camera);
    set.display = std::make_unique<CModulePictavox>(modulePath, &CodecSet::display);
    set.sound = std::make_unique<CModuleAudio>(modulePath);
    return set;
}

} // namespace lumacast
