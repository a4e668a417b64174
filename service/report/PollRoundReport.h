#pragma once
// What one poll round tells the pieces that watch it (the alarm command and
// the metrics textfile): the readings as numbers, the alarm, whether the
// controller answered, and the service's counters since start. A plain value,
// filled by the poll thread after every round, copied by whoever keeps it.
//
// Filling it from a round's QueryParamResult r (the poll's own decoding):
//   bRefrigerantKnown = r.nRefrigerantTemp < 100; nRefrigerantTemp = r.nRefrigerantTemp;
//   dAuxTemp = r.nAuxTemp + r.nAuxSixteenths * 0.0625;
//   nCabinetTemp = r.nChassisTemp; nHumidity = r.nChassisHumidity;
//   nWatchdogCount = r.nWatchdogCount; nCallStatus = r.nCallStatus;
//   bOutdoorKnown = r.nOutdoorTemp < 100; nOutdoorTemp = r.nOutdoorTemp;
//   bMainsPresent = r.nMainsStatus & 0x10; bDoorOpen = r.nDoorStatus & 0x20;
//   bDamperOpen = r.nDamperStatus & 0x40;
//   nAlarmCode = r.nAlarmCode; strAlarmGbk = GetAlarmText(r.nAlarmCode);
// A round that did not read every reading sets bControllerUp = false and
// leaves the readings as they are (they are not looked at).
#include <cstdint>
#include <ctime>
#include <string>

namespace orv {

struct PollRoundReport {
    std::time_t tTime = 0;          // when the round ended, wall clock
    bool bControllerUp = false;     // every exchange of the round was answered

    // The readings; meaningful only with bControllerUp.
    bool bRefrigerantKnown = false; // false where the parameter log writes "未知"
    int nRefrigerantTemp = 0;       // ℃
    double dAuxTemp = 0;            // ℃, whole degrees + sixteenths
    int nCabinetTemp = 0;           // ℃, the main sensor
    int nHumidity = 0;              // %
    int nWatchdogCount = 0;
    int nCallStatus = 0;
    bool bOutdoorKnown = false;     // false where the parameter log writes "未知"
    int nOutdoorTemp = 0;           // ℃
    bool bMainsPresent = false;
    bool bDoorOpen = false;
    bool bDamperOpen = false;
    int nAlarmCode = 0;
    std::string strAlarmGbk;        // the alarm text as the parameter log writes it (GBK)

    // Since the service started.
    uint64_t nRounds = 0;           // poll rounds run, this one included
    uint64_t nFailedExchanges = 0;  // serial exchanges that got no valid answer
    uint64_t nRediscoveries = 0;    // times the controller was searched for and found again

    // The pause the poll takes after this round ("timeinterval", minutes; 0: none).
    int nPollIntervalMinutes = 0;
};

} // namespace orv
