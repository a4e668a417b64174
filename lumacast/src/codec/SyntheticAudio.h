#pragma once
// The built-in sound devices: a 440 Hz tone as the microphone, delivered in
// 20 ms blocks at the pace of real time, a pass-through "compression", and
// a sound sink that counts and keeps what it is given.
#include "lumacast/src/codec/Pictavox.h"

#include <atomic>
#include <chrono>
#include <mutex>

namespace lumacast {

class CSyntheticAudio : public CAudioTranslation {
public:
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

    // What the sink was given, for tests and benchmarks.
    long BlocksPlayed() const { return m_nBlocksPlayed.load(); }
    long BytesPlayed() const { return m_nBytesPlayed.load(); }
    ByteBuffer LastBlock() const;
    WaveFormatBlock PlaybackCompressedFormat() const;

protected:
    int CaptureFail(const std::string& text);
    int SoundFail(const std::string& text);

    int m_nInputDevices = 1;
    int m_nOutputDevices = 1;

private:
    mutable std::mutex m_csState; // error texts, formats, the sink's last block
    std::string m_strCaptureError;
    std::string m_strSoundError;
    // Capture side
    std::atomic<bool> m_bCaptureDevice {false};
    bool m_bCapturing = false;
    std::atomic<bool> m_bCompressing {false};
    WAVEFORMATEX m_captureFormat;
    WaveFormatBlock m_pcmFormat;
    WaveFormatBlock m_compressFormat;
    uint64_t m_nSample = 0;
    std::chrono::steady_clock::time_point m_nextBlock;
    std::atomic<int> m_nInputVolume {80};
    // Playback side
    std::atomic<bool> m_bSoundDevice {false};
    std::atomic<bool> m_bDecompressing {false};
    WaveFormatBlock m_playCompressed;
    std::atomic<int> m_nOutputVolume {80};
    ByteBuffer m_lastBlock;
    std::atomic<long> m_nBlocksPlayed {0};
    std::atomic<long> m_nBytesPlayed {0};
};

} // namespace lumacast
