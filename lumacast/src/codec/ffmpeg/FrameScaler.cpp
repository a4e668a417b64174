/*
 * Computes and maps packed YUV 4:2:0 buffers and converts pictures between formats and sizes.
 * Convert copies a picture that already fits and otherwise scales it through a cached libswscale
 * context, so one scaler object serves one caller at a time. Its output is tightly packed in both
 * cases.
 */
#include "lumacast/src/codec/ffmpeg/FrameScaler.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace lumacast::ff {

size_t Yuv420Size(int width, int height)
{
    // Colour planes round up so that an odd last column or row keeps its colour: 5 x 3 needs 15 +
    // 2 * 3 * 2 = 27 bytes.
    const size_t cw = size_t(width + 1) / 2, ch = size_t(height + 1) / 2;
    return size_t(width) * size_t(height) + 2 * cw * ch;
}

void WrapYuv420(AVFrame* frame, const uint8_t* data, int width, int height)
{
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    // Alignment 1 means rows without padding, matching Yuv420Size. The frame does not own the
    // data, so the buffer has to outlive its use.
    av_image_fill_arrays(frame->data, frame->linesize, data, AV_PIX_FMT_YUV420P, width, height, 1);
}

bool CFrameScaler::Convert(const AVFrame* from, AVPixelFormat format, int width, int height, ByteBuffer& to,
                           std::string& error)
{
    if (from == nullptr || !SizeAllowed(from->width, from->height) || !SizeAllowed(width, height)) {
        error = "Unsupported video size.";
        return false;
    }
    // A picture already in the shape asked for is only packed.
    if (from->format == format && from->width == width && from->height == height) {
        const int size = av_image_get_buffer_size(format, width, height, 1);
        // A negative size is an error code; it is clamped here so that it cannot turn into a huge
        // resize before the check below.
        to.resize(size_t(std::max(0, size)));
        if (size <= 0 || av_image_copy_to_buffer(to.data(), size, from->data, from->linesize, format, width, height,
                                                 1) < 0) {
            error = "Cannot convert the picture.";
            return false;
        }
        return true;
    }
    m_sws = sws_getCachedContext(m_sws, from->width, from->height, AVPixelFormat(from->format), width, height, format,
                                 SWS_BILINEAR, nullptr, nullptr, nullptr);
    // sws_getCachedContext has either returned the same context or already freed the old one.
    // Releasing first keeps the owner from freeing it a second time, or from freeing one still in
    // use.
    m_owner.release();
    m_owner.reset(m_sws);
    if (m_sws == nullptr) {
        error = "Cannot convert the picture.";
        return false;
    }
    const int size = av_image_get_buffer_size(format, width, height, 1);
    if (size <= 0) {
        error = "Cannot convert the picture.";
        return false;
    }
    to.resize(size_t(size));
    uint8_t* planes[4];
    int lines[4];
    av_image_fill_arrays(planes, lines, to.data(), format, width, height, 1);
    // The result is the number of rows written, so anything but the full height is a failure.
    if (sws_scale(m_sws, from->data, from->linesize, 0, from->height, planes, lines) != height) {
        error = "Cannot convert the picture.";
        return false;
    }
    return true;
}

} // namespace lumacast::ff
