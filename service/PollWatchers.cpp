#include "service/PollWatchers.h"

#include "common/controller/ControllerProtocol.h"
#include "service/WatchService.h"

namespace orv {

PollWatchers::PollWatchers() = default;

PollWatchers::~PollWatchers()
{
    Stop();
}

void PollWatchers::Start(const std::string& configPath, const std::string& programFolder)
{
    Stop();
    m_notifier = std::make_unique<CAlarmNotifier>(NotifySettings::Load(configPath, programFolder));
    m_notifier->Start();
    m_metrics = std::make_unique<CMetricsTextfile>(MetricsSettings::Load(configPath, programFolder));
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

PollRoundReport PollWatchers::MakeReport(const QueryParamResult* r, std::time_t now)
{
    PollRoundReport report;
    report.tTime = now;
    report.bControllerUp = r != nullptr;
    if (r == nullptr)
        return report;
    report.bRefrigerantKnown = r->nRefrigerantTemp < ctl::kUnknownTemperatureFrom;
    report.nRefrigerantTemp = r->nRefrigerantTemp;
    report.dAuxTemp = r->nAuxTemp + r->nAuxSixteenths * 0.0625;
    report.nCabinetTemp = r->nChassisTemp;
    report.nHumidity = r->nChassisHumidity;
    report.nWatchdogCount = r->nWatchdogCount;
    report.nCallStatus = r->nCallStatus;
    report.bOutdoorKnown = r->nOutdoorTemp < ctl::kUnknownTemperatureFrom;
    report.nOutdoorTemp = r->nOutdoorTemp;
    report.bMainsPresent = (r->nMainsStatus & ctl::kMainsPresentBit) != 0;
    report.bDoorOpen = (r->nDoorStatus & ctl::kDoorOpenBit) != 0;
    report.bDamperOpen = (r->nDamperStatus & ctl::kDamperOpenBit) != 0;
    report.nAlarmCode = r->nAlarmCode;
    report.strAlarmGbk = CWatchService::GetAlarmText(r->nAlarmCode);
    return report;
}

void PollWatchers::OnRound(const QueryParamResult* readings, std::time_t now, uint64_t failedExchanges,
                           uint64_t rediscoveries, int intervalMinutes)
{
    if (!m_notifier && !m_metrics)
        return;
    PollRoundReport report = MakeReport(readings, now);
    report.nRounds = ++m_nRounds;
    report.nFailedExchanges = failedExchanges;
    report.nRediscoveries = rediscoveries;
    report.nPollIntervalMinutes = intervalMinutes;
    if (m_notifier)
        m_notifier->OnPollRound(report);
    if (m_metrics)
        m_metrics->Submit(report);
}

} // namespace orv
