#pragma once
// The camera and video codec on Debian's libraries: V4L2 cameras read
// directly (and the test card when the host asks for it), pictures scaled
// with libswscale, FFmpeg's MPEG-4 part 2 encoder and a decoder chosen from
// the peer's four-character code, and the decoded picture handed to the
// host's video surface as RGB.
//
// Raw frames (GetOneFrame, CompressFrame) are packed YUV 4:2:0 pictures of
// the size SetVideoSize set (640 x 480 until then).
#include "lumacast/src/codec/Pictavox.h"
#include "lumacast/src/codec/ffmpeg/FrameScaler.h"
#include "lumacast/src/codec/ffmpeg/Mpeg4Encoder.h"
#include "lumacast/src/codec/ffmpeg/V4l2Devices.h"
#include "lumacast/src/codec/ffmpeg/VideoDecoder.h"
#include "lumacast/src/codec/ffmpeg/VideoSource.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace lumacast::ff {

// The test card's name in the camera list.
constexpr const char* kTestCardName = "Orvelle test card";

struct CameraOptions {
    bool testCamera = false;          // list the test card after the V4L2 devices
    std::string deviceFolder = "/dev"; // where the video* nodes are
};

class CFfmpegPictavox : public CPictavox {
public:
    explicit CFfmpegPictavox(CameraOptions options = CameraOptions());
    ~CFfmpegPictavox() override;

    int SetLogFilePath(const std::string& folder) override;
    int SetDebugFileName(const std::string& name, int mode) override;
    int SetErrorFileName(const std::string& name, int mode) override;
    int SetWriteLogType(int type) override;

    int InitAllParam() override;
    int EnumDevices(NameList& names) override;
    long OpenDevice(int index, HWND preview, int mediaSubType) override;
    int SetVideoSize(int width, int height) override;
    int InitCompressParam(int quality, HWND window, uint32_t fourCC) override;
    int GetCompressInfo(COMPVARS& settings, BITMAPINFO& format) override;
    int GetOneFrame(ByteBuffer& frame) override;
    int CompressFrame(const uint8_t* data, size_t length, ByteBuffer& out, int& key) override;
    int CloseVideoDevice() override;
    int GrabOneFrame(const char* path) override;
    int SetVideoBrightness(int value, int automatic) override;
    int GetVideoBrightness(int& value, int& automatic) override;

    int InitDecompressParam(const COMPVARS& settings, const BITMAPINFO& format) override;
    int DecompressFrame(const uint8_t* data, size_t length, int key) override;
    int ShowDecompressedFrame(HWND window) override;

    std::string GetLastError() override;

    // For tests and benchmarks: pictures handed to a surface, and the stamp
    // of the last test card picture grabbed.
    long FramesShown() const { return m_nShown.load(); }
    CardStamp LastCardStamp() const;

private:
    int Fail(const std::string& text);
    bool Grab(std::string& error);

    CameraOptions m_options;
    mutable std::mutex m_cs; // one call at a time on the object
    std::string m_strLastError;

    // Camera and encoder
    std::vector<V4l2Device> m_devices; // as EnumDevices listed them
    std::unique_ptr<CVideoSource> m_source;
    CTestCardSource* m_pTestCard = nullptr; // m_source, when it is the test card
    std::string m_strDevicePath;            // of an open V4L2 device
    int m_nWidth = 640;
    int m_nHeight = 480;
    CFrameScaler m_scaler;
    ByteBuffer m_frame;         // the last raw frame grabbed
    CMpeg4Encoder m_encoder;
    int m_nQuality = -1;
    int m_nCardBrightness = 50;
    int m_nCardBrightnessAuto = 0;

    // Decoder and display
    CVideoDecoder m_decoder;
    CFrameScaler m_display;
    ByteBuffer m_rgb;
    std::atomic<long> m_nShown {0};
};

} // namespace lumacast::ff
