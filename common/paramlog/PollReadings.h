#pragma once
// One poll's readings in the one shape the poll round, its watchers and the
// parameter-record line share: the 13 bytes as the controller sends them
// (QueryParamResult), and the numbers they mean (PollReadings), decoded once.
#include <string>

namespace orv {

// The readings of one poll, in poll order (indices 4 7 2 0 10 11 5 8 14 15 16 17 26).
struct QueryParamResult {
    int nRefrigerantTemp = 0;   // 4, signed
    int nAuxTemp = 0;           // 7, signed
    int nChassisTemp = 0;       // 2, signed
    int nChassisHumidity = 0;   // 0
    int nWatchdogCount = 0;     // 10
    int nCallStatus = 0;        // 11
    int nRefrigerantSixteenths = 0; // 5, read but not recorded
    int nAuxSixteenths = 0;     // 8
    int nOutdoorTemp = 0;       // 14
    int nMainsStatus = 0;       // 15, bit 0x10
    int nDoorStatus = 0;        // 16, bit 0x20
    int nAlarmCode = 0;         // 17
    int nDamperStatus = 0;      // 26, bit 0x40
};

// What a poll's readings mean, as the parameter record states them (the
// alarm is kept apart: the record holds only its text).
struct PollReadings {
    bool bRefrigerantKnown = false;   // false where the record writes "未知"
    int nRefrigerantTemp = 0;         // ℃
    long nAuxTemp10000 = 0;           // ℃ in ten-thousandths: whole degrees and sixteenths, exact
    int nChassisTemp = 0;             // ℃, the main sensor
    int nChassisHumidity = 0;         // %
    int nWatchdogCount = 0;
    int nCallStatus = 0;
    bool bOutdoorKnown = false;       // false where the record writes "未知"
    int nOutdoorTemp = 0;             // ℃
    bool bMainsPresent = false;       // "有电"
    bool bDoorOpen = false;           // "开启"
    bool bDamperOpen = false;         // "开启"

    // The auxiliary temperature with four decimals, as the record writes it ("-2.7500").
    std::string AuxTempText() const;
};

PollReadings DecodePollReadings(const QueryParamResult& raw);

// The alarm text of an alarm code as the record writes it (GBK); "正常" for
// any code without one.
std::string AlarmTextGbk(int code);

} // namespace orv
