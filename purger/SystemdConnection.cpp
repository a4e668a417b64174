#include "purger/SystemdConnection.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

namespace purger {

std::vector<BusAddress> SystemdAddresses()
{
    if (const char* configured = std::getenv("DBUS_SYSTEM_BUS_ADDRESS"))
        return {{configured, true}};
    std::vector<BusAddress> addresses = {{"unix:path=/run/dbus/system_bus_socket", true}};
    if (::geteuid() == 0)
        addresses.push_back({"unix:path=/run/systemd/private", false});
    return addresses;
}

int ConnectFirst(const std::vector<BusAddress>& addresses, sd_bus** bus)
{
    int r = -ENOENT;
    for (const BusAddress& a : addresses) {
        sd_bus* b = nullptr;
        r = sd_bus_new(&b);
        if (r >= 0)
            r = sd_bus_set_address(b, a.address.c_str());
        if (r >= 0)
            r = sd_bus_set_bus_client(b, a.messageBus ? 1 : 0);
        if (r >= 0)
            r = sd_bus_start(b);
        if (r >= 0) {
            *bus = b;
            return r;
        }
        sd_bus_unref(b);
    }
    return r;
}

} // namespace purger
