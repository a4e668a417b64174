/*
 * Presents a V4L2 camera as a CVideoSource whose pictures are FFmpeg frames. Read starts streaming
 * on its first call, then fetches one captured picture; raw ones are wrapped where they lie in the
 * capture's buffer, MJPEG ones go through a decoder opened when first needed. Both paths reuse the
 * same frame, so a picture lasts only until the next Read.
 */
#include "lumacast/src/codec/ffmpeg/V4l2Capture.h"
#include "lumacast/src/codec/ffmpeg/VideoSource.h"

#include <linux/videodev2.h>

namespace lumacast::ff {

namespace {

// A camera silent this long has failed (a picture comes every 33 or 40 ms).
constexpr int kSilentMs = 1000;
// The rate asked of the device, which may keep its own instead.
constexpr int kCameraFps = 25;

// A V4L2 camera: raw pictures are handed on in place, MJPEG ones decoded
// with libavcodec's decoder.
class CV4l2Source : public CVideoSource {
public:
    explicit CV4l2Source(V4l2Calls& calls) : m_capture(calls), m_frame(av_frame_alloc()) {}

    bool Open(const std::string& path, std::string& error)
    {
        // The constructor cannot report a failed allocation, so it is caught here, before the
        // first Read touches the frame.
        if (!m_frame) {
            error = "Out of memory.";
            return false;
        }
        return m_capture.Open(path, error);
    }

    const AVFrame* Read(int width, int height, std::string& error) override
    {
        // Streaming starts with the first picture asked for, at its size: the
        // camera is opened before the host says which size it wants.
        if (!m_capture.Streaming() && !m_capture.Start(width, height, kCameraFps, error))
            return nullptr;
        CapturedFrame captured;
        if (!m_capture.Read(captured, kSilentMs, error))
            return nullptr;
        if (captured.pixelFormat == V4L2_PIX_FMT_MJPEG)
            return DecodeJpeg(captured, error);
        // Clears what the previous picture left. A raw frame has plain pointers and no buffer
        // references, so this never tries to free the camera's memory.
        av_frame_unref(m_frame.get());
        AVFrame* f = m_frame.get();
        f->width = captured.width;
        f->height = captured.height;
        const int line = captured.bytesPerLine;
        uint8_t* data = const_cast<uint8_t*>(captured.data); // only read through the frame
        if (captured.pixelFormat == V4L2_PIX_FMT_YUYV) {
            f->format = AV_PIX_FMT_YUYV422;
            f->data[0] = data;
            f->linesize[0] = line;
        } else {
            f->format = AV_PIX_FMT_YUV420P;
            f->data[0] = data;
            f->linesize[0] = line;
            // The planes follow one another without gaps, as RawPictureSize counts them. At 640 x
            // 480 with 640 bytes a line, the second starts at 307200 and the third at 307200 +
            // 76800 = 384000.
            f->data[1] = data + size_t(line) * size_t(captured.height);
            f->linesize[1] = line / 2;
            f->data[2] = f->data[1] + size_t(line / 2) * size_t((captured.height + 1) / 2);
            f->linesize[2] = line / 2;
        }
        return f;
    }

private:
    const AVFrame* DecodeJpeg(const CapturedFrame& captured, std::string& error)
    {
        if (!m_decoder && !OpenJpegDecoder(error))
            return nullptr;
        // The packet's size field is an int, so a longer picture could not be described.
        if (captured.length > size_t(INT32_MAX)) {
            error = "Picture too long.";
            return nullptr;
        }
        m_packet->data = const_cast<uint8_t*>(captured.data);
        m_packet->size = int(captured.length);
        int r = avcodec_send_packet(m_decoder.get(), m_packet.get());
        // The packet only borrowed the mapped buffer, which returns to the driver at the next
        // Read. The decoder makes its own copy of data that is not reference-counted.
        m_packet->data = nullptr;
        m_packet->size = 0;
        av_frame_unref(m_frame.get());
        if (r < 0 || (r = avcodec_receive_frame(m_decoder.get(), m_frame.get())) < 0) {
            error = "A damaged picture from the camera: " + AvErrorText(r);
            return nullptr;
        }
        return m_frame.get();
    }

    bool OpenJpegDecoder(std::string& error)
    {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
        CodecContextPtr c(codec != nullptr ? avcodec_alloc_context3(codec) : nullptr);
        if (!c) {
            error = "No MJPEG decoder in this FFmpeg.";
            return false;
        }
        // The size in a JPEG header is the camera's claim; this limits what the decoder will
        // allocate for it.
        c->max_pixels = int64_t(kMaxSide) * kMaxSide;
        // With a single thread each packet yields its picture at once. Frame threading would delay
        // it, and DecodeJpeg would report the missing picture as damaged.
        c->thread_count = 1;
        m_packet.reset(av_packet_alloc());
        if (!m_packet) {
            error = "Out of memory.";
            return false;
        }
        if (!OpenCodec(c.get(), codec, "picture decoder of the camera", error))
            return false;
        // Stored only once the decoder is open, so after a failure the next MJPEG picture tries
        // again.
        m_decoder = std::move(c);
        return true;
    }

    CV4l2Capture m_capture;
    FramePtr m_frame;
    CodecContextPtr m_decoder; // MJPEG cameras only
    PacketPtr m_packet;
};

} // namespace

std::unique_ptr<CVideoSource> OpenV4l2Source(const std::string& path, std::string& error, V4l2Calls& calls)
{
    auto source = std::make_unique<CV4l2Source>(calls);
    // Only the device is opened here; format and size wait for the first Read.
    if (!source->Open(path, error))
        return nullptr;
    return source;
}

} // namespace lumacast::ff
