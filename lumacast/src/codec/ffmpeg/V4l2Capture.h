#pragma once
// A V4L2 camera read directly: the format set with VIDIOC_S_FMT (raw
// YUV 4:2:0 or YUYV preferred, MJPEG else), the rate with VIDIOC_S_PARM,
// memory-mapped streaming buffers, poll, then DQBUF and QBUF. Everything the
// driver reports is checked before it is used: sizes and lengths against the
// buffers actually mapped, buffer indexes against those requested.
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace lumacast::ff {

// The system calls the capture makes, so tests can stand a fake device in.
class V4l2Calls {
public:
    virtual ~V4l2Calls() = default;
    virtual int Open(const std::string& path);
    virtual int Close(int fd);
    virtual int Ioctl(int fd, unsigned long request, void* arg);
    virtual void* Map(size_t length, int fd, off_t offset); // null on failure
    virtual int Unmap(void* address, size_t length);
    // > 0 once a buffer is ready, 0 on time-out, < 0 on failure.
    virtual int Poll(int fd, int timeoutMs);
};

V4l2Calls& SystemV4l2Calls();

// One picture as the camera delivered it; the data stays valid until the next Read or Close.
struct CapturedFrame {
    const uint8_t* data = nullptr;
    size_t length = 0;
    uint32_t pixelFormat = 0; // V4L2_PIX_FMT_*
    int width = 0, height = 0;
    int bytesPerLine = 0;     // of the first plane, for raw formats
};

class CV4l2Capture {
public:
    explicit CV4l2Capture(V4l2Calls& calls = SystemV4l2Calls()) : m_calls(calls) {}
    ~CV4l2Capture() { Close(); }
    CV4l2Capture(const CV4l2Capture&) = delete;
    CV4l2Capture& operator=(const CV4l2Capture&) = delete;

    // Opens a capture device that can stream; the format is chosen by Start.
    bool Open(const std::string& path, std::string& error);
    // Sets the format nearest `width` x `height` and the rate, maps the buffers, starts streaming.
    bool Start(int width, int height, int fps, std::string& error);
    bool Streaming() const { return m_bStreaming; }
    // The next picture within timeoutMs; false with the reason in error.
    bool Read(CapturedFrame& frame, int timeoutMs, std::string& error);
    void Close();

private:
    struct Mapped {
        void* address = nullptr;
        size_t length = 0;
    };
    bool ChooseFormat(uint32_t& pixelFormat, std::string& error);
    bool SetFormat(uint32_t pixelFormat, int width, int height, std::string& error);
    void SetRate(int fps);
    bool MapBuffers(std::string& error);
    bool Queue(uint32_t index, std::string& error);
    void Requeue();
    std::string SystemText(const std::string& what) const;

    V4l2Calls& m_calls;
    int m_fd = -1;
    std::string m_strPath;
    std::vector<Mapped> m_buffers;
    bool m_bStreaming = false;
    long m_nHeld = -1; // the buffer handed out by the last Read, queued again by the next
    uint32_t m_pixelFormat = 0;
    int m_nWidth = 0, m_nHeight = 0, m_nBytesPerLine = 0;
    size_t m_nImageSize = 0;
};

// Bytes a raw picture of the format needs, or 0 for a compressed or unknown format.
size_t RawPictureSize(uint32_t pixelFormat, int width, int bytesPerLine, int height);

} // namespace lumacast::ff
