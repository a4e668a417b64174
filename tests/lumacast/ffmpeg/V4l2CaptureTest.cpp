// Cameras read through V4L2 directly, against a camera in memory: the format
// chosen, pictures in order at the driver's size and line layout (raw or
// MJPEG), the frame rate asked for, every buffer handed back, and what a
// driver gets wrong skipped or refused with a clear text.
#include "lumacast/src/codec/ffmpeg/FrameScaler.h"
#include "lumacast/src/codec/ffmpeg/TestCard.h"
#include "lumacast/src/codec/ffmpeg/V4l2Capture.h"
#include "lumacast/src/codec/ffmpeg/VideoSource.h"
#include "tests/lumacast/ffmpeg/FakeV4l2Camera.h"
#include "tests/lumacast/ffmpeg/PictureCheck.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace lumacast;
using namespace lumacast::ff;
using lumatest::FakeV4l2Camera;
using Fault = FakeV4l2Camera::Fault;

namespace {

constexpr const char* kPath = "/dev/fake-video";

// The test card of capture `n` in the camera's own layout; returns the bytes used.
uint32_t FillCard(uint32_t n, uint8_t* data, size_t length, const v4l2_pix_format& f)
{
    const int w = int(f.width), h = int(f.height), line = int(f.bytesperline);
    ByteBuffer yuv;
    DrawTestCardYuv(CardStamp {n, n * 40}, w, h, yuv);
    const uint8_t* y = yuv.data();
    const uint8_t* u = y + size_t(w) * h;
    const uint8_t* v = u + size_t(w / 2) * (h / 2);
    std::memset(data, 0x55, length); // padding is never part of the picture
    if (f.pixelformat == V4L2_PIX_FMT_YUYV) {
        for (int r = 0; r < h; ++r)
            for (int x = 0; x < w; x += 2) {
                uint8_t* p = data + size_t(r) * line + size_t(x) * 2;
                const size_t c = size_t(r / 2) * (w / 2) + x / 2;
                p[0] = y[size_t(r) * w + x];
                p[1] = u[c];
                p[2] = y[size_t(r) * w + x + 1];
                p[3] = v[c];
            }
        return uint32_t(size_t(line) * h);
    }
    if (f.pixelformat == V4L2_PIX_FMT_YUV420) {
        for (int r = 0; r < h; ++r)
            std::memcpy(data + size_t(r) * line, y + size_t(r) * w, size_t(w));
        uint8_t* pu = data + size_t(line) * h;
        uint8_t* pv = pu + size_t(line / 2) * (h / 2);
        for (int r = 0; r < h / 2; ++r) {
            std::memcpy(pu + size_t(r) * (line / 2), u + size_t(r) * (w / 2), size_t(w / 2));
            std::memcpy(pv + size_t(r) * (line / 2), v + size_t(r) * (w / 2), size_t(w / 2));
        }
        return uint32_t(f.sizeimage);
    }
    // MJPEG: the card compressed as a camera would.
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    CodecContextPtr c(avcodec_alloc_context3(codec));
    c->width = w;
    c->height = h;
    c->pix_fmt = AV_PIX_FMT_YUVJ420P;
    c->time_base = AVRational {1, 25};
    FramePtr frame(av_frame_alloc());
    PacketPtr packet(av_packet_alloc());
    // JPEG's YUV is full range: the card's limited-range picture converted first.
    WrapYuv420(frame.get(), yuv.data(), w, h);
    ByteBuffer full;
    CFrameScaler scaler;
    std::string error;
    if (!scaler.Convert(frame.get(), AV_PIX_FMT_YUVJ420P, w, h, full, error))
        return 0;
    WrapYuv420(frame.get(), full.data(), w, h);
    frame->format = AV_PIX_FMT_YUVJ420P;
    if (avcodec_open2(c.get(), codec, nullptr) < 0 || avcodec_send_frame(c.get(), frame.get()) < 0 ||
        avcodec_receive_packet(c.get(), packet.get()) < 0 || size_t(packet->size) > length)
        return 0;
    std::memcpy(data, packet->data, size_t(packet->size));
    return uint32_t(packet->size);
}

// A camera in memory that shows the test card, capture n stamped with tick n.
struct CardCamera : FakeV4l2Camera {
    uint32_t captures = 0;
    CardCamera()
    {
        fill = [this](uint8_t* data, size_t length, const v4l2_pix_format& f) {
            return FillCard(++captures, data, length, f);
        };
    }
};

// The stamp a picture of the source carries, read back in RGB at the
// picture's own size, and how near the picture is to the card drawn again
// from that stamp (dB; a misplaced plane or line costs the colours).
bool StampOf(const AVFrame* picture, CardStamp& stamp, double* psnr = nullptr)
{
    CFrameScaler scaler;
    ByteBuffer rgb;
    std::string error;
    if (picture == nullptr || !scaler.Convert(picture, AV_PIX_FMT_RGB24, picture->width, picture->height, rgb, error) ||
        !ReadTestCardStamp(rgb.data(), picture->width, picture->height, stamp))
        return false;
    if (psnr != nullptr) {
        ByteBuffer card;
        DrawTestCard(stamp, picture->width, picture->height, card);
        *psnr = lumatest::Psnr(card, rgb);
    }
    return true;
}

} // namespace

TEST(V4l2Capture, TheFormatTheEncoderTakesAsItIsComesFirst)
{
    const struct {
        std::vector<uint32_t> offered;
        uint32_t chosen; // 0: none usable
    } cases[] = {
        {{V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_YUYV}, V4L2_PIX_FMT_YUYV},
        {{V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_YUV420}, V4L2_PIX_FMT_YUV420},
        {{V4L2_PIX_FMT_RGB24, V4L2_PIX_FMT_MJPEG}, V4L2_PIX_FMT_MJPEG},
        {{V4L2_PIX_FMT_RGB24, V4L2_PIX_FMT_NV12}, 0},
    };
    for (const auto& c : cases) {
        CardCamera camera;
        camera.formats = c.offered;
        CV4l2Capture capture(camera);
        std::string error;
        ASSERT_TRUE(capture.Open(kPath, error)) << error;
        EXPECT_EQ(capture.Start(320, 240, 25, error), c.chosen != 0) << error;
        if (c.chosen != 0) {
            EXPECT_EQ(camera.format.pixelformat, c.chosen);
        } else {
            EXPECT_EQ(error, std::string("No picture format of ") + kPath +
                                 " is understood (YUV 4:2:0, YUYV or MJPEG).");
        }
    }
}

TEST(V4l2Capture, PicturesArriveInOrderAtTheDriversSizeAndLayout)
{
    const struct {
        const char* name;
        uint32_t format;
        int forcedWidth, forcedHeight, padding;
    } cases[] = {
        {"YUYV", V4L2_PIX_FMT_YUYV, 0, 0, 0},
        {"YUYV at the driver's own size, padded lines", V4L2_PIX_FMT_YUYV, 352, 288, 64},
        {"YUV 4:2:0, padded lines", V4L2_PIX_FMT_YUV420, 0, 0, 32},
        {"MJPEG", V4L2_PIX_FMT_MJPEG, 640, 480, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CardCamera camera;
        camera.formats = {c.format};
        camera.forcedWidth = c.forcedWidth;
        camera.forcedHeight = c.forcedHeight;
        camera.linePadding = c.padding;
        std::string error;
        std::unique_ptr<CVideoSource> source = OpenV4l2Source(kPath, error, camera);
        ASSERT_TRUE(source) << error;
        // More pictures than buffers: each is handed back for the next.
        for (uint32_t n = 1; n <= 10; ++n) {
            const AVFrame* picture = source->Read(320, 240, error);
            ASSERT_NE(picture, nullptr) << error;
            EXPECT_EQ(picture->width, c.forcedWidth != 0 ? c.forcedWidth : 320);
            EXPECT_EQ(picture->height, c.forcedHeight != 0 ? c.forcedHeight : 240);
            CardStamp stamp;
            double psnr = 0;
            ASSERT_TRUE(StampOf(picture, stamp, &psnr)) << "picture " << n;
            EXPECT_EQ(stamp.tick, n);
            EXPECT_GT(psnr, 30.0);
        }
        EXPECT_EQ(camera.rate.numerator, 1u);
        EXPECT_EQ(camera.rate.denominator, 25u);
        EXPECT_EQ(camera.queued.size(), camera.buffers.size() - 1) << "all but the one being read";
        source.reset();
        EXPECT_FALSE(camera.streaming);
        EXPECT_EQ(camera.mapped, 0);
        EXPECT_TRUE(camera.closed);
    }
}

TEST(V4l2Capture, WhatTheDriverGetsWrongIsSkippedOrRefused)
{
    const struct {
        const char* name;
        std::vector<Fault> faults;
        uint32_t tick; // of the picture read; 0: the read fails
        std::string error;
    } cases[] = {
        {"more bytes used than the buffer holds", {Fault::Overlong}, 2, ""},
        {"a buffer flagged as damaged", {Fault::Flagged, Fault::Flagged}, 3, ""},
        {"damaged pictures only", std::vector<Fault>(8, Fault::Overlong), 0, "The camera gives no usable picture."},
        {"a buffer the reader never queued", {Fault::UnknownIndex}, 0,
         std::string("The camera ") + kPath + " returned an unknown buffer."},
        {"silence", {Fault::Silent}, 0, "The camera gives no picture."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CardCamera camera;
        camera.faults.assign(c.faults.begin(), c.faults.end());
        CV4l2Capture capture(camera);
        std::string error;
        ASSERT_TRUE(capture.Open(kPath, error) && capture.Start(320, 240, 25, error)) << error;
        CapturedFrame frame;
        const bool read = capture.Read(frame, 50, error);
        ASSERT_EQ(read, c.tick != 0) << error;
        if (!read) {
            EXPECT_EQ(error, c.error);
            continue;
        }
        ASSERT_EQ(frame.length, size_t(frame.bytesPerLine) * 240);
        FramePtr picture(av_frame_alloc());
        picture->format = AV_PIX_FMT_YUYV422;
        picture->width = frame.width;
        picture->height = frame.height;
        picture->data[0] = const_cast<uint8_t*>(frame.data);
        picture->linesize[0] = frame.bytesPerLine;
        CardStamp stamp;
        ASSERT_TRUE(StampOf(picture.get(), stamp));
        EXPECT_EQ(stamp.tick, c.tick);
        // Every skipped buffer went back to the driver.
        EXPECT_EQ(camera.queued.size(), camera.buffers.size() - 1);
    }
}

TEST(V4l2Capture, DevicesThatCannotServeAPictureAreRefusedWithTheReason)
{
    {
        CardCamera camera;
        camera.capabilities = V4L2_CAP_VIDEO_CAPTURE; // read() only, no streaming
        CV4l2Capture capture(camera);
        std::string error;
        EXPECT_FALSE(capture.Open(kPath, error));
        EXPECT_EQ(error, std::string("Cannot stream pictures from ") + kPath + ".");
        EXPECT_TRUE(camera.closed);
    }
    {
        CardCamera camera;
        camera.bufferLength = 1000; // smaller than a picture
        CV4l2Capture capture(camera);
        std::string error;
        ASSERT_TRUE(capture.Open(kPath, error));
        EXPECT_FALSE(capture.Start(320, 240, 25, error));
        EXPECT_EQ(error, std::string("The camera ") + kPath + " offers buffers of an unusable size.");
        capture.Close();
        EXPECT_EQ(camera.mapped, 0);
    }
    {
        CardCamera camera;
        camera.forcedWidth = 100000; // a driver's nonsense
        camera.forcedHeight = 240;
        CV4l2Capture capture(camera);
        std::string error;
        ASSERT_TRUE(capture.Open(kPath, error));
        EXPECT_FALSE(capture.Start(320, 240, 25, error));
        EXPECT_EQ(error, std::string("The camera ") + kPath + " offers no usable picture format.");
    }
    {
        // A camera without frame-rate control keeps its own rate.
        CardCamera camera;
        camera.rateControl = false;
        CV4l2Capture capture(camera);
        std::string error;
        ASSERT_TRUE(capture.Open(kPath, error) && capture.Start(320, 240, 25, error)) << error;
        EXPECT_EQ(camera.rate.denominator, 0u);
    }
}
