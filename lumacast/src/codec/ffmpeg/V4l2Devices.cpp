/*
 * Finds the capture devices among a folder's video nodes and reads or sets their brightness. Each
 * operation opens the node by path, does its ioctls and closes it again, so no state is kept
 * between calls. Brightness is converted between the driver's own range and a percentage, and both
 * directions first ask the driver for that range.
 */
#include "lumacast/src/codec/ffmpeg/V4l2Devices.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace lumacast::ff {

namespace {

// Owns a descriptor for one scope, so the early returns and the continue in the device loop close
// it too. A failed open leaves it negative, which callers test through get().
class Fd {
public:
    explicit Fd(const std::string& path) : m_fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

int Ioctl(int fd, unsigned long request, void* arg)
{
    int r;
    do
        r = ::ioctl(fd, request, arg);
    while (r < 0 && errno == EINTR);
    return r;
}

// The number after "video", or -1 for any other name.
long NodeNumber(const char* name)
{
    // A bare "video" is refused along with other names, since it carries no number: "video10"
    // gives 10, "video1a" gives -1.
    if (std::strncmp(name, "video", 5) != 0 || name[5] == '\0')
        return -1;
    long n = 0;
    for (const char* p = name + 5; *p != '\0'; ++p) {
        // Testing n before it is multiplied keeps it from overflowing on a long run of digits; the
        // largest result is 1000009.
        if (*p < '0' || *p > '9' || n > 100000)
            return -1;
        n = n * 10 + (*p - '0');
    }
    return n;
}

std::string SystemText(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

bool QueryControl(int fd, uint32_t id, v4l2_queryctrl& q)
{
    std::memset(&q, 0, sizeof(q));
    q.id = id;
    // A control the driver lists but marks as disabled counts as absent.
    return Ioctl(fd, VIDIOC_QUERYCTRL, &q) == 0 && !(q.flags & V4L2_CTRL_FLAG_DISABLED);
}

} // namespace

std::vector<std::string> VideoNodesInOrder(const std::string& folder)
{
    std::vector<std::pair<long, std::string>> nodes;
    // A folder that cannot be opened gives an empty list, not an error.
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const long n = NodeNumber(e->d_name);
            if (n >= 0)
                nodes.emplace_back(n, folder + "/" + e->d_name);
        }
        ::closedir(d);
    }
    // Pairs compare by number first, then by path, so video1 and video01 still have a fixed order.
    std::sort(nodes.begin(), nodes.end());
    std::vector<std::string> paths;
    for (auto& node : nodes)
        paths.push_back(std::move(node.second));
    return paths;
}

std::vector<V4l2Device> ListV4l2CaptureDevices(const std::string& folder)
{
    std::vector<V4l2Device> devices;
    for (const std::string& path : VideoNodesInOrder(folder)) {
        Fd fd(path);
        v4l2_capability cap;
        std::memset(&cap, 0, sizeof(cap));
        // A node that cannot be opened or queried is left out silently, so one busy or forbidden
        // device does not spoil the list.
        if (fd.get() < 0 || Ioctl(fd.get(), VIDIOC_QUERYCAP, &cap) != 0)
            continue;
        // A camera driver often adds a metadata node beside the picture node.
        const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
        if (!(caps & V4L2_CAP_VIDEO_CAPTURE))
            continue;
        // The card name is a fixed array, so the search for its end is limited to the array's
        // size.
        std::string name(reinterpret_cast<const char*>(cap.card), strnlen(reinterpret_cast<const char*>(cap.card),
                                                                          sizeof(cap.card)));
        devices.push_back({path, name.empty() ? path : name});
    }
    return devices;
}

bool GetV4l2Brightness(const std::string& path, int& value, int& automatic, std::string& error)
{
    Fd fd(path);
    if (fd.get() < 0) {
        error = SystemText("Cannot open " + path);
        return false;
    }
    v4l2_queryctrl q;
    // An empty range is refused here because its width is the divisor below.
    if (!QueryControl(fd.get(), V4L2_CID_BRIGHTNESS, q) || q.maximum <= q.minimum) {
        error = "The camera has no brightness control.";
        return false;
    }
    v4l2_control c {V4L2_CID_BRIGHTNESS, 0};
    if (Ioctl(fd.get(), VIDIOC_G_CTRL, &c) != 0) {
        error = SystemText("Cannot read the brightness");
        return false;
    }
    // For a range of -64 to 64, a raw 0 gives 64 * 100 / 128 = 50. The 64-bit arithmetic holds
    // even the full span of 32-bit limits; the division drops the fraction.
    value = int((int64_t(c.value) - q.minimum) * 100 / (int64_t(q.maximum) - q.minimum));
    automatic = 0;
    v4l2_queryctrl qa;
    v4l2_control a {V4L2_CID_AUTOBRIGHTNESS, 0};
    // A missing or unreadable automatic control is no failure: automatic just stays 0.
    if (QueryControl(fd.get(), V4L2_CID_AUTOBRIGHTNESS, qa) && Ioctl(fd.get(), VIDIOC_G_CTRL, &a) == 0)
        automatic = a.value != 0 ? 1 : 0;
    return true;
}

bool SetV4l2Brightness(const std::string& path, int value, int automatic, std::string& error)
{
    Fd fd(path);
    if (fd.get() < 0) {
        error = SystemText("Cannot open " + path);
        return false;
    }
    v4l2_queryctrl qa;
    const bool hasAuto = QueryControl(fd.get(), V4L2_CID_AUTOBRIGHTNESS, qa);
    if (automatic != 0 && !hasAuto) {
        error = "The camera has no automatic brightness.";
        return false;
    }
    // Automatic mode is switched before the manual value is written, so that it is already off and
    // cannot override that value.
    if (hasAuto) {
        v4l2_control a {V4L2_CID_AUTOBRIGHTNESS, automatic != 0 ? 1 : 0};
        if (Ioctl(fd.get(), VIDIOC_S_CTRL, &a) != 0) {
            error = SystemText("Cannot set automatic brightness");
            return false;
        }
    }
    // With automatic mode on, value is ignored and the brightness control need not exist.
    if (automatic != 0)
        return true;
    v4l2_queryctrl q;
    if (!QueryControl(fd.get(), V4L2_CID_BRIGHTNESS, q) || q.maximum <= q.minimum) {
        error = "The camera has no brightness control.";
        return false;
    }
    // For a range of -64 to 64, 75 percent gives -64 + 128 * 75 / 100 = 32.
    int64_t raw = q.minimum + (int64_t(q.maximum) - q.minimum) * value / 100;
    // Rounds down to a multiple of the step, counted from the minimum. With a step of 5, the 96
    // above the minimum becomes 95 and the raw value 31.
    if (q.step > 1)
        raw = q.minimum + (raw - q.minimum) / q.step * q.step;
    v4l2_control c {V4L2_CID_BRIGHTNESS, int32_t(raw)};
    if (Ioctl(fd.get(), VIDIOC_S_CTRL, &c) != 0) {
        error = SystemText("Cannot set the brightness");
        return false;
    }
    return true;
}

} // namespace lumacast::ff
