// The sound object of the FFmpeg backend: MP3 there and back on a tone,
// recording and playing through ALSA's null device, and the failures of a
// machine without a sound card.
#include "lumacast/src/codec/ffmpeg/AlsaAudio.h"
#include "lumacast/src/codec/ffmpeg/Mp3Codec.h"
#include "tests/lumacast/ffmpeg/NullSound.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace lumacast;
using namespace lumacast::ff;

namespace {

constexpr double kToneHz = 440.0;

// Interleaved 16-bit stereo, the tone on both channels.
ByteBuffer Tone(int rate, size_t frames, size_t& phase)
{
    ByteBuffer pcm(frames * 4);
    for (size_t i = 0; i < frames; ++i, ++phase) {
        const int16_t v = int16_t(10000.0 * std::sin(2.0 * M_PI * kToneHz * double(phase) / rate));
        for (int c = 0; c < 2; ++c) {
            pcm[i * 4 + size_t(c) * 2] = uint8_t(v);
            pcm[i * 4 + size_t(c) * 2 + 1] = uint8_t(uint16_t(v) >> 8);
        }
    }
    return pcm;
}

int16_t Sample(const ByteBuffer& pcm, size_t frame, int channel)
{
    const size_t at = frame * 4 + size_t(channel) * 2;
    return int16_t(uint16_t(pcm[at]) | uint16_t(pcm[at + 1]) << 8);
}

// Rising zero crossings a second, and the root mean square, of one channel,
// after the first tenth of a second (the codecs' delay, near silence).
void Measure(const ByteBuffer& pcm, int rate, int channel, double& hz, double& rms)
{
    const size_t skip = size_t(rate) / 10;
    const size_t frames = pcm.size() / 4 > skip ? pcm.size() / 4 - skip : 0;
    size_t rising = 0;
    double sum = 0;
    for (size_t i = skip + 1; i < skip + frames; ++i) {
        rising += Sample(pcm, i - 1, channel) < 0 && Sample(pcm, i, channel) >= 0;
        sum += double(Sample(pcm, i, channel)) * Sample(pcm, i, channel);
    }
    hz = frames > 0 ? double(rising) * rate / double(frames) : 0;
    rms = frames > 0 ? std::sqrt(sum / double(frames)) : 0;
}

WAVEFORMATEX PcmFormat(int rate)
{
    WAVEFORMATEX f;
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = 2;
    f.nSamplesPerSec = uint32_t(rate);
    f.nAvgBytesPerSec = uint32_t(rate) * 4;
    f.nBlockAlign = 4;
    f.wBitsPerSample = 16;
    return f;
}

// The compression format a session asks for.
WaveFormatBlock Mp3Format()
{
    MPEGLAYER3WAVEFORMAT f;
    f.wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    f.wfx.nChannels = 2;
    f.wfx.nSamplesPerSec = 22050;
    f.wfx.nAvgBytesPerSec = 7000;
    f.wfx.nBlockAlign = 1;
    f.wfx.cbSize = 12;
    f.wID = 1;
    f.fdwFlags = 2;
    f.nBlockSize = 182;
    f.nFramesPerBlock = 1;
    return BlockOf(f);
}

} // namespace

TEST(Mp3Codec, AToneComesBackAtItsPitchAndLoudness)
{
    for (int rate : {44100, 22050}) {
        CMp3Encoder encoder;
        CMp3Decoder decoder;
        std::string error;
        ASSERT_TRUE(encoder.Open({2, rate}, {2, 22050}, 56000, error)) << error;
        ASSERT_TRUE(decoder.Open({2, rate}, error)) << error;
        size_t phase = 0, compressed = 0;
        ByteBuffer played;
        const size_t block = size_t(rate) * 1152 / 44100;
        const int blocks = 80; // about two seconds
        for (int i = 0; i < blocks; ++i) {
            ByteBuffer mp3, pcm;
            ASSERT_TRUE(encoder.Encode(Tone(rate, block, phase).data(), block * 4, mp3, error)) << error;
            compressed += mp3.size();
            if (mp3.empty())
                continue; // the encoder is still filling up
            ASSERT_TRUE(decoder.Decode(mp3.data(), mp3.size(), pcm, error)) << error;
            // Each block decodes on its own: nothing waits for the next one.
            EXPECT_FALSE(pcm.empty()) << "block " << i;
            played.insert(played.end(), pcm.begin(), pcm.end());
        }
        // Nearly all of the sound arrives, at its pitch and about its loudness.
        EXPECT_GT(played.size(), block * 4 * (blocks - 6)) << rate;
        EXPECT_LE(played.size(), block * 4 * blocks) << rate;
        for (int channel : {0, 1}) {
            double hz = 0, rms = 0;
            Measure(played, rate, channel, hz, rms);
            EXPECT_NEAR(hz, kToneHz, 5.0) << rate;
            EXPECT_NEAR(rms, 10000.0 / std::sqrt(2.0), 1500.0) << rate;
        }
        // 56 kbit/s: about 7000 bytes a second.
        const double seconds = double(block) * blocks / rate;
        EXPECT_NEAR(double(compressed) / seconds, 7000.0, 1000.0) << rate;
    }
}

TEST(Mp3Codec, BadInputIsRefused)
{
    CMp3Encoder encoder;
    CMp3Decoder decoder;
    std::string error;
    ByteBuffer out;
    const uint8_t junk[300] = {0xFF, 0xFB, 0x10};
    EXPECT_FALSE(encoder.Encode(junk, 4, out, error));
    EXPECT_EQ(error, "Compression not started.");
    EXPECT_FALSE(encoder.Open({2, 44100}, {2, 96000}, 56000, error)) << "MP3 has no 96 kHz";
    EXPECT_FALSE(encoder.Open({3, 44100}, {2, 22050}, 56000, error));
    ASSERT_TRUE(encoder.Open({2, 44100}, {2, 22050}, 56000, error));
    EXPECT_FALSE(encoder.Encode(junk, 3, out, error)) << "half a sample";
    EXPECT_EQ(error, "Bad sound block.");
    ASSERT_TRUE(decoder.Open({2, 44100}, error));
    EXPECT_FALSE(decoder.Decode(junk, 0, out, error));
    // Bytes that are no MP3 give no sound and no crash.
    EXPECT_TRUE(decoder.Decode(junk, sizeof(junk), out, error)) << error;
}

TEST(AlsaAudio, RecordsAndPlaysThroughTheNullDevice)
{
    CAlsaAudio sound(lumatest::NullSound());
    NameList inputs, outputs;
    ASSERT_TRUE(sound.Capture_GetSoundCaptureDevice(inputs));
    ASSERT_EQ(inputs, NameList {"null"});
    ASSERT_TRUE(sound.Capture_InitSoundCaptureDevice(0)) << sound.Capture_GetLastError();
    ASSERT_TRUE(sound.Capture_StartCaptureSound(PcmFormat(44100))) << sound.Capture_GetLastError();
    WaveFormatBlock pcmBlock(50, 0);
    WAVEFORMATEX pcm = PcmFormat(44100);
    pcm.cbSize = 32;
    std::memcpy(pcmBlock.data(), &pcm, sizeof(pcm));
    ASSERT_TRUE(sound.Capture_SetPCMFormat(WAVE_FORMAT_MPEGLAYER3, pcmBlock));
    ASSERT_TRUE(sound.Capture_SetCompressFormat(WAVE_FORMAT_MPEGLAYER3, Mp3Format()));
    uint16_t tag = 0;
    WaveFormatBlock compressed, intermediate;
    ASSERT_TRUE(sound.Capture_GetCompressFormat(tag, compressed));
    EXPECT_EQ(tag, WAVE_FORMAT_MPEGLAYER3);
    EXPECT_EQ(compressed, Mp3Format());
    ASSERT_TRUE(sound.Capture_GetPCMFormat(intermediate));
    EXPECT_EQ(intermediate, pcmBlock);
    WAVEFORMATEX recording;
    ASSERT_TRUE(sound.Capture_GetSoundCaptureFormat(recording));
    EXPECT_EQ(recording.nSamplesPerSec, 44100u);
    ASSERT_TRUE(sound.Capture_StartCompressWaveStream()) << sound.Capture_GetLastError();

    ASSERT_TRUE(sound.Sound_GetSoundDevice(outputs));
    ASSERT_EQ(outputs, NameList {"null"});
    ASSERT_TRUE(sound.Sound_InitSoundDevice(0)) << sound.Sound_GetLastError();
    ASSERT_TRUE(sound.Sound_SetDeompressFormat(WAVE_FORMAT_MPEGLAYER3, compressed, intermediate))
        << sound.Sound_GetLastError();
    ASSERT_TRUE(sound.Sound_StartDecompressWaveStream()) << sound.Sound_GetLastError();

    size_t played = 0;
    for (int i = 0; i < 20; ++i) {
        ByteBuffer block, mp3, out;
        ASSERT_TRUE(sound.Capture_GetSoundCaptureData(block)) << sound.Capture_GetLastError();
        ASSERT_EQ(block.size(), 1152u * 4) << "one MP3 frame's length";
        ASSERT_TRUE(sound.Capture_CompressWaveStream(block.data(), block.size(), mp3)) << sound.Capture_GetLastError();
        if (mp3.empty())
            continue;
        ASSERT_TRUE(sound.Sound_DecompressWaveStream(mp3.data(), mp3.size(), out)) << sound.Sound_GetLastError();
        ASSERT_TRUE(sound.Sound_PlayWaveStream(out.data(), out.size())) << sound.Sound_GetLastError();
        played += out.size();
    }
    EXPECT_GT(played, 1152u * 4 * 15);
    sound.Sound_StopDecompressWaveStream();
    ByteBuffer out;
    EXPECT_FALSE(sound.Sound_PlayWaveStream(nullptr, 0));
    EXPECT_EQ(sound.Sound_GetLastError(), "Decompression not started.");
    sound.Capture_StopCompressWaveStream();
    ASSERT_TRUE(sound.Capture_StopCaptureSound());
    ByteBuffer block;
    EXPECT_FALSE(sound.Capture_GetSoundCaptureData(block));
    EXPECT_EQ(sound.Capture_GetLastError(), "Capture not started.");
}

TEST(AlsaAudio, WithoutASoundCardEveryStepFailsWithItsReason)
{
    // A machine without a card lists nothing; a named device that does not exist fails to open.
    SoundOptions none;
    none.listSystem = false;
    CAlsaAudio empty(none);
    NameList names {"stale"};
    ASSERT_TRUE(empty.Capture_GetSoundCaptureDevice(names));
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(empty.Capture_InitSoundCaptureDevice(0));
    EXPECT_EQ(empty.Capture_GetLastError(), "Sound input index out of range.");
    ASSERT_TRUE(empty.Sound_GetSoundDevice(names));
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(empty.Sound_InitSoundDevice(0));
    EXPECT_EQ(empty.Sound_GetLastError(), "Sound output index out of range.");

    SoundOptions missing;
    missing.listSystem = false;
    missing.extraInputs = {"orvelle_no_such_pcm"};
    missing.extraOutputs = {"orvelle_no_such_pcm"};
    CAlsaAudio gone(missing);
    ASSERT_TRUE(gone.Capture_GetSoundCaptureDevice(names));
    EXPECT_FALSE(gone.Capture_InitSoundCaptureDevice(0));
    EXPECT_NE(gone.Capture_GetLastError().find("Cannot open orvelle_no_such_pcm"), std::string::npos);
    EXPECT_FALSE(gone.Capture_StartCaptureSound(PcmFormat(44100)));
    EXPECT_EQ(gone.Capture_GetLastError(), "Sound input not initialised.");
    EXPECT_FALSE(gone.Capture_StartCompressWaveStream());
    ASSERT_TRUE(gone.Sound_GetSoundDevice(names));
    EXPECT_FALSE(gone.Sound_InitSoundDevice(0));
    EXPECT_FALSE(gone.Sound_SetDeompressFormat(WAVE_FORMAT_MPEGLAYER3, Mp3Format(), BlockOf(PcmFormat(44100))));
    EXPECT_EQ(gone.Sound_GetLastError(), "Sound output not initialised.");
    EXPECT_FALSE(gone.Sound_StartDecompressWaveStream());
}

TEST(AlsaAudio, FormatsOutsideWhatTheCodecsTakeAreRefused)
{
    CAlsaAudio sound(lumatest::NullSound());
    NameList names;
    ASSERT_TRUE(sound.Capture_GetSoundCaptureDevice(names));
    ASSERT_TRUE(sound.Capture_InitSoundCaptureDevice(0));
    WAVEFORMATEX eightBit = PcmFormat(44100);
    eightBit.wBitsPerSample = 8;
    EXPECT_FALSE(sound.Capture_StartCaptureSound(eightBit));
    EXPECT_EQ(sound.Capture_GetLastError(), "Unsupported capture format.");
    EXPECT_FALSE(sound.Capture_SetCompressFormat(1, Mp3Format())) << "not MPEG Layer-3";
    EXPECT_FALSE(sound.Capture_SetCompressFormat(WAVE_FORMAT_MPEGLAYER3, WaveFormatBlock(10, 0))) << "too short";
    EXPECT_FALSE(sound.Capture_SetPCMFormat(WAVE_FORMAT_MPEGLAYER3, WaveFormatBlock(17, 0)));
    uint16_t tag = 0;
    WaveFormatBlock f;
    EXPECT_FALSE(sound.Capture_GetCompressFormat(tag, f)) << "none was set";
    ASSERT_TRUE(sound.Sound_GetSoundDevice(names));
    ASSERT_TRUE(sound.Sound_InitSoundDevice(0));
    EXPECT_FALSE(sound.Sound_SetDeompressFormat(1, Mp3Format(), BlockOf(PcmFormat(44100))));
    EXPECT_FALSE(sound.Sound_SetDeompressFormat(WAVE_FORMAT_MPEGLAYER3, Mp3Format(), BlockOf(eightBit)));
}

TEST(AlsaAudio, VolumesNeedAMixer)
{
    if (!ListAlsaDevices(false).empty())
        GTEST_SKIP() << "this machine has a sound card";
    CAlsaAudio sound;
    int volume = -1;
    EXPECT_FALSE(sound.Sound_GetSystemVolume(volume));
    EXPECT_NE(sound.Sound_GetLastError().find("No sound mixer"), std::string::npos) << sound.Sound_GetLastError();
    EXPECT_FALSE(sound.Capture_SetSystemVolume(50));
    EXPECT_NE(sound.Capture_GetLastError().find("No sound mixer"), std::string::npos);
    EXPECT_FALSE(sound.Sound_SetSystemVolume(101));
    EXPECT_EQ(sound.Sound_GetLastError(), "Volume out of range.");
}
