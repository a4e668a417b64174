/*
 * Encodes one picture and writes it to a file. The path's ending selects the encoder and pixel
 * format, CFrameScaler converts the picture to that format at its own size, and the encoder
 * returns a single packet that is the whole file. The file is opened only after encoding has
 * succeeded, so a failure before that leaves an existing photo untouched.
 */
#include "lumacast/src/codec/ffmpeg/PhotoWriter.h"
#include "lumacast/src/codec/ffmpeg/FrameScaler.h"

extern "C" {
#include <libavutil/imgutils.h>
}

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace lumacast::ff {

namespace {

// The ending must be given in lower case, because only the text is lowered: "A.BMP" matches
// ".bmp". A text shorter than the ending does not match.
bool EndsWith(std::string text, const std::string& ending)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

} // namespace

bool WritePhoto(const std::string& path, const AVFrame* picture, std::string& error)
{
    if (picture == nullptr) {
        error = "No picture.";
        return false;
    }
    const bool bmp = EndsWith(path, ".bmp");
    // BMP rows are blue, green, red; JPEG wants full-range YUV.
    const AVPixelFormat format = bmp ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_YUVJ420P;
    const AVCodec* codec = avcodec_find_encoder(bmp ? AV_CODEC_ID_BMP : AV_CODEC_ID_MJPEG);
    CodecContextPtr c(codec != nullptr ? avcodec_alloc_context3(codec) : nullptr);
    if (!c) {
        error = "No picture encoder in this FFmpeg.";
        return false;
    }
    c->width = picture->width;
    c->height = picture->height;
    c->pix_fmt = format;
    c->time_base = AVRational {1, 25};
    if (!bmp) {
        // Holds the quantiser fixed instead of aiming at a bit rate, which means little for a
        // single picture.
        c->flags |= AV_CODEC_FLAG_QSCALE;
        c->global_quality = FF_QP2LAMBDA * 3; // a good photo, a few tens of kilobytes at 640 x 480
    }
    if (!OpenCodec(c.get(), codec, "picture encoder", error))
        return false;
    ByteBuffer pixels;
    CFrameScaler scaler;
    if (!scaler.Convert(picture, format, picture->width, picture->height, pixels, error))
        return false;
    FramePtr frame;
    PacketPtr packet;
    if (!AllocateFrameAndPacket(frame, packet, error))
        return false;
    frame->format = format;
    frame->width = picture->width;
    frame->height = picture->height;
    frame->pts = 0;
    // Alignment 1 means rows without padding. The frame only points into pixels, which must stay
    // alive and unresized until the encoder is done.
    av_image_fill_arrays(frame->data, frame->linesize, pixels.data(), format, picture->width, picture->height, 1);
    int r = avcodec_send_frame(c.get(), frame.get());
    if (r < 0 || (r = avcodec_receive_packet(c.get(), packet.get())) < 0) {
        error = "Cannot encode the picture: " + AvErrorText(r);
        return false;
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        error = "Cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(packet->data, 1, size_t(packet->size), f) == size_t(packet->size);
    const int savedErrno = errno;
    // fclose writes out what is still buffered, so a full disk may show up only here. It can also
    // change errno, hence the copy taken after fwrite. A partly written file is removed.
    if (std::fclose(f) != 0 || !written) {
        error = "Cannot write " + path + ": " + std::strerror(written ? errno : savedErrno);
        std::remove(path.c_str());
        return false;
    }
    return true;
}

} // namespace lumacast::ff
