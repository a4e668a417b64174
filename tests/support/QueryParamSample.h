#pragma once
// One poll's readings for tests and benchmarks: the bytes of a quiet day, a
// generated series, the line the poll writes for them, and the report a poll
// round gives its watchers. Header-only: bench programs include test rigs
// without linking orv_test_support.
#include <ctime>
#include <string>

#include "common/paramlog/PollReadings.h"
#include "common/paramlog/QueryParamLine.h"
#include "platform/CodePage.h"
#include "service/report/PollRoundReport.h"

namespace orvtest {

// Refrigerant 23, auxiliary 24.5 (24 and 8 sixteenths), main 25, humidity 50,
// watchdog 3, outdoor 31, mains present, door and damper closed, no alarm.
inline orv::QueryParamResult SampleResult()
{
    orv::QueryParamResult r;
    r.nRefrigerantTemp = 23;
    r.nAuxTemp = 24;
    r.nAuxSixteenths = 8;
    r.nChassisTemp = 25;
    r.nChassisHumidity = 50;
    r.nWatchdogCount = 3;
    r.nCallStatus = 0;
    r.nOutdoorTemp = 31;
    r.nMainsStatus = 0x10;
    return r;
}

// "YYYY-MM-DD HH:MM:SS" of a UTC time, so a series has no summer-time gaps.
inline std::string SampleTime(std::time_t t)
{
    std::tm tmv{};
    gmtime_r(&t, &tmv);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tmv);
    return buf;
}

// The line the poll writes for r, with its CR LF, GBK. alarmUtf8, when given,
// stands in for the text of r's alarm code (texts no controller sends).
inline std::string SampleQueryParamLine(const orv::QueryParamResult& r, const std::string& time,
                                        const char* alarmUtf8 = nullptr)
{
    const std::string alarm = alarmUtf8 != nullptr ? platform::Utf8ToGbk(alarmUtf8) : orv::AlarmTextGbk(r.nAlarmCode);
    return orv::FormatQueryParamLine(time, orv::DecodePollReadings(r), alarm) + "\r\n";
}

// The readings of minute n of a generated series: every field moves, with
// unknown readings, negative temperatures and alarms now and then.
inline orv::QueryParamResult SampleSeries(long n)
{
    static const int kAlarms[] = {0x83, 0xC8, 0xC9, 0x84};
    orv::QueryParamResult r;
    r.nRefrigerantTemp = n % 997 == 0 ? 100 : static_cast<int>(n % 40) - 10;
    r.nAuxTemp = static_cast<int>(n % 50) - 20;
    r.nAuxSixteenths = static_cast<int>(n % 16);
    r.nChassisTemp = static_cast<int>(n % 45) - 5;
    r.nChassisHumidity = static_cast<int>(n % 101);
    r.nWatchdogCount = static_cast<int>((n / 60) % 256);
    r.nCallStatus = static_cast<int>(n % 3);
    r.nOutdoorTemp = n % 1009 == 0 ? 180 : static_cast<int>(n % 60);
    r.nMainsStatus = n % 7 != 0 ? 0x10 : 0;
    r.nDoorStatus = n % 11 == 0 ? 0x20 : 0;
    r.nDamperStatus = n % 13 == 0 ? 0x40 : 0;
    r.nAlarmCode = n % 17 == 0 ? kAlarms[(n / 17) % 4] : 0;
    return r;
}

// A round of a warm cabinet with its door open, as the poll thread reports it:
// refrigerant -5, auxiliary 24.5, main 27, humidity 61, watchdog 3, call
// status 1, outdoor unknown (180), mains present. A round without the
// controller keeps these readings, as stale values a watcher must not show.
inline orv::PollRoundReport SampleRound(bool controllerUp, int alarmCode, std::time_t when)
{
    orv::QueryParamResult r = SampleResult();
    r.nRefrigerantTemp = -5;
    r.nChassisTemp = 27;
    r.nChassisHumidity = 61;
    r.nCallStatus = 1;
    r.nOutdoorTemp = 180;
    r.nDoorStatus = 0x20;
    r.nAlarmCode = alarmCode;
    orv::PollRoundReport report = orv::MakeRoundReport(&r, when);
    report.bControllerUp = controllerUp;
    return report;
}

} // namespace orvtest
