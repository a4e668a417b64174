#pragma once
// A V4L2 camera in memory behind the capture's system-call seam: the formats
// it offers, the size it insists on, its line padding, the buffers it maps,
// and pictures it fills in as they are dequeued, with faults to order (a
// buffer claiming more bytes than it holds, an unknown index, a flagged error,
// silence).
#include "lumacast/src/codec/ffmpeg/V4l2Capture.h"

#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <vector>

namespace lumatest {

class FakeV4l2Camera : public lumacast::ff::V4l2Calls {
public:
    // What the camera is.
    uint32_t capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    std::vector<uint32_t> formats = {V4L2_PIX_FMT_YUYV};
    int forcedWidth = 0, forcedHeight = 0; // 0: takes the size asked for
    int linePadding = 0;                   // bytes after each line of a raw format
    bool rateControl = true;
    uint32_t bufferLength = 0;             // 0: the picture's size (JPEG: 1 MiB)
    // Fills a dequeued buffer; returns the bytes used.
    std::function<uint32_t(uint8_t* data, size_t length, const v4l2_pix_format& format)> fill;
    // Faults of the next dequeues, in order; each is used once.
    enum class Fault { None, Overlong, UnknownIndex, Flagged, Silent };
    std::deque<Fault> faults;

    // What happened.
    v4l2_pix_format format {};
    v4l2_fract rate {};
    bool streaming = false;
    int mapped = 0; // buffers mapped and not unmapped
    bool closed = false;

    std::vector<std::vector<uint8_t>> buffers;
    std::deque<uint32_t> queued;

    int Open(const std::string&) override { return kFd; }
    int Close(int) override
    {
        closed = true;
        return 0;
    }
    void* Map(size_t length, int, off_t offset) override
    {
        const size_t i = size_t(offset) / kOffsetStep;
        if (i >= buffers.size() || length != buffers[i].size())
            return nullptr;
        ++mapped;
        return buffers[i].data();
    }
    int Unmap(void*, size_t) override
    {
        --mapped;
        return 0;
    }
    int Poll(int, int) override
    {
        if (!faults.empty() && faults.front() == Fault::Silent) {
            faults.pop_front();
            return 0;
        }
        return streaming && !queued.empty() ? 1 : 0;
    }
    int Ioctl(int, unsigned long request, void* arg) override;

private:
    static constexpr int kFd = 42;
    static constexpr size_t kOffsetStep = 1 << 24;
    int Fail(int e)
    {
        errno = e;
        return -1;
    }
    int Dequeue(v4l2_buffer& b);
};

inline int FakeV4l2Camera::Ioctl(int, unsigned long request, void* arg)
{
    switch (request) {
    case VIDIOC_QUERYCAP: {
        auto& c = *static_cast<v4l2_capability*>(arg);
        c = v4l2_capability();
        std::strcpy(reinterpret_cast<char*>(c.card), "Fake camera");
        c.capabilities = capabilities;
        return 0;
    }
    case VIDIOC_ENUM_FMT: {
        auto& d = *static_cast<v4l2_fmtdesc*>(arg);
        if (d.index >= formats.size())
            return Fail(EINVAL);
        d.pixelformat = formats[d.index];
        return 0;
    }
    case VIDIOC_S_FMT: {
        auto& f = static_cast<v4l2_format*>(arg)->fmt.pix;
        if (forcedWidth != 0) {
            f.width = uint32_t(forcedWidth);
            f.height = uint32_t(forcedHeight);
        }
        const bool yuyv = f.pixelformat == V4L2_PIX_FMT_YUYV;
        f.bytesperline = f.pixelformat == V4L2_PIX_FMT_MJPEG ? 0 : f.width * (yuyv ? 2 : 1) + uint32_t(linePadding);
        f.sizeimage = f.pixelformat == V4L2_PIX_FMT_MJPEG ? (1u << 20)
                      : yuyv ? f.bytesperline * f.height
                             : f.bytesperline * f.height + 2 * (f.bytesperline / 2) * ((f.height + 1) / 2);
        format = f;
        return 0;
    }
    case VIDIOC_G_PARM: {
        auto& p = *static_cast<v4l2_streamparm*>(arg);
        p.parm.capture.capability = rateControl ? V4L2_CAP_TIMEPERFRAME : 0;
        return 0;
    }
    case VIDIOC_S_PARM:
        rate = static_cast<v4l2_streamparm*>(arg)->parm.capture.timeperframe;
        return 0;
    case VIDIOC_REQBUFS: {
        auto& r = *static_cast<v4l2_requestbuffers*>(arg);
        buffers.assign(r.count, std::vector<uint8_t>(bufferLength != 0 ? bufferLength : format.sizeimage));
        queued.clear();
        return 0;
    }
    case VIDIOC_QUERYBUF: {
        auto& b = *static_cast<v4l2_buffer*>(arg);
        if (b.index >= buffers.size())
            return Fail(EINVAL);
        b.length = uint32_t(buffers[b.index].size());
        b.m.offset = uint32_t(b.index * kOffsetStep);
        return 0;
    }
    case VIDIOC_QBUF: {
        auto& b = *static_cast<v4l2_buffer*>(arg);
        if (b.index >= buffers.size())
            return Fail(EINVAL);
        for (uint32_t q : queued)
            if (q == b.index)
                return Fail(EINVAL); // queued twice: a bug of the reader
        queued.push_back(b.index);
        return 0;
    }
    case VIDIOC_DQBUF:
        return Dequeue(*static_cast<v4l2_buffer*>(arg));
    case VIDIOC_STREAMON:
        streaming = true;
        return 0;
    case VIDIOC_STREAMOFF:
        streaming = false;
        return 0;
    default:
        return Fail(ENOTTY);
    }
}

inline int FakeV4l2Camera::Dequeue(v4l2_buffer& b)
{
    if (!streaming || queued.empty())
        return Fail(EAGAIN);
    const uint32_t i = queued.front();
    queued.pop_front();
    const Fault fault = faults.empty() ? Fault::None : faults.front();
    if (!faults.empty())
        faults.pop_front();
    b.index = fault == Fault::UnknownIndex ? uint32_t(buffers.size()) + 3 : i;
    b.bytesused = fill ? fill(buffers[i].data(), buffers[i].size(), format) : uint32_t(buffers[i].size());
    b.flags = fault == Fault::Flagged ? V4L2_BUF_FLAG_ERROR : 0;
    if (fault == Fault::Overlong)
        b.bytesused = uint32_t(buffers[i].size()) + 1;
    return 0;
}

} // namespace lumatest
