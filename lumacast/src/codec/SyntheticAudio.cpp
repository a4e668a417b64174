#include "lumacast/src/codec/SyntheticAudio.h"

#include <cmath>
#include <thread>

namespace lumacast {

namespace {

constexpr int kBlocksPerSecond = 50;
constexpr double kToneHz = 440.0;

} // namespace

int CSyntheticAudio::CaptureFail(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_csState);
    m_strCaptureError = text;
    return 0;
}

int CSyntheticAudio::SoundFail(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_csState);
    m_strSoundError = text;
    return 0;
}

std::string CSyntheticAudio::Capture_GetLastError()
{
    std::lock_guard<std::mutex> lock(m_csState);
    return m_strCaptureError;
}

std::string CSyntheticAudio::Sound_GetLastError()
{
    std::lock_guard<std::mutex> lock(m_csState);
    return m_strSoundError;
}

int CSyntheticAudio::SetLogFilePath(const std::string&) { return 1; }
int CSyntheticAudio::SetDebugFileName(const std::string&, int) { return 1; }
int CSyntheticAudio::SetErrorFileName(const std::string&, int) { return 1; }
int CSyntheticAudio::SetWriteLogType(int) { return 1; }
int CSyntheticAudio::SetMainWnd(HWND) { return 1; }
int CSyntheticAudio::Capture_InitAllParam() { return 1; }

int CSyntheticAudio::Capture_GetSoundCaptureDevice(NameList& names)
{
    names.clear();
    for (int i = 0; i < m_nInputDevices; ++i)
        names.push_back("Orvelle test tone");
    return 1;
}

int CSyntheticAudio::Capture_InitSoundCaptureDevice(int index)
{
    if (index < 0 || index >= m_nInputDevices)
        return CaptureFail("Sound input index out of range.");
    m_bCaptureDevice = true;
    return 1;
}

int CSyntheticAudio::Capture_StartCaptureSound(const WAVEFORMATEX& pcm)
{
    if (!m_bCaptureDevice)
        return CaptureFail("Sound input not initialised.");
    if (pcm.wFormatTag != WAVE_FORMAT_PCM || pcm.wBitsPerSample != 16 || pcm.nChannels < 1 || pcm.nChannels > 2 ||
        pcm.nSamplesPerSec < 8000 || pcm.nSamplesPerSec > 192000)
        return CaptureFail("Unsupported capture format.");
    std::lock_guard<std::mutex> lock(m_csState);
    m_captureFormat = pcm;
    m_captureFormat.nBlockAlign = uint16_t(pcm.nChannels * 2);
    m_bCapturing = true;
    m_nSample = 0;
    m_nextBlock = std::chrono::steady_clock::now();
    return 1;
}

int CSyntheticAudio::Capture_SetPCMFormat(uint16_t, const WaveFormatBlock& pcm)
{
    if (pcm.size() < kWaveFormatSize)
        return CaptureFail("Bad PCM format.");
    std::lock_guard<std::mutex> lock(m_csState);
    m_pcmFormat = pcm;
    return 1;
}

int CSyntheticAudio::Capture_SetCompressFormat(uint16_t, const WaveFormatBlock& compressed)
{
    if (compressed.size() < kWaveFormatSize)
        return CaptureFail("Bad compression format.");
    std::lock_guard<std::mutex> lock(m_csState);
    m_compressFormat = compressed;
    return 1;
}

int CSyntheticAudio::Capture_GetCompressFormat(uint16_t& tag, WaveFormatBlock& compressed)
{
    std::lock_guard<std::mutex> lock(m_csState);
    if (m_compressFormat.empty())
        return 0;
    tag = WAVE_FORMAT_MPEGLAYER3;
    compressed = m_compressFormat;
    return 1;
}

int CSyntheticAudio::Capture_GetPCMFormat(WaveFormatBlock& pcm)
{
    std::lock_guard<std::mutex> lock(m_csState);
    if (m_pcmFormat.empty())
        return 0;
    pcm = m_pcmFormat;
    return 1;
}

int CSyntheticAudio::Capture_GetSoundCaptureFormat(WAVEFORMATEX& format)
{
    std::lock_guard<std::mutex> lock(m_csState);
    format = m_captureFormat;
    return 1;
}

int CSyntheticAudio::Capture_StartCompressWaveStream()
{
    if (!m_bCapturing)
        return CaptureFail("Capture not started.");
    m_bCompressing = true;
    return 1;
}

int CSyntheticAudio::Capture_GetSoundCaptureData(ByteBuffer& data)
{
    WAVEFORMATEX f;
    std::chrono::steady_clock::time_point due;
    {
        std::lock_guard<std::mutex> lock(m_csState);
        if (!m_bCapturing) {
            m_strCaptureError = "Capture not started.";
            return 0;
        }
        f = m_captureFormat;
        due = m_nextBlock;
        m_nextBlock += std::chrono::microseconds(1000000 / kBlocksPerSecond);
    }
    // A microphone hands out a block when it is full: wait for real time to catch up.
    std::this_thread::sleep_until(due);
    const size_t frames = f.nSamplesPerSec / kBlocksPerSecond;
    data.resize(frames * f.nChannels * 2);
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(m_nSample++) / f.nSamplesPerSec;
        const int16_t v = int16_t(8000.0 * std::sin(2.0 * M_PI * kToneHz * t));
        for (int c = 0; c < f.nChannels; ++c) {
            data[(i * f.nChannels + size_t(c)) * 2] = uint8_t(v);
            data[(i * f.nChannels + size_t(c)) * 2 + 1] = uint8_t(uint16_t(v) >> 8);
        }
    }
    return 1;
}

int CSyntheticAudio::Capture_CompressWaveStream(const uint8_t* data, size_t length, ByteBuffer& out)
{
    if (!m_bCompressing)
        return CaptureFail("Compression not started.");
    out.assign(data, data + length);
    return 1;
}

void CSyntheticAudio::Capture_StopCompressWaveStream()
{
    m_bCompressing = false;
}

int CSyntheticAudio::Capture_StopCaptureSound()
{
    std::lock_guard<std::mutex> lock(m_csState);
    m_bCapturing = false;
    return 1;
}

int CSyntheticAudio::Capture_SetSystemVolume(int volume)
{
    if (volume < 0 || volume > 100)
        return CaptureFail("Volume out of range.");
    m_nInputVolume = volume;
    return 1;
}

int CSyntheticAudio::Capture_GetSystemVolume(int& volume)
{
    volume = m_nInputVolume;
    return 1;
}

int CSyntheticAudio::Sound_GetSoundDevice(NameList& names)
{
    names.clear();
    for (int i = 0; i < m_nOutputDevices; ++i)
        names.push_back("Orvelle sound sink");
    return 1;
}

int CSyntheticAudio::Sound_InitSoundDevice(int index)
{
    if (index < 0 || index >= m_nOutputDevices)
        return SoundFail("Sound output index out of range.");
    m_bSoundDevice = true;
    return 1;
}

int CSyntheticAudio::Sound_SetDeompressFormat(uint16_t, const WaveFormatBlock& compressed, const WaveFormatBlock& pcm)
{
    if (!m_bSoundDevice)
        return SoundFail("Sound output not initialised.");
    if (compressed.size() < kWaveFormatSize || pcm.size() < kWaveFormatSize)
        return SoundFail("Bad sound format.");
    std::lock_guard<std::mutex> lock(m_csState);
    m_playCompressed = compressed;
    return 1;
}

int CSyntheticAudio::Sound_StartDecompressWaveStream()
{
    if (!m_bSoundDevice)
        return SoundFail("Sound output not initialised.");
    m_bDecompressing = true;
    return 1;
}

int CSyntheticAudio::Sound_DecompressWaveStream(const uint8_t* data, size_t length, ByteBuffer& out)
{
    if (!m_bDecompressing)
        return SoundFail("Decompression not started.");
    out.assign(data, data + length);
    return 1;
}

int CSyntheticAudio::Sound_PlayWaveStream(const uint8_t* pcm, size_t length)
{
    if (!m_bDecompressing)
        return SoundFail("Decompression not started.");
    {
        std::lock_guard<std::mutex> lock(m_csState);
        m_lastBlock.assign(pcm, pcm + length);
    }
    m_nBytesPlayed += long(length);
    ++m_nBlocksPlayed;
    return 1;
}

void CSyntheticAudio::Sound_StopDecompressWaveStream()
{
    m_bDecompressing = false;
}

int CSyntheticAudio::Sound_SetSystemVolume(int volume)
{
    if (volume < 0 || volume > 100)
        return SoundFail("Volume out of range.");
    m_nOutputVolume = volume;
    return 1;
}

int CSyntheticAudio::Sound_GetSystemVolume(int& volume)
{
    volume = m_nOutputVolume;
    return 1;
}

ByteBuffer CSyntheticAudio::LastBlock() const
{
    std::lock_guard<std::mutex> lock(m_csState);
    return m_lastBlock;
}

WaveFormatBlock CSyntheticAudio::PlaybackCompressedFormat() const
{
    std::lock_guard<std::mutex> lock(m_csState);
    return m_playCompressed;
}

} // namespace lumacast
