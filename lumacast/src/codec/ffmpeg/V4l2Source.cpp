#include "lumacast/src/codec/ffmpeg/VideoSource.h"

extern "C" {
#include <libavdevice/avdevice.h>
}

#include <chrono>
#include <mutex>
#include <thread>

namespace lumacast::ff {

namespace {

// A camera silent this long has failed (a picture comes every 33 or 40 ms).
constexpr int kSilentMs = 1000;

// A camera through libavdevice's video4linux2 input: packets of the
// device's own format (raw or MJPEG), decoded to pictures.
class CV4l2Source : public CVideoSource {
public:
    bool Open(const std::string& path, std::string& error)
    {
        static std::once_flag registered;
        std::call_once(registered, [] { avdevice_register_all(); });
        const AVInputFormat* format = av_find_input_format("video4linux2");
        if (format == nullptr) {
            error = "No video4linux2 input in this FFmpeg.";
            return false;
        }
        AVFormatContext* raw = avformat_alloc_context();
        if (raw == nullptr) {
            error = "Out of memory.";
            return false;
        }
        // Reads never block: a camera that stops delivering is noticed (Read).
        raw->flags |= AVFMT_FLAG_NONBLOCK;
        int r = avformat_open_input(&raw, path.c_str(), format, nullptr);
        if (r < 0) {
            error = "Cannot open " + path + ": " + AvErrorText(r);
            return false;
        }
        m_input.reset(raw);
        r = avformat_find_stream_info(m_input.get(), nullptr);
        m_stream = r < 0 ? r : av_find_best_stream(m_input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (m_stream < 0) {
            error = "No picture from " + path + ": " + AvErrorText(m_stream);
            return false;
        }
        const AVCodecParameters* par = m_input->streams[m_stream]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        m_decoder.reset(codec != nullptr ? avcodec_alloc_context3(codec) : nullptr);
        if (!m_decoder || avcodec_parameters_to_context(m_decoder.get(), par) < 0) {
            error = "Cannot decode the pictures of " + path + ".";
            return false;
        }
        return OpenCodec(m_decoder.get(), codec, "picture decoder of " + path, error) &&
               AllocateFrameAndPacket(m_frame, m_packet, error);
    }

    const AVFrame* Read(int, int, std::string& error) override
    {
        // A device gives a picture per packet; a few broken ones are skipped.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSilentMs);
        for (int attempt = 0; attempt < 8;) {
            int r = av_read_frame(m_input.get(), m_packet.get());
            if (r == AVERROR(EAGAIN)) {
                if (std::chrono::steady_clock::now() >= until) {
                    error = "The camera gives no picture.";
                    return nullptr;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            ++attempt;
            if (r < 0) {
                error = "Cannot read the camera: " + AvErrorText(r);
                return nullptr;
            }
            const bool ours = m_packet->stream_index == m_stream;
            r = ours ? avcodec_send_packet(m_decoder.get(), m_packet.get()) : AVERROR(EAGAIN);
            av_packet_unref(m_packet.get());
            if (r < 0)
                continue;
            av_frame_unref(m_frame.get());
            if (avcodec_receive_frame(m_decoder.get(), m_frame.get()) == 0)
                return m_frame.get();
        }
        error = "The camera gives no usable picture.";
        return nullptr;
    }

private:
    InputPtr m_input;
    int m_stream = -1;
    CodecContextPtr m_decoder;
    PacketPtr m_packet;
    FramePtr m_frame;
};

} // namespace

std::unique_ptr<CVideoSource> OpenV4l2Source(const std::string& path, std::string& error)
{
    auto source = std::make_unique<CV4l2Source>();
    if (!source->Open(path, error))
        return nullptr;
    return source;
}

} // namespace lumacast::ff
