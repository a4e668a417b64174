#pragma once
// Picture conversions with libswscale: a source picture to the packed
// YUV 4:2:0 raw frames the camera object hands out, and any decoded
// picture to RGB for the video surface.
#include "lumacast/src/codec/Pictavox.h"
#include "lumacast/src/codec/ffmpeg/AvSupport.h"

#include <string>

namespace lumacast::ff {

// Bytes of a packed YUV 4:2:0 picture (Y plane, then U and V at half size).
size_t Yuv420Size(int width, int height);
// Points an AVFrame's planes into a packed YUV 4:2:0 buffer (no copy).
void WrapYuv420(AVFrame* frame, const uint8_t* data, int width, int height);

class CFrameScaler {
public:
    // `to` in `width` x `height` of format `format`, packed without row padding.
    bool Convert(const AVFrame* from, AVPixelFormat format, int width, int height, ByteBuffer& to,
                 std::string& error);

private:
    SwsContext* m_sws = nullptr; // cached between calls of the same shape
    SwsPtr m_owner;
};

} // namespace lumacast::ff
