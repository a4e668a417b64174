#include "lumacast/src/codec/ffmpeg/AlsaAudio.h"

namespace lumacast::ff {

namespace {

constexpr int kWaitMs = 1000;      // a device silent this long has failed
constexpr unsigned kBufferMs = 200; // sound held in the device

bool PcmFormatAllowed(const WAVEFORMATEX& f)
{
    return f.wFormatTag == WAVE_FORMAT_PCM && f.wBitsPerSample == 16 && f.nChannels >= 1 && f.nChannels <= 2 &&
           f.nSamplesPerSec >= 8000 && f.nSamplesPerSec <= 192000;
}

// A block of one MP3 frame's length at the MP3 side's rate (1152 samples at 44100).
size_t BlockFrames(uint32_t rate)
{
    return std::max<size_t>(64, size_t(rate) * 1152 / 44100);
}

} // namespace

CAlsaAudio::CAlsaAudio(SoundOptions options) : m_options(std::move(options))
{
    QuietLibraryMessages();
}

NameList CAlsaAudio::Devices(bool capture) const
{
    NameList names = m_options.listSystem ? ListAlsaDevices(capture) : NameList();
    const NameList& extra = capture ? m_options.extraInputs : m_options.extraOutputs;
    names.insert(names.end(), extra.begin(), extra.end());
    return names;
}

int CAlsaAudio::CaptureFail(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_csText);
    m_strCaptureError = text;
    return 0;
}

int CAlsaAudio::SoundFail(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_csText);
    m_strSoundError = text;
    return 0;
}

std::string CAlsaAudio::Capture_GetLastError()
{
    std::lock_guard<std::mutex> lock(m_csText);
    return m_strCaptureError;
}

std::string CAlsaAudio::Sound_GetLastError()
{
    std::lock_guard<std::mutex> lock(m_csText);
    return m_strSoundError;
}

int CAlsaAudio::SetLogFilePath(const std::string&) { return 1; }
int CAlsaAudio::SetDebugFileName(const std::string&, int) { return 1; }
int CAlsaAudio::SetErrorFileName(const std::string&, int) { return 1; }
int CAlsaAudio::SetWriteLogType(int) { return 1; }
int CAlsaAudio::SetMainWnd(HWND) { return 1; }

// ---- recording -----------------------------------------------------------

int CAlsaAudio::Capture_InitAllParam() { return 1; }

int CAlsaAudio::Capture_GetSoundCaptureDevice(NameList& names)
{
    std::lock_guard<std::mutex> lock(m_csCapture);
    m_inputs = Devices(true);
    names = m_inputs;
    return 1;
}

int CAlsaAudio::Capture_InitSoundCaptureDevice(int index)
{
    std::lock_guard<std::mutex> lock(m_csCapture);
    if (index < 0 || index >= int(m_inputs.size()))
        return CaptureFail("Sound input index out of range.");
    m_bCapturing = false;
    std::string error;
    if (!m_input.Open(m_inputs[size_t(index)], true, error))
        return CaptureFail(error);
    return 1;
}

int CAlsaAudio::Capture_StartCaptureSound(const WAVEFORMATEX& pcm)
{
    std::lock_guard<std::mutex> lock(m_csCapture);
    if (!m_input.IsOpen())
        return CaptureFail("Sound input not initialised.");
    if (!PcmFormatAllowed(pcm))
        return CaptureFail("Unsupported capture format.");
    std::string error;
    if (!m_input.Configure(pcm.nChannels, pcm.nSamplesPerSec, kBufferMs, error))
        return CaptureFail(error);
    m_captureFormat = pcm;
    m_captureFormat.nBlockAlign = uint16_t(pcm.nChannels * 2);
    m_captureFormat.nAvgBytesPerSec = pcm.nSamplesPerSec * m_captureFormat.nBlockAlign;
    m_bCapturing = true;
    return 1;
}

int CAlsaAudio::Capture_SetPCMFormat(uint16_t, const WaveFormatBlock& pcm)
{
    if (pcm.size() < kWaveFormatSize || !PcmFormatAllowed(WaveFormatOf(pcm)))
        return CaptureFail("Bad PCM format.");
    std::lock_guard<std::mutex> lock(m_csCapture);
    m_pcmFormat = pcm;
    return 1;
}

int CAlsaAudio::Capture_SetCompressFormat(uint16_t tag, const WaveFormatBlock& compressed)
{
    const WAVEFORMATEX f = WaveFormatOf(compressed);
    if (tag != WAVE_FORMAT_MPEGLAYER3 || compressed.size() < kWaveFormatSize ||
        f.wFormatTag != WAVE_FORMAT_MPEGLAYER3 || f.nChannels < 1 || f.nChannels > 2 || f.nSamplesPerSec < 8000 ||
        f.nSamplesPerSec > 48000 || f.nAvgBytesPerSec == 0)
        return CaptureFail("Unsupported compression format.");
    std::lock_guard<std::mutex> lock(m_csCapture);
    m_compressFormat = compressed;
    return 1;
}

int CAlsaAudio::Capture_GetCompressFormat(uint16_t& tag, WaveFormatBlock& compressed)
{
    std::lock_guard<std::mutex> lock(m_csCapture);
    if (m_compressFormat.empty())
        return CaptureFail("No compression format.");
    tag = WAVE_FORMAT_MPEGLAYER3;
    compressed = m_compressFormat;
    return 1;
}

int CAlsaAudio::Capture_GetPCMFormat(WaveFormatBlock& pcm)
{
    std::lock_guard<std::mutex> lock(m_csCapture);
    if (m_pcmFormat.empty())
        return CaptureFail("No PCM format.");
    pcm = m_pcmFormat;
    return 1;
}

int CAlsaAudio::Capture_GetSoundCaptureFormat(WAVEFORMATEX& format)
{
    std::lock_guard<std::mutex> lock(m_csCapture);
    if (!m_bCapturing)
        return CaptureFail("Capture not started.");
    format = m_captureFormat;
    return 1;
}

int CAlsaAudio::Capture_StartCompressWaveStream()
{
    WAVEFORMATEX in, out;
    {
        std::lock_guard<std::mutex> lock(m_csCapture);
        if (!m_bCapturing)
            return CaptureFail("Capture not started.");
        if (m_compressFormat.empty())
            return CaptureFail("No compression format.");
        in = m_captureFormat;
        out = WaveFormatOf(m_compressFormat);
    }
    std::lock_guard<std::mutex> lock(m_csCompress);
    std::string error;
    if (!m_encoder.Open({in.nChannels, int(in.nSamplesPerSec)}, {out.nChannels, int(out.nSamplesPerSec)},
                        int(out.nAvgBytesPerSec) * 8, error))
        return CaptureFail(error);
    return 1;
}

int CAlsaAudio::Capture_GetSoundCaptureData(ByteBuffer& data)
{
    std::lock_guard<std::mutex> lock(m_csCapture);
    if (!m_bCapturing)
        return CaptureFail("Capture not started.");
    const size_t frames = BlockFrames(m_captureFormat.nSamplesPerSec);
    data.resize(frames * m_captureFormat.nBlockAlign);
    std::string error;
    if (!m_input.Read(data.data(), frames, kWaitMs, error)) {
        data.clear();
        return CaptureFail(error);
    }
    return 1;
}

int CAlsaAudio::Capture_CompressWaveStream(const uint8_t* data, size_t length, ByteBuffer& out)
{
    std::lock_guard<std::mutex> lock(m_csCompress);
    std::string error;
    if (!m_encoder.Encode(data, length, out, error))
        return CaptureFail(error);
    return 1;
}

void CAlsaAudio::Capture_StopCompressWaveStream()
{
    std::lock_guard<std::mutex> lock(m_csCompress);
    m_encoder.Close();
}

int CAlsaAudio::Capture_StopCaptureSound()
{
    std::lock_guard<std::mutex> lock(m_csCapture);
    m_bCapturing = false;
    m_input.Close();
    return 1;
}

int CAlsaAudio::Capture_SetSystemVolume(int volume)
{
    if (volume < 0 || volume > 100)
        return CaptureFail("Volume out of range.");
    std::string error;
    if (!SetMixerVolume(true, volume, error))
        return CaptureFail(error);
    return 1;
}

int CAlsaAudio::Capture_GetSystemVolume(int& volume)
{
    std::string error;
    if (!GetMixerVolume(true, volume, error))
        return CaptureFail(error);
    return 1;
}

// ---- playing -------------------------------------------------------------

int CAlsaAudio::Sound_GetSoundDevice(NameList& names)
{
    std::lock_guard<std::mutex> lock(m_csPlay);
    m_outputs = Devices(false);
    names = m_outputs;
    return 1;
}

int CAlsaAudio::Sound_InitSoundDevice(int index)
{
    std::lock_guard<std::mutex> lock(m_csPlay);
    if (index < 0 || index >= int(m_outputs.size()))
        return SoundFail("Sound output index out of range.");
    m_decoder.Close();
    std::string error;
    if (!m_output.Open(m_outputs[size_t(index)], false, error))
        return SoundFail(error);
    return 1;
}

int CAlsaAudio::Sound_SetDeompressFormat(uint16_t tag, const WaveFormatBlock& compressed, const WaveFormatBlock& pcm)
{
    std::lock_guard<std::mutex> lock(m_csPlay);
    if (!m_output.IsOpen())
        return SoundFail("Sound output not initialised.");
    const WAVEFORMATEX c = WaveFormatOf(compressed), p = WaveFormatOf(pcm);
    if (tag != WAVE_FORMAT_MPEGLAYER3 || compressed.size() < kWaveFormatSize || c.wFormatTag != WAVE_FORMAT_MPEGLAYER3)
        return SoundFail("Unsupported compression format.");
    if (pcm.size() < kWaveFormatSize || !PcmFormatAllowed(p))
        return SoundFail("Bad PCM format.");
    std::string error;
    if (!m_output.Configure(p.nChannels, p.nSamplesPerSec, kBufferMs, error))
        return SoundFail(error);
    m_playShape = {p.nChannels, int(p.nSamplesPerSec)};
    return 1;
}

int CAlsaAudio::Sound_StartDecompressWaveStream()
{
    std::lock_guard<std::mutex> lock(m_csPlay);
    if (!m_output.IsConfigured())
        return SoundFail("Sound output not set up.");
    std::string error;
    if (!m_decoder.Open(m_playShape, error))
        return SoundFail(error);
    return 1;
}

int CAlsaAudio::Sound_DecompressWaveStream(const uint8_t* data, size_t length, ByteBuffer& out)
{
    std::lock_guard<std::mutex> lock(m_csPlay);
    std::string error;
    if (!m_decoder.Decode(data, length, out, error))
        return SoundFail(error);
    return 1;
}

int CAlsaAudio::Sound_PlayWaveStream(const uint8_t* pcm, size_t length)
{
    std::lock_guard<std::mutex> lock(m_csPlay);
    if (!m_decoder.IsOpen())
        return SoundFail("Decompression not started.");
    const size_t frameBytes = size_t(m_playShape.channels) * 2;
    if (pcm == nullptr || length % frameBytes != 0)
        return SoundFail("Bad sound block.");
    std::string error;
    if (!m_output.Write(pcm, length / frameBytes, kWaitMs, error))
        return SoundFail(error);
    ++m_nBlocksPlayed;
    return 1;
}

void CAlsaAudio::Sound_StopDecompressWaveStream()
{
    std::lock_guard<std::mutex> lock(m_csPlay);
    m_decoder.Close();
}

int CAlsaAudio::Sound_SetSystemVolume(int volume)
{
    if (volume < 0 || volume > 100)
        return SoundFail("Volume out of range.");
    std::string error;
    if (!SetMixerVolume(false, volume, error))
        return SoundFail(error);
    return 1;
}

int CAlsaAudio::Sound_GetSystemVolume(int& volume)
{
    std::string error;
    if (!GetMixerVolume(false, volume, error))
        return SoundFail(error);
    return 1;
}

} // namespace lumacast::ff
