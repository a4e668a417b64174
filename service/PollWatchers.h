#pragma once
// What watches the poll rounds besides the parameter log: the alarm command
// and the metrics textfile, both off unless configured. Run starts them
// before the poll thread and stops them after it has ended; the poll thread
// reports every round it finishes. A round dropped because the service is
// stopping is not reported: it would read as a lost controller.
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "service/metrics/MetricsTextfile.h"
#include "service/notify/AlarmNotifier.h"
#include "service/report/PollRoundReport.h"

namespace orv {

struct QueryParamResult;

class PollWatchers {
public:
    PollWatchers();
    ~PollWatchers();
    PollWatchers(const PollWatchers&) = delete;
    PollWatchers& operator=(const PollWatchers&) = delete;

    // [Notify] and [Metrics] of the configuration.
    void Start(const std::string& configPath, const std::string& programFolder);
    void Stop();

    // One finished round: its readings, or null when an exchange failed; the
    // link's counters since start; the pause the poll takes next (minutes).
    // Poll thread only; returns at once.
    void OnRound(const QueryParamResult* readings, std::time_t now, uint64_t failedExchanges,
                 uint64_t rediscoveries, int intervalMinutes);

    // The report of a round as the watchers see it.
    static PollRoundReport MakeReport(const QueryParamResult* readings, std::time_t now);

private:
    std::unique_ptr<CAlarmNotifier> m_notifier;
    std::unique_ptr<CMetricsTextfile> m_metrics;
    uint64_t m_nRounds = 0;
};

} // namespace orv
