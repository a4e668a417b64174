#include "service/PollWatchers.h"

namespace orv {

PollWatchers::PollWatchers() = default;

PollWatchers::~PollWatchers()
{
    Stop();
}

void PollWatchers::Start(const NotifySettings& notify, const MetricsSettings& metrics)
{
    Stop();
    m_notifier = std::make_unique<CAlarmNotifier>(notify);
    m_notifier->Start();
    m_metrics = std::make_unique<CMetricsTextfile>(metrics);
    m_metrics->Start();
}

void PollWatchers::Stop()
{
    if (m_notifier)
        m_notifier->Stop();
    if (m_metrics)
        m_metrics->Stop();
    m_notifier.reset();
    m_metrics.reset();
}

void PollWatchers::OnRound(PollRoundReport report)
{
    if (!m_notifier && !m_metrics)
        return;
    report.nRounds = ++m_nRounds;
    if (m_notifier)
        m_notifier->OnPollRound(report);
    if (m_metrics)
        m_metrics->Submit(report);
}

} // namespace orv
