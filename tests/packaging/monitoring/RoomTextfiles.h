#pragma once
// Metrics textfiles of a real service on the controller simulator, one for
// each state a room goes through in the monitoring tests. Taken once per
// test program (a service run of some seconds) and kept.
#include <string>

#include "tests/support/PromSeries.h"

namespace monitoringtest {

struct RoomTextfiles {
    orvtest::Snapshot normal;   // controller answers, no alarm, 24 ℃, watchdog 3
    orvtest::Snapshot alarm;    // the controller's door alarm (code 0xC8)
    orvtest::Snapshot hot;      // cabinet 41 ℃, above the room's limit of 30 ℃
    orvtest::Snapshot watchdog; // watchdog count moved from 3 to 4
    orvtest::Snapshot lost;     // the controller stopped answering
    orvtest::Snapshot slow;     // a service polling every 5 minutes (timeinterval=5), controller fine
    std::string error;          // why the files could not be taken ("" when they were)
};

inline constexpr int kTemperatureLimit = 30;
inline constexpr const char* kDoorAlarmText = "柜门已打开电话警报";

const RoomTextfiles& Textfiles();

} // namespace monitoringtest
