#pragma once
// The list of serial ports the service searches, standing in for the
// registry key HARDWARE\DEVICEMAP\SERIALCOMM: first the device paths the
// settings name ([ComPort] ports, comma- or blank-separated), then, when the
// settings scan ([ComPort] scan), the system's serial ports: each
// /sys/class/tty/NAME that has a "device" link, as /dev/NAME, in name order.
#include <string>
#include <vector>

namespace platform {

struct SerialPortList {
    bool ok = false;                // false: no list could be built at all
    std::vector<std::string> ports; // device paths in search order
    // "ports" was longer than the reader takes (kMaxPortsLength): it was
    // ignored rather than cut inside a path; the caller says so.
    bool portsTooLong = false;
};

constexpr size_t kMaxPortsLength = 4095;

// configuredPorts as read, up to one byte past kMaxPortsLength.
SerialPortList ListSerialPorts(const std::string& configuredPorts, bool scan,
                               const std::string& sysClassTty = "/sys/class/tty");

} // namespace platform
