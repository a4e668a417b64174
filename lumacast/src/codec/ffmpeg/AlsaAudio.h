#pragma once
// The sound devices on ALSA and the audio codec on FFmpeg: recording in
// blocks of one MP3 frame's length, compression to MP3 with LAME, the mp3
// decoder on the playing side, and the system volumes through the mixer.
// The recording and playing halves have locks of their own, so one thread
// can record while another compresses and a third plays.
#include "lumacast/src/codec/Pictavox.h"
#include "lumacast/src/codec/ffmpeg/AlsaDevices.h"
#include "lumacast/src/codec/ffmpeg/Mp3Codec.h"

#include <atomic>
#include <mutex>

namespace lumacast::ff {

struct SoundOptions {
    bool listSystem = true;  // the devices ALSA's hints list
    NameList extraInputs;    // more ALSA device names after them (tests: "null")
    NameList extraOutputs;
};

class CAlsaAudio : public CAudioTranslation {
public:
    explicit CAlsaAudio(SoundOptions options = SoundOptions());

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

    // Blocks handed to the output device, for tests and benchmarks.
    long BlocksPlayed() const { return m_nBlocksPlayed.load(); }

private:
    NameList Devices(bool capture) const;
    int CaptureFail(const std::string& text);
    int SoundFail(const std::string& text);

    SoundOptions m_options;
    std::mutex m_csText;
    std::string m_strCaptureError;
    std::string m_strSoundError;

    // Recording: device and formats under m_csCapture, encoder under m_csCompress.
    std::mutex m_csCapture;
    NameList m_inputs;
    CAlsaPcm m_input;
    WAVEFORMATEX m_captureFormat;
    bool m_bCapturing = false;
    WaveFormatBlock m_pcmFormat;
    WaveFormatBlock m_compressFormat;
    std::mutex m_csCompress;
    CMp3Encoder m_encoder;

    // Playing: everything under m_csPlay.
    std::mutex m_csPlay;
    NameList m_outputs;
    CAlsaPcm m_output;
    PcmShape m_playShape;
    CMp3Decoder m_decoder;
    std::atomic<long> m_nBlocksPlayed {0};
};

} // namespace lumacast::ff
