#pragma once
// What one poll round tells the pieces that watch it (the alarm command and
// the metrics textfile): the readings, the alarm, whether the controller
// answered, and the service's counters since start. A plain value, filled by
// the poll thread after every round (MakeRoundReport), copied by
// whoever keeps it. A round that did not read every reading has
// bControllerUp = false and readings that are not looked at.
#include <cstdint>
#include <ctime>
#include <string>

#include "common/paramlog/PollReadings.h"

namespace orv {

struct PollRoundReport : PollReadings {
    std::time_t tTime = 0;          // when the round ended, wall clock
    bool bControllerUp = false;     // every exchange of the round was answered

    // Meaningful only with bControllerUp, like the readings.
    int nAlarmCode = 0;
    std::string strAlarmGbk;        // the alarm text as the parameter log writes it (GBK)

    // Since the service started.
    uint64_t nRounds = 0;           // poll rounds run, this one included
    uint64_t nFailedExchanges = 0;  // serial exchanges that got no valid answer
    uint64_t nRediscoveries = 0;    // times the controller was searched for and found again

    // The pause the poll takes after this round ("timeinterval", minutes; 0: none).
    int nPollIntervalMinutes = 0;
};

// The report of a round: its readings decoded, or none (null raw) when an
// exchange failed. The counters and the interval are the caller's to add.
inline PollRoundReport MakeRoundReport(const QueryParamResult* raw, std::time_t now)
{
    PollRoundReport report;
    report.tTime = now;
    report.bControllerUp = raw != nullptr;
    if (raw == nullptr)
        return report;
    static_cast<PollReadings&>(report) = DecodePollReadings(*raw);
    report.nAlarmCode = raw->nAlarmCode;
    report.strAlarmGbk = AlarmTextGbk(raw->nAlarmCode);
    return report;
}

} // namespace orv
