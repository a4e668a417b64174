#pragma once
// FFmpeg's MPEG-4 part 2 encoder set up for live pictures: no B-frames, so
// every frame leaves the encoder as it goes in; a key frame every second or
// so, each carrying the stream headers, so a viewer can join at any of them.
#include "lumacast/src/codec/Pictavox.h"
#include "lumacast/src/codec/ffmpeg/AvSupport.h"

#include <string>

namespace lumacast::ff {

// The stream's four-character code, as FFmpeg's own MPEG-4 writer names it.
constexpr uint32_t kMpeg4Code = FourCC("FMP4");

struct EncoderSettings {
    int width = 320;
    int height = 240;
    int fps = 25;
    int bitRate = 400000; // bits a second
    int keyInterval = 25; // frames
};

// The settings the camera object encodes with at a picture size.
EncoderSettings LiveSettings(int width, int height);
// Puts the settings into an MPEG-4 encoder's context before it is opened.
void ConfigureLiveEncoder(AVCodecContext* context, const EncoderSettings& settings);

class CMpeg4Encoder {
public:
    bool Open(const EncoderSettings& settings, std::string& error);
    bool IsOpen() const { return m_context != nullptr; }
    const EncoderSettings& Settings() const { return m_settings; }
    // One packed YUV 4:2:0 picture of the open size in, one compressed frame out.
    bool Encode(const uint8_t* yuv, size_t length, ByteBuffer& out, int& key, std::string& error);
    void Close();

private:
    EncoderSettings m_settings;
    CodecContextPtr m_context;
    FramePtr m_frame;
    PacketPtr m_packet;
    int64_t m_pts = 0;
};

} // namespace lumacast::ff
