#pragma once
// The machine's V4L2 capture devices and their brightness control.
#include <string>
#include <vector>

namespace lumacast::ff {

struct V4l2Device {
    std::string path; // /dev/video0
    std::string name; // the driver's card name
};

// The video* nodes of a folder, in name order (video2 before video10).
std::vector<std::string> VideoNodesInOrder(const std::string& folder);
// Those of them that capture video.
std::vector<V4l2Device> ListV4l2CaptureDevices(const std::string& folder = "/dev");

// Brightness as 0..100 of the control's range, and automatic brightness
// where the device has it. False with the reason in error.
bool GetV4l2Brightness(const std::string& path, int& value, int& automatic, std::string& error);
bool SetV4l2Brightness(const std::string& path, int value, int automatic, std::string& error);

} // namespace lumacast::ff
