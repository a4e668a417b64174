/*
 * Turns FFmpeg's result codes into the bool and error text used by the backend, and silences the
 * libraries' own output. A codec is opened with OpenCodec, gets its frame and packet from
 * AllocateFrameAndPacket, and is then fed one frame at a time through EncodeInto.
 */
#include "lumacast/src/codec/ffmpeg/AvSupport.h"

#include <alsa/asoundlib.h>
#include <cstdarg>
#include <mutex>

namespace lumacast::ff {

std::string AvErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof(text));
    return text;
}

bool OpenCodec(AVCodecContext* context, const AVCodec* codec, const std::string& what, std::string& error)
{
    const int r = avcodec_open2(context, codec, nullptr);
    if (r < 0) {
        error = "Cannot open the " + what + ": " + AvErrorText(r);
        return false;
    }
    return true;
}

bool AllocateFrameAndPacket(FramePtr& frame, PacketPtr& packet, std::string& error)
{
    frame.reset(av_frame_alloc());
    packet.reset(av_packet_alloc());
    if (!frame || !packet) {
        error = "Out of memory.";
        return false;
    }
    return true;
}

bool EncodeInto(AVCodecContext* encoder, const AVFrame* frame, AVPacket* packet, std::vector<uint8_t>& out,
                bool* key, const char* what, std::string& error)
{
    // A failed send skips the loop, and its code reaches the same check below as a failed receive.
    int r = avcodec_send_frame(encoder, frame);
    while (r >= 0 && (r = avcodec_receive_packet(encoder, packet)) == 0) {
        // Packets are appended and `key` is only ever raised, so the caller clears both beforehand
        // if it wants this frame's result alone.
        out.insert(out.end(), packet->data, packet->data + packet->size);
        if (key != nullptr && (packet->flags & AV_PKT_FLAG_KEY))
            *key = true;
        av_packet_unref(packet);
    }
    // EAGAIN: the encoder wants the next frame before it gives more.
    if (r != AVERROR(EAGAIN)) {
        error = std::string(what) + ": " + AvErrorText(r);
        return false;
    }
    return true;
}

namespace {

void SilentAlsa(const char*, int, const char*, int, const char*, ...) {}

} // namespace

void QuietLibraryMessages()
{
    static std::once_flag once;
    // Both settings hold for the whole process, so creating further codec objects does not apply
    // them again.
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_QUIET);
        snd_lib_error_set_handler(SilentAlsa);
    });
}

} // namespace lumacast::ff
