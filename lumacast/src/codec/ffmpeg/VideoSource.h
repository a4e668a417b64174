#pragma once
// Where the camera object's pictures come from: a V4L2 device read
// directly, or the test card. A source hands out its pictures in its own
// size and pixel format; the camera object scales them.
#include "lumacast/src/codec/ffmpeg/AvSupport.h"
#include "lumacast/src/codec/ffmpeg/FrameScaler.h"
#include "lumacast/src/codec/ffmpeg/TestCard.h"

#include <chrono>
#include <memory>
#include <string>

namespace lumacast::ff {

class CVideoSource {
public:
    virtual ~CVideoSource() = default;
    // The next picture, valid until the next Read; null with the reason in error.
    // The test card draws at the size asked for, a camera gives its own.
    virtual const AVFrame* Read(int width, int height, std::string& error) = 0;
    // The next picture as the camera object hands it out: packed YUV 4:2:0
    // of `width` x `height` in `yuv`, through `scaler` when it needs one.
    virtual bool ReadYuv420(int width, int height, CFrameScaler& scaler, ByteBuffer& yuv, std::string& error)
    {
        const AVFrame* picture = Read(width, height, error);
        return picture != nullptr && scaler.Convert(picture, AV_PIX_FMT_YUV420P, width, height, yuv, error);
    }
};

class V4l2Calls;
V4l2Calls& SystemV4l2Calls();

// A V4L2 capture device; null with the reason in error when it cannot be opened.
std::unique_ptr<CVideoSource> OpenV4l2Source(const std::string& path, std::string& error,
                                             V4l2Calls& calls = SystemV4l2Calls());

// The moving test card, paced like a camera at `fps` pictures a second.
class CTestCardSource : public CVideoSource {
public:
    explicit CTestCardSource(int fps = 25);
    const AVFrame* Read(int width, int height, std::string& error) override;
    // Drawn straight into `yuv`, with no picture in between to copy.
    bool ReadYuv420(int width, int height, CFrameScaler& scaler, ByteBuffer& yuv, std::string& error) override;
    const CardStamp& LastStamp() const { return m_stamp; }

private:
    std::chrono::steady_clock::duration m_period;
    std::chrono::steady_clock::time_point m_next;
    FramePtr m_frame;
    ByteBuffer m_picture; // packed YUV 4:2:0
    CardStamp m_stamp;
};

} // namespace lumacast::ff
