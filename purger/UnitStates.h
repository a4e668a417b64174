#pragma once
// How systemd's answers read as service manager results: a unit's states as
// service states, bus errors and errno values as error codes.
#include <cstdint>
#include <string_view>

namespace purger {

// ActiveState: "deactivating" is stopping, "inactive" and "failed" are
// stopped, anything else (active, activating, reloading, ...) is running.
uint32_t ServiceStateOfActiveState(std::string_view activeState);
// "inactive" and "failed": a stop control has nothing to stop.
bool IsStoppedActiveState(std::string_view activeState);
// LoadState "not-found": systemd knows no unit file of that name.
bool IsMissingLoadState(std::string_view loadState);

// The code for a failed bus call: by the error name when it has one
// (org.freedesktop.systemd1.NoSuchUnit, org.freedesktop.DBus.Error.AccessDenied,
// ...), else by the negative errno the call returned.
uint32_t ErrorOfBusFailure(std::string_view errorName, int negativeErrno);

} // namespace purger
