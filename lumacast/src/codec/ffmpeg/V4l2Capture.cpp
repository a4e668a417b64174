/*
 * Streams pictures from a V4L2 capture device through driver buffers mapped into the process. Open
 * checks that the device can capture and stream, Start settles format, rate and buffers and then
 * turns streaming on, and Read waits for a filled buffer and lends it out without copying. The
 * lent buffer stays out of the driver's queue until the next Read gives it back, so a caller must
 * finish with one picture before asking for another. Device access goes through V4l2Calls, and
 * failures come back as false with a text in error.
 */
#include "lumacast/src/codec/ffmpeg/V4l2Capture.h"
#include "lumacast/src/codec/ffmpeg/AvSupport.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace lumacast::ff {

namespace {

// This is a request, not a promise: the driver may grant another number, and MapBuffers uses at
// most four times this many.
constexpr uint32_t kBufferCount = 4;
// No camera picture needs more; a driver claiming larger buffers is refused.
constexpr size_t kMaxBufferBytes = size_t(kMaxSide) * kMaxSide * 2;

// In order of preference: what the encoder takes as it is, then what
// libswscale repacks cheaply, then what has to be decoded first.
constexpr uint32_t kPreferred[] = {V4L2_PIX_FMT_YUV420, V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG};

} // namespace

int V4l2Calls::Open(const std::string& path)
{
    // With O_NONBLOCK a dequeue on an empty queue returns EAGAIN at once, so the only waiting is
    // in Poll, where it has a time limit.
    return ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

int V4l2Calls::Close(int fd)
{
    return ::close(fd);
}

int V4l2Calls::Ioctl(int fd, unsigned long request, void* arg)
{
    int r;
    // A signal can interrupt the call before it has done its work, which is no device failure, so
    // it is simply repeated.
    do
        r = ::ioctl(fd, request, arg);
    while (r < 0 && errno == EINTR);
    return r;
}

void* V4l2Calls::Map(size_t length, int fd, off_t offset)
{
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
    return p == MAP_FAILED ? nullptr : p;
}

int V4l2Calls::Unmap(void* address, size_t length)
{
    return ::munmap(address, length);
}

int V4l2Calls::Poll(int fd, int timeoutMs)
{
    pollfd p {fd, POLLIN, 0};
    int r;
    do
        r = ::poll(&p, 1, timeoutMs);
    while (r < 0 && errno == EINTR);
    // poll also returns a positive count when only error flags are set. Without this a dead device
    // would look ready; with POLLIN set as well, a buffer can still be fetched first. errno is set
    // because Read builds its message from it.
    if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (p.revents & POLLIN) == 0) {
        errno = EIO;
        return -1;
    }
    return r;
}

V4l2Calls& SystemV4l2Calls()
{
    static V4l2Calls calls;
    return calls;
}

size_t RawPictureSize(uint32_t pixelFormat, int width, int bytesPerLine, int height)
{
    if (!SizeAllowed(width, height))
        return 0;
    switch (pixelFormat) {
    case V4L2_PIX_FMT_YUYV:
        // YUYV takes two bytes a pixel, so a line shorter than that is refused. At 640 x 480 with
        // 1280 bytes a line the result is 614400.
        return bytesPerLine >= width * 2 ? size_t(bytesPerLine) * size_t(height) : 0;
    case V4L2_PIX_FMT_YUV420: {
        if (bytesPerLine < width)
            return 0;
        // Each chroma plane has half the line length and half the lines, rounded up for an odd
        // height. At 640 x 480 with 640 bytes a line that is 320 * 240 = 76800, and the whole
        // picture is 307200 + 2 * 76800 = 460800.
        const size_t chroma = size_t(bytesPerLine / 2) * size_t((height + 1) / 2);
        return size_t(bytesPerLine) * size_t(height) + 2 * chroma;
    }
    default:
        return 0;
    }
}

std::string CV4l2Capture::SystemText(const std::string& what) const
{
    // Reads errno, so it must run before any further system call; Open therefore builds its text
    // before it calls Close.
    return what + " " + m_strPath + ": " + std::strerror(errno);
}

bool CV4l2Capture::Open(const std::string& path, std::string& error)
{
    Close();
    m_strPath = path;
    m_fd = m_calls.Open(path);
    if (m_fd < 0) {
        error = SystemText("Cannot open");
        return false;
    }
    v4l2_capability cap {};
    if (m_calls.Ioctl(m_fd, VIDIOC_QUERYCAP, &cap) < 0) {
        error = SystemText("Not a camera:");
        Close();
        return false;
    }
    // capabilities describes the whole physical device, device_caps just the node that was opened,
    // so the second is used where the driver fills it in.
    const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) {
        error = "Cannot stream pictures from " + path + ".";
        Close();
        return false;
    }
    return true;
}

bool CV4l2Capture::ChooseFormat(uint32_t& pixelFormat, std::string& error)
{
    // One past the end means nothing found yet. The inner loop looks only at entries better than
    // the current one: MJPEG listed first gives 2, YUYV after it gives 1, and a later MJPEG is no
    // longer compared.
    size_t best = std::size(kPreferred);
    // The enumeration normally ends when the driver refuses an index; the limit ends it for a
    // driver that never does.
    for (uint32_t i = 0; i < 64; ++i) {
        v4l2_fmtdesc d {};
        d.index = i;
        d.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (m_calls.Ioctl(m_fd, VIDIOC_ENUM_FMT, &d) < 0)
            break;
        for (size_t k = 0; k < best; ++k)
            if (d.pixelformat == kPreferred[k])
                best = k;
    }
    if (best == std::size(kPreferred)) {
        error = "No picture format of " + m_strPath + " is understood (YUV 4:2:0, YUYV or MJPEG).";
        return false;
    }
    pixelFormat = kPreferred[best];
    return true;
}

bool CV4l2Capture::SetFormat(uint32_t pixelFormat, int width, int height, std::string& error)
{
    v4l2_format f {};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f.fmt.pix.width = uint32_t(width);
    f.fmt.pix.height = uint32_t(height);
    f.fmt.pix.pixelformat = pixelFormat;
    f.fmt.pix.field = V4L2_FIELD_NONE;
    if (m_calls.Ioctl(m_fd, VIDIOC_S_FMT, &f) < 0) {
        error = SystemText("Cannot set the picture format of");
        return false;
    }
    // The driver may have chosen another size or even format: take what it says, if it makes sense.
    const v4l2_pix_format& p = f.fmt.pix;
    // Clamping before the conversion keeps a huge unsigned value from becoming a negative int. The
    // limit is one above kMaxSide, so an oversized picture still shows as oversized in the check
    // below.
    const int w = int(std::min<uint32_t>(p.width, kMaxSide + 1)), h = int(std::min<uint32_t>(p.height, kMaxSide + 1));
    const int line = int(std::min<uint32_t>(p.bytesperline, uint32_t(kMaxSide) * 4));
    const bool known = p.pixelformat == pixelFormat;
    const size_t raw = RawPictureSize(p.pixelformat, w, line, h);
    // A driver that swapped in another pixel format is refused. MJPEG has no computable size, so a
    // raw size of 0 counts against the other formats only.
    if (!known || !SizeAllowed(w, h) || (p.pixelformat != V4L2_PIX_FMT_MJPEG && raw == 0)) {
        error = "The camera " + m_strPath + " offers no usable picture format.";
        return false;
    }
    m_pixelFormat = p.pixelformat;
    m_nWidth = w;
    m_nHeight = h;
    m_nBytesPerLine = line;
    // Stays 0 for MJPEG, which makes the minimum length test in MapBuffers pass for compressed
    // pictures.
    m_nImageSize = raw;
    return true;
}

void CV4l2Capture::SetRate(int fps)
{
    // A camera without frame-rate control keeps its own rate; the reader paces itself anyway.
    v4l2_streamparm parm {};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (m_calls.Ioctl(m_fd, VIDIOC_G_PARM, &parm) < 0 || !(parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME))
        return;
    // The driver wants seconds per frame, so 25 pictures a second become 1/25; the lower bound of
    // 1 keeps the denominator from being zero.
    parm.parm.capture.timeperframe.numerator = 1;
    parm.parm.capture.timeperframe.denominator = uint32_t(std::max(1, fps));
    m_calls.Ioctl(m_fd, VIDIOC_S_PARM, &parm);
}

bool CV4l2Capture::MapBuffers(std::string& error)
{
    v4l2_requestbuffers req {};
    req.count = kBufferCount;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    if (m_calls.Ioctl(m_fd, VIDIOC_REQBUFS, &req) < 0 || req.count == 0) {
        error = SystemText("No streaming buffers from");
        return false;
    }
    // The driver writes the granted number back into req.count. A grant of 32 would be cut to 16
    // here.
    const uint32_t count = std::min(req.count, kBufferCount * 4);
    for (uint32_t i = 0; i < count; ++i) {
        v4l2_buffer b {};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        b.index = i;
        if (m_calls.Ioctl(m_fd, VIDIOC_QUERYBUF, &b) < 0) {
            error = SystemText("Cannot query a buffer of");
            return false;
        }
        // A raw picture must fit in the buffer whole, since Read lends it out with the line length
        // and height settled in SetFormat.
        if (b.length == 0 || b.length > kMaxBufferBytes || b.length < m_nImageSize) {
            error = "The camera " + m_strPath + " offers buffers of an unusable size.";
            return false;
        }
        void* p = m_calls.Map(b.length, m_fd, off_t(b.m.offset));
        if (p == nullptr) {
            error = SystemText("Cannot map a buffer of");
            return false;
        }
        // Recorded at once, so Close can unmap what was mapped before a later failure. The
        // position in m_buffers equals the driver's index, which Read relies on.
        m_buffers.push_back({p, b.length});
    }
    // The driver fills only queued buffers, so all of them are handed over before streaming
    // starts.
    for (uint32_t i = 0; i < m_buffers.size(); ++i)
        if (!Queue(i, error))
            return false;
    return true;
}

bool CV4l2Capture::Queue(uint32_t index, std::string& error)
{
    v4l2_buffer b {};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = index;
    if (m_calls.Ioctl(m_fd, VIDIOC_QBUF, &b) < 0) {
        error = SystemText("Cannot queue a buffer of");
        return false;
    }
    return true;
}

bool CV4l2Capture::Start(int width, int height, int fps, std::string& error)
{
    if (m_fd < 0) {
        error = "Camera not open.";
        return false;
    }
    uint32_t format = 0;
    // The format comes before the buffers because the driver sizes them for the format in force.
    if (!ChooseFormat(format, error) || !SetFormat(format, width, height, error))
        return false;
    SetRate(fps);
    if (!MapBuffers(error))
        return false;
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (m_calls.Ioctl(m_fd, VIDIOC_STREAMON, &type) < 0) {
        error = SystemText("Cannot start streaming from");
        return false;
    }
    m_bStreaming = true;
    return true;
}

void CV4l2Capture::Requeue()
{
    if (m_nHeld < 0)
        return;
    std::string ignored; // a buffer that cannot be queued again is one buffer less
    // From here the driver may overwrite the memory the last CapturedFrame points to. The index is
    // forgotten even if queueing fails, so it is not tried again.
    Queue(uint32_t(m_nHeld), ignored);
    m_nHeld = -1;
}

bool CV4l2Capture::Read(CapturedFrame& frame, int timeoutMs, std::string& error)
{
    if (!m_bStreaming) {
        error = "Camera not streaming.";
        return false;
    }
    Requeue();
    // A few damaged pictures in a row are skipped within the time allowed.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int ready = m_calls.Poll(m_fd, timeoutMs);
        if (ready == 0) {
            error = "The camera gives no picture.";
            return false;
        }
        v4l2_buffer b {};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        if (ready < 0 || m_calls.Ioctl(m_fd, VIDIOC_DQBUF, &b) < 0) {
            // The device was reported ready but had no buffer to give; this uses up one attempt
            // and waits again.
            if (ready > 0 && errno == EAGAIN)
                continue;
            error = SystemText("Cannot read the camera");
            return false;
        }
        // The index comes from the driver and must be checked before it selects a mapping.
        if (b.index >= m_buffers.size()) {
            error = "The camera " + m_strPath + " returned an unknown buffer.";
            return false;
        }
        const Mapped& m = m_buffers[b.index];
        // A driver that leaves bytesused at 0 is taken to have filled the whole buffer.
        const size_t used = b.bytesused != 0 ? b.bytesused : m.length;
        const bool damaged = (b.flags & V4L2_BUF_FLAG_ERROR) != 0 || used > m.length ||
                             (m_pixelFormat != V4L2_PIX_FMT_MJPEG && used < m_nImageSize);
        if (damaged) {
            // A skipped buffer is never held, so Requeue would not return it; it goes back here or
            // the driver would have one less to fill.
            if (!Queue(b.index, error))
                return false;
            continue;
        }
        m_nHeld = long(b.index);
        frame.data = static_cast<const uint8_t*>(m.address);
        frame.length = used;
        frame.pixelFormat = m_pixelFormat;
        frame.width = m_nWidth;
        frame.height = m_nHeight;
        frame.bytesPerLine = m_nBytesPerLine;
        return true;
    }
    error = "The camera gives no usable picture.";
    return false;
}

void CV4l2Capture::Close()
{
    // Makes repeated calls harmless, as when the destructor follows an explicit Close.
    if (m_fd < 0)
        return;
    if (m_bStreaming) {
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        m_calls.Ioctl(m_fd, VIDIOC_STREAMOFF, &type);
    }
    for (const Mapped& m : m_buffers)
        m_calls.Unmap(m.address, m.length);
    if (!m_buffers.empty()) {
        // A count of zero asks the driver to free its buffers. It comes after streaming has
        // stopped and the mappings are gone, because a driver may refuse to free buffers still in
        // use.
        v4l2_requestbuffers req {};
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        m_calls.Ioctl(m_fd, VIDIOC_REQBUFS, &req);
    }
    m_buffers.clear();
    m_calls.Close(m_fd);
    m_fd = -1;
    m_bStreaming = false;
    m_nHeld = -1;
}

} // namespace lumacast::ff
