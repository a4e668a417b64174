/*
 * Turns blocks of 16-bit PCM into MP3 frames and back, with libswresample converting between the
 * device's and the codec's sample formats. When encoding, PCM goes through the resampler into a
 * FIFO, because a sound block need not match the encoder's fixed frame size, and Drain takes whole
 * frames out. When decoding, a parser cuts the bytes into frames and Convert appends each decoded
 * one to the caller's buffer. Open must succeed before Encode or Decode. In both classes it drops
 * the earlier session first and sets m_context last, so IsOpen is true only once everything is in
 * place.
 */
#include "lumacast/src/codec/ffmpeg/Mp3Codec.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <climits>

namespace lumacast::ff {

namespace {

// The cap also keeps the later casts of lengths and sample counts to int in range.
constexpr size_t kMaxBlock = 1 << 20; // a sound block of more than a megabyte is no block of ours

bool ShapeAllowed(const PcmShape& s)
{
    return s.channels >= 1 && s.channels <= 2 && s.rate >= 8000 && s.rate <= 192000;
}

// Returns an initialised context that the caller owns, or null on failure; both callers put it
// straight into m_resampler. Only channel counts are passed in, so default layouts are assumed:
// one channel is mono, two are stereo.
SwrContext* MakeResampler(int inChannels, AVSampleFormat inFormat, int inRate, int outChannels,
                          AVSampleFormat outFormat, int outRate)
{
    AVChannelLayout in, out;
    av_channel_layout_default(&in, inChannels);
    av_channel_layout_default(&out, outChannels);
    SwrContext* s = nullptr;
    if (swr_alloc_set_opts2(&s, &out, outFormat, outRate, &in, inFormat, inRate, 0, nullptr) < 0)
        return nullptr;
    if (swr_init(s) < 0) {
        swr_free(&s);
        return nullptr;
    }
    return s;
}

} // namespace

bool CMp3Encoder::Open(PcmShape input, PcmShape output, int bitRate, std::string& error)
{
    QuietLibraryMessages();
    Close();
    // Input may run up to 192000 Hz because it is resampled, but MP3 has no sample rate above
    // 48000 Hz.
    if (!ShapeAllowed(input) || !ShapeAllowed(output) || output.rate > 48000) {
        error = "Unsupported sound format.";
        return false;
    }
    const AVCodec* codec = avcodec_find_encoder_by_name("libmp3lame");
    CodecContextPtr c(codec != nullptr ? avcodec_alloc_context3(codec) : nullptr);
    if (!c) {
        error = "No MP3 encoder (libmp3lame) in this FFmpeg.";
        return false;
    }
    // LAME takes planar samples; 16-bit where offered.
    c->sample_fmt = codec->sample_fmts != nullptr ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16P;
    // If the list lacks S16P, its first format stays; the resampler and FIFO below are built for
    // whichever was chosen.
    for (const AVSampleFormat* f = codec->sample_fmts; f != nullptr && *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == AV_SAMPLE_FMT_S16P)
            c->sample_fmt = *f;
    c->sample_rate = output.rate;
    av_channel_layout_default(&c->ch_layout, output.channels);
    c->bit_rate = bitRate;
    // One tick is one sample, so m_pts can simply count the samples sent.
    c->time_base = AVRational {1, output.rate};
    if (!OpenCodec(c.get(), codec, "MP3 encoder", error) || !AllocateFrameAndPacket(m_frame, m_packet, error))
        return false;
    m_resampler.reset(
        MakeResampler(input.channels, AV_SAMPLE_FMT_S16, input.rate, output.channels, c->sample_fmt, output.rate));
    // The encoder sets frame_size when it is opened, so the FIFO has to come after OpenCodec. Four
    // frames is only a starting size, as av_audio_fifo_write enlarges the FIFO when needed.
    m_fifo.reset(av_audio_fifo_alloc(c->sample_fmt, output.channels, c->frame_size * 4));
    if (!m_resampler || !m_fifo) {
        error = "Cannot set up the sound conversion.";
        return false;
    }
    m_input = input;
    m_context = std::move(c);
    m_pts = 0;
    return true;
}

bool CMp3Encoder::Encode(const uint8_t* pcm, size_t length, ByteBuffer& out, std::string& error)
{
    out.clear();
    if (!m_context) {
        error = "Compression not started.";
        return false;
    }
    // One sample of every channel: 4 bytes in stereo, so 17640 bytes are 4410 samples. A block
    // ending inside such a group is refused rather than cut.
    const size_t frameBytes = size_t(m_input.channels) * 2;
    if (pcm == nullptr || length == 0 || length % frameBytes != 0 || length > kMaxBlock) {
        error = "Bad sound block.";
        return false;
    }
    const int inSamples = int(length / frameBytes);
    // An upper bound that includes what the resampler still holds from earlier blocks. 4410
    // samples at 44100 Hz become about 4800 at 48000 Hz, but the exact number is known only from
    // swr_convert.
    const int outSamples = swr_get_out_samples(m_resampler.get(), inSamples);
    uint8_t** converted = nullptr;
    if (outSamples < 0 || av_samples_alloc_array_and_samples(&converted, nullptr, m_context->ch_layout.nb_channels,
                                                             outSamples, m_context->sample_fmt, 0) < 0) {
        error = "Out of memory.";
        return false;
    }
    const uint8_t* in[1] = {pcm};
    const int n = swr_convert(m_resampler.get(), converted, outSamples, in, inSamples);
    const bool queued = n >= 0 && av_audio_fifo_write(m_fifo.get(), reinterpret_cast<void**>(converted), n) == n;
    // The planes share one allocation, which starts at converted[0]; it must go before the pointer
    // array that leads to it. Both are freed before the result is checked, so a failed conversion
    // leaks nothing.
    av_freep(&converted[0]);
    av_freep(&converted);
    if (!queued) {
        error = "Cannot convert the sound.";
        return false;
    }
    return Drain(out, error);
}

bool CMp3Encoder::Drain(ByteBuffer& out, std::string& error)
{
    const int frameSize = m_context->frame_size;
    // With 1152-sample frames, 4800 queued samples give four frames and leave 192 for the next
    // Encode call. A short block may therefore succeed with no output.
    while (av_audio_fifo_size(m_fifo.get()) >= frameSize) {
        // Unref also resets the frame's fields, so format, rate, layout and sample count are set
        // again on each pass; av_frame_get_buffer sizes the planes from them.
        av_frame_unref(m_frame.get());
        m_frame->nb_samples = frameSize;
        m_frame->format = m_context->sample_fmt;
        m_frame->sample_rate = m_context->sample_rate;
        av_channel_layout_copy(&m_frame->ch_layout, &m_context->ch_layout);
        if (av_frame_get_buffer(m_frame.get(), 0) < 0 ||
            av_audio_fifo_read(m_fifo.get(), reinterpret_cast<void**>(m_frame->data), frameSize) != frameSize) {
            error = "Out of memory.";
            return false;
        }
        m_frame->pts = m_pts;
        m_pts += frameSize;
        if (!EncodeInto(m_context.get(), m_frame.get(), m_packet.get(), out, nullptr, "MP3 encoding failed", error))
            return false;
    }
    return true;
}

void CMp3Encoder::Close()
{
    // Samples still waiting in the FIFO or inside the encoder are dropped, not flushed into a last
    // packet.
    m_context.reset();
    m_resampler.reset();
    m_fifo.reset();
    m_frame.reset();
    m_packet.reset();
}

bool CMp3Decoder::Open(PcmShape output, std::string& error)
{
    QuietLibraryMessages();
    Close();
    if (!ShapeAllowed(output)) {
        error = "Unsupported sound format.";
        return false;
    }
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MP3);
    CodecContextPtr c(codec != nullptr ? avcodec_alloc_context3(codec) : nullptr);
    m_parser.reset(av_parser_init(AV_CODEC_ID_MP3));
    if (!c || !m_parser) {
        error = "No MP3 decoder in this FFmpeg.";
        return false;
    }
    if (!OpenCodec(c.get(), codec, "MP3 decoder", error) || !AllocateFrameAndPacket(m_frame, m_packet, error))
        return false;
    m_output = output;
    m_context = std::move(c);
    m_nInRate = m_nInChannels = 0;
    m_nInFormat = -1;
    return true;
}

// Appends to pcm, so that all frames of one block end up in a row; Decode clears the buffer
// beforehand.
bool CMp3Decoder::Convert(const AVFrame* frame, ByteBuffer& pcm, std::string& error)
{
    const int channels = frame->ch_layout.nb_channels;
    if (channels < 1 || channels > 8 || frame->sample_rate <= 0 || frame->nb_samples <= 0) {
        error = "Corrupt sound.";
        return false;
    }
    // A stream may change its rate or layout between frames.
    if (!m_resampler || frame->sample_rate != m_nInRate || channels != m_nInChannels || frame->format != m_nInFormat) {
        // The m_nIn fields describe the input this resampler was built for. They change only after
        // success, and a null resampler makes the next frame try again.
        m_resampler.reset(MakeResampler(channels, AVSampleFormat(frame->format), frame->sample_rate,
                                        m_output.channels, AV_SAMPLE_FMT_S16, m_output.rate));
        if (!m_resampler) {
            error = "Cannot set up the sound conversion.";
            return false;
        }
        m_nInRate = frame->sample_rate;
        m_nInChannels = channels;
        m_nInFormat = frame->format;
    }
    const int room = swr_get_out_samples(m_resampler.get(), frame->nb_samples);
    if (room < 0) {
        error = "Cannot convert the sound.";
        return false;
    }
    const size_t frameBytes = size_t(m_output.channels) * 2;
    const size_t at = pcm.size();
    // Grows the buffer to the upper bound, converts in place and then trims it to the n samples
    // written. For stereo, 1152 samples add 4608 bytes; on failure the earlier frames' sound is
    // kept.
    pcm.resize(at + size_t(room) * frameBytes);
    uint8_t* out[1] = {pcm.data() + at};
    const int n = swr_convert(m_resampler.get(), out, room, const_cast<const uint8_t**>(frame->extended_data),
                              frame->nb_samples);
    if (n < 0) {
        pcm.resize(at);
        error = "Cannot convert the sound.";
        return false;
    }
    pcm.resize(at + size_t(n) * frameBytes);
    return true;
}

bool CMp3Decoder::Decode(const uint8_t* data, size_t length, ByteBuffer& pcm, std::string& error)
{
    pcm.clear();
    if (!m_context) {
        error = "Decompression not started.";
        return false;
    }
    if (data == nullptr || length == 0 || length > kMaxBlock) {
        error = "Bad sound block.";
        return false;
    }
    // The parser cuts the block into MP3 frames. A block holds whole frames
    // (the sender's packets), so the parser is flushed at its end and the
    // last frame plays now rather than with the next block.
    size_t at = 0;
    bool flushed = false;
    // Once the input is used up, one more pass gives the parser a null block of length 0, which
    // makes it release a frame it was holding back. A pass may also use input without completing a
    // frame.
    while (at < length || !flushed) {
        const bool last = at >= length;
        uint8_t* frameData = nullptr;
        int frameSize = 0;
        const int used = av_parser_parse2(m_parser.get(), m_context.get(), &frameData, &frameSize,
                                          last ? nullptr : data + at, last ? 0 : int(length - at), AV_NOPTS_VALUE,
                                          AV_NOPTS_VALUE, 0);
        if (used < 0) {
            error = "Corrupt sound.";
            return false;
        }
        at += size_t(used);
        if (last)
            flushed = true;
        if (frameSize == 0)
            continue;
        // The packet only borrows the parser's memory, and avcodec_send_packet copies data that
        // has no buffer reference. The pointers are cleared afterwards because the memory may be
        // gone by the next pass.
        m_packet->data = frameData;
        m_packet->size = frameSize;
        int r = avcodec_send_packet(m_context.get(), m_packet.get());
        m_packet->data = nullptr;
        m_packet->size = 0;
        if (r < 0)
            continue; // a damaged frame is skipped, the rest of the block still plays
        while (avcodec_receive_frame(m_context.get(), m_frame.get()) == 0) {
            const bool ok = Convert(m_frame.get(), pcm, error);
            // Released before the result is tested, so a failed conversion does not leave the
            // decoded frame held.
            av_frame_unref(m_frame.get());
            if (!ok)
                return false;
        }
    }
    return true;
}

void CMp3Decoder::Close()
{
    m_context.reset();
    m_parser.reset();
    m_resampler.reset();
    m_frame.reset();
    m_packet.reset();
}

} // namespace lumacast::ff
