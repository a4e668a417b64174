#pragma once
// What the alarm command runs and for how long: [Notify] of the
// configuration, read with the service's other settings (ServiceSettings).
#include <string>

namespace orv {

struct NotifySettings {
    std::string strCommand;     // full path of the program; empty: off
    int nTimeoutSeconds = 30;   // [Notify] timeout=, 1..86400 (other values: 30)
    int nKillGraceMs = 5000;    // from SIGTERM to SIGKILL
};

} // namespace orv
