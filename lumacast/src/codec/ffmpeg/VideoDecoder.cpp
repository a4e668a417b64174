#include "lumacast/src/codec/ffmpeg/VideoDecoder.h"

#include <cstdio>

namespace lumacast::ff {

namespace {

// The picture a peer may send: the camera side encodes MPEG-4 part 2, and
// no camera it opens is larger than this.
constexpr int kMaxPeerWidth = 1920;
constexpr int kMaxPeerHeight = 1080;

bool PeerSizeAllowed(int width, int height)
{
    return width >= 1 && height >= 1 && width <= kMaxPeerWidth && height <= kMaxPeerHeight;
}

} // namespace

AVCodecID VideoCodecOfCode(uint32_t fourCC)
{
    const AVCodecTag* const tables[] = {avformat_get_riff_video_tags(), nullptr};
    return av_codec_get_id(tables, fourCC);
}

std::string CodeText(uint32_t fourCC)
{
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const char c = char(fourCC >> (8 * i));
        if (c < 0x20 || c > 0x7E) {
            char hex[16];
            std::snprintf(hex, sizeof(hex), "0x%08X", fourCC);
            return hex;
        }
        text += c;
    }
    return text;
}

bool CVideoDecoder::Open(uint32_t fourCC, int width, int height, std::string& error)
{
    QuietLibraryMessages();
    m_context.reset();
    m_bPicture = false;
    if (!PeerSizeAllowed(width, height)) {
        error = "Unsupported video size.";
        return false;
    }
    const AVCodecID id = VideoCodecOfCode(fourCC);
    const AVCodec* codec = id != AV_CODEC_ID_NONE ? avcodec_find_decoder(id) : nullptr;
    if (codec == nullptr) {
        error = "Unknown compressor " + CodeText(fourCC) + ".";
        return false;
    }
    // Only the codec the camera side sends: every other decoder is code a
    // peer could make us run for nothing.
    if (id != AV_CODEC_ID_MPEG4) {
        error = "Unsupported compressor " + CodeText(fourCC) + ".";
        return false;
    }
    CodecContextPtr c(avcodec_alloc_context3(codec));
    if (!c) {
        error = "Out of memory.";
        return false;
    }
    c->width = width;
    c->height = height;
    // Whatever the stream's headers claim, no picture beyond the largest size.
    c->max_pixels = int64_t(kMaxPeerWidth) * kMaxPeerHeight;
    c->codec_tag = fourCC;
    c->thread_count = 1; // each frame shown as soon as it arrives
    c->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (!OpenCodec(c.get(), codec, "decoder of " + CodeText(fourCC), error) ||
        !AllocateFrameAndPacket(m_frame, m_packet, error))
        return false;
    m_picture.reset(av_frame_alloc());
    if (!m_picture) {
        error = "Out of memory.";
        return false;
    }
    m_context = std::move(c);
    return true;
}

bool CVideoDecoder::Decode(const uint8_t* data, size_t length, int key, std::string& error)
{
    if (!m_context) {
        error = "Decompressor not set up.";
        return false;
    }
    if (data == nullptr || length == 0) {
        error = "Empty frame.";
        return false;
    }
    if (length > size_t(INT32_MAX)) {
        error = "Frame too long.";
        return false;
    }
    // The packet only borrows the data: the decoder copies what it keeps.
    m_packet->data = const_cast<uint8_t*>(data);
    m_packet->size = int(length);
    m_packet->flags = key != 0 ? AV_PKT_FLAG_KEY : 0;
    int r = avcodec_send_packet(m_context.get(), m_packet.get());
    m_packet->data = nullptr;
    m_packet->size = 0;
    if (r < 0) {
        error = "Corrupt frame: " + AvErrorText(r);
        return false;
    }
    while ((r = avcodec_receive_frame(m_context.get(), m_frame.get())) == 0) {
        if (!PeerSizeAllowed(m_frame->width, m_frame->height)) {
            av_frame_unref(m_frame.get());
            error = "Unsupported video size.";
            return false;
        }
        av_frame_unref(m_picture.get());
        av_frame_move_ref(m_picture.get(), m_frame.get());
        m_bPicture = true;
    }
    if (r != AVERROR(EAGAIN)) {
        error = "Corrupt frame: " + AvErrorText(r);
        return false;
    }
    return true;
}

} // namespace lumacast::ff
