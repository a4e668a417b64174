#pragma once
// What watches the poll rounds besides the parameter log: the alarm command
// and the metrics textfile, both off unless configured. Run starts them
// before the poll thread and stops them after it has ended; the poll thread
// reports every round it finishes. A round dropped because the service is
// stopping is not reported: it would read as a lost controller.
#include <cstdint>
#include <memory>

#include "service/metrics/MetricsTextfile.h"
#include "service/notify/AlarmNotifier.h"
#include "service/report/PollRoundReport.h"

namespace orv {

class PollWatchers {
public:
    PollWatchers();
    ~PollWatchers();
    PollWatchers(const PollWatchers&) = delete;
    PollWatchers& operator=(const PollWatchers&) = delete;

    // Each with its part of the service's settings.
    void Start(const NotifySettings& notify, const MetricsSettings& metrics);
    void Stop();

    // One finished round as the poll decoded it, with the link's counters
    // and the next pause filled in; the round count is added here. Poll
    // thread only; returns at once.
    void OnRound(PollRoundReport report);

private:
    std::unique_ptr<CAlarmNotifier> m_notifier;
    std::unique_ptr<CMetricsTextfile> m_metrics;
    uint64_t m_nRounds = 0;
};

} // namespace orv
