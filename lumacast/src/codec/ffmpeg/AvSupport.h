#pragma once
// Owning handles for FFmpeg's objects and the small helpers every part of
// the FFmpeg backend shares.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <string>
#include <vector>

namespace lumacast::ff {

struct CodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct SwrFree {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct ParserFree {
    void operator()(AVCodecParserContext* p) const { av_parser_close(p); }
};

using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using SwsPtr = std::unique_ptr<SwsContext, SwsFree>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFree>;
using ParserPtr = std::unique_ptr<AVCodecParserContext, ParserFree>;

// FFmpeg's text for an error code ("Invalid argument").
std::string AvErrorText(int code);

// Opens a codec context; false with "Cannot open the <what>: <reason>".
bool OpenCodec(AVCodecContext* context, const AVCodec* codec, const std::string& what, std::string& error);

// A frame and a packet for a codec's work; false with "Out of memory.".
bool AllocateFrameAndPacket(FramePtr& frame, PacketPtr& packet, std::string& error);

// Hands one frame to an encoder and appends every packet it gives back to
// `out`; `key` (when given) becomes true if one of them is a key frame.
// False with FFmpeg's error text, prefixed by `what`, in error.
bool EncodeInto(AVCodecContext* encoder, const AVFrame* frame, AVPacket* packet, std::vector<uint8_t>& out,
                bool* key, const char* what, std::string& error);

// FFmpeg and ALSA print their own complaints on stderr; a service keeps its
// stderr for itself, the backend reports through its error texts instead.
void QuietLibraryMessages();

// The largest picture side any part of the backend accepts.
constexpr int kMaxSide = 4096;

inline bool SizeAllowed(int width, int height)
{
    return width >= 1 && height >= 1 && width <= kMaxSide && height <= kMaxSide;
}

} // namespace lumacast::ff
