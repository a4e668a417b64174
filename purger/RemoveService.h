#pragma once
// The removal routine: stop the service "Service" and delete its registration.
#include <cstdint>
#include <functional>
#include <string>

#include "purger/ServiceManager.h"

namespace purger {

inline constexpr const char* kServiceName = "Service";
// First wait after the stop control, then the wait between status queries
// while the service is still stopping (no limit on the rounds).
inline constexpr uint32_t kStopSettleMs = 3000;
inline constexpr uint32_t kStopPollMs = 1000;

struct RemovalEnv {
    std::function<void(uint32_t ms)> wait;
    // One line per failed step, with its error, for the administrator.
    std::function<void(const std::string& line)> journal;
};

// True when the service is gone: deleted now, already marked for deletion or
// never installed. A service that does not reach the stopped state after the
// stop control is left registered.
bool RemoveService(CServiceManager& scm, const RemovalEnv& env);

} // namespace purger
