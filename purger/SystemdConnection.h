#pragma once
// Where systemd's manager is reached: the system bus, and, for root on a
// machine without a bus daemon (a minimal install has none), systemd's own
// socket, as systemctl does.
#include <string>
#include <systemd/sd-bus.h>
#include <vector>

namespace purger {

struct BusAddress {
    std::string address; // a D-Bus address, "unix:path=..."
    bool messageBus;     // a bus daemon (say hello first), or systemd itself
};

// DBUS_SYSTEM_BUS_ADDRESS alone when it is set; else the system bus, then
// (for root) /run/systemd/private.
std::vector<BusAddress> SystemdAddresses();

// Connects to the first address that answers; the negative errno of the
// last attempt when none does.
int ConnectFirst(const std::vector<BusAddress>& addresses, sd_bus** bus);

} // namespace purger
