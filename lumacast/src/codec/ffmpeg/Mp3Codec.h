#pragma once
// MP3 for the sound blocks: LAME through FFmpeg on the sending side,
// FFmpeg's mp3 decoder on the receiving side; both convert between the
// interleaved 16-bit PCM of the sound devices and the codec's own rate and
// sample layout with libswresample.
#include "lumacast/src/codec/Pictavox.h"
#include "lumacast/src/codec/ffmpeg/AvSupport.h"

extern "C" {
#include <libavutil/audio_fifo.h>
}

#include <memory>
#include <string>

namespace lumacast::ff {

struct AudioFifoFree {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};

struct PcmShape {
    int channels = 2;
    int rate = 44100;
};

class CMp3Encoder {
public:
    // PCM of `input` in, MP3 of `channels` at `rate` and `bitRate` out.
    bool Open(PcmShape input, PcmShape output, int bitRate, std::string& error);
    bool IsOpen() const { return m_context != nullptr; }
    // The MP3 frames this PCM completes (none while the encoder fills up).
    bool Encode(const uint8_t* pcm, size_t length, ByteBuffer& out, std::string& error);
    void Close();

private:
    bool Drain(ByteBuffer& out, std::string& error);

    PcmShape m_input;
    CodecContextPtr m_context;
    SwrPtr m_resampler;
    std::unique_ptr<AVAudioFifo, AudioFifoFree> m_fifo;
    FramePtr m_frame;
    PacketPtr m_packet;
    int64_t m_pts = 0;
};

class CMp3Decoder {
public:
    // MP3 frames in, interleaved 16-bit PCM of `output` out.
    bool Open(PcmShape output, std::string& error);
    bool IsOpen() const { return m_context != nullptr; }
    bool Decode(const uint8_t* data, size_t length, ByteBuffer& pcm, std::string& error);
    void Close();

private:
    bool Convert(const AVFrame* frame, ByteBuffer& pcm, std::string& error);

    PcmShape m_output;
    CodecContextPtr m_context;
    ParserPtr m_parser;
    SwrPtr m_resampler;
    int m_nInRate = 0;
    int m_nInChannels = 0;
    int m_nInFormat = -1;
    FramePtr m_frame;
    PacketPtr m_packet;
};

} // namespace lumacast::ff
