#pragma once
// The receiving side's decoder for the peer's stream: MPEG-4 part 2 under
// any of its four-character codes (FMP4, XVID, DIVX, ...), pictures up to
// 1920 x 1080.
#include "lumacast/src/codec/ffmpeg/AvSupport.h"

#include <string>

namespace lumacast::ff {

// The FFmpeg codec of a four-character code, AV_CODEC_ID_NONE for none.
AVCodecID VideoCodecOfCode(uint32_t fourCC);
// "FMP4", or the code in hex where it has characters that cannot be shown.
std::string CodeText(uint32_t fourCC);

class CVideoDecoder {
public:
    bool Open(uint32_t fourCC, int width, int height, std::string& error);
    // One compressed frame; true when it decoded (it may give no picture yet).
    bool Decode(const uint8_t* data, size_t length, int key, std::string& error);
    // The last picture decoded, null before the first.
    const AVFrame* Picture() const { return m_bPicture ? m_picture.get() : nullptr; }
    AVCodecID Codec() const { return m_context ? m_context->codec_id : AV_CODEC_ID_NONE; }

private:
    CodecContextPtr m_context;
    PacketPtr m_packet;
    FramePtr m_frame;
    FramePtr m_picture;
    bool m_bPicture = false;
};

} // namespace lumacast::ff
