/*
 * Compresses live YUV 4:2:0 pictures with MPEG-4 part 2, one picture per call. LiveSettings
 * derives a bit rate from the picture size, ConfigureLiveEncoder writes the settings into a
 * context, and CMpeg4Encoder owns the opened context. Open must succeed before Encode, and a
 * failed Open leaves the encoder closed, since the earlier session is dropped first.
 */
#include "lumacast/src/codec/ffmpeg/Mpeg4Encoder.h"
#include "lumacast/src/codec/ffmpeg/FrameScaler.h"

namespace lumacast::ff {

// 320 x 240 is 76800 pixels, and 76800 * 125 / 24 gives 400000. 640 x 480 gives 1600000, and from
// 768000 pixels on the rate stays at 4000000. The product is 64-bit so that large sizes do not
// overflow before the limits apply.
EncoderSettings LiveSettings(int width, int height)
{
    EncoderSettings s;
    s.width = width;
    s.height = height;
    // 400 kbit/s at 320 x 240 and in proportion to the pixels, never less than 64 kbit/s.
    s.bitRate = int(std::max<int64_t>(64000, std::min<int64_t>(4000000, int64_t(width) * height * 125 / 24)));
    return s;
}

void ConfigureLiveEncoder(AVCodecContext* c, const EncoderSettings& settings)
{
    c->width = settings.width;
    c->height = settings.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational {1, settings.fps};
    c->framerate = AVRational {settings.fps, 1};
    c->bit_rate = settings.bitRate;
    // Peaks may reach one and a half times the average, 600000 for 400000, over a buffer holding
    // one second at the average rate.
    c->rc_max_rate = settings.bitRate * 3 / 2;
    c->rc_buffer_size = settings.bitRate;
    c->gop_size = settings.keyInterval;
    c->max_b_frames = 0;
    c->thread_count = 1; // a frame in, its packet out: no frame threads holding pictures back
}

bool CMpeg4Encoder::Open(const EncoderSettings& settings, std::string& error)
{
    QuietLibraryMessages();
    Close();
    // MPEG-4 part 2 codes pictures in 16 x 16 blocks of even size.
    if (!SizeAllowed(settings.width, settings.height) || settings.width % 2 || settings.height % 2) {
        error = "Unsupported video size.";
        return false;
    }
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    CodecContextPtr c(codec != nullptr ? avcodec_alloc_context3(codec) : nullptr);
    if (!c) {
        error = "No MPEG-4 encoder in this FFmpeg.";
        return false;
    }
    ConfigureLiveEncoder(c.get(), settings);
    c->codec_tag = kMpeg4Code;
    if (!OpenCodec(c.get(), codec, "MPEG-4 encoder", error) || !AllocateFrameAndPacket(m_frame, m_packet, error))
        return false;
    m_context = std::move(c);
    m_settings = settings;
    m_pts = 0;
    return true;
}

bool CMpeg4Encoder::Encode(const uint8_t* yuv, size_t length, ByteBuffer& out, int& key, std::string& error)
{
    out.clear();
    key = 0;
    if (!m_context) {
        error = "Compressor not set up.";
        return false;
    }
    if (yuv == nullptr || length != Yuv420Size(m_settings.width, m_settings.height)) {
        error = "Bad frame size.";
        return false;
    }
    WrapYuv420(m_frame.get(), yuv, m_settings.width, m_settings.height);
    // Counts pictures, matching the time base of 1 / fps.
    m_frame->pts = m_pts++;
    bool isKey = false;
    if (!EncodeInto(m_context.get(), m_frame.get(), m_packet.get(), out, &isKey, "Encoding failed", error))
        return false;
    key = isKey ? 1 : 0;
    return true;
}

void CMpeg4Encoder::Close()
{
    m_context.reset();
    m_frame.reset();
    m_packet.reset();
}

} // namespace lumacast::ff
