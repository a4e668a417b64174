// The periodic poll: thirteen readings, one line with the current alarm
// appended to "QueryParam.log", and once a day the lines older than one
// month removed.
#include <climits>
#include <cstdint>
#include <ctime>
#include <string>
#include <utility>

#include "common/controller/ControllerProtocol.h"
#include "common/log/Log.h"
#include "common/paramlog/QueryParamLine.h"
#include "platform/ModulePath.h"
#include "platform/TextFile.h"
#include "service/report/PollRoundReport.h"
#include "service/RecordRetention.h"
#include "service/WatchService.h"

namespace orv {

namespace {

// A failed round waits at least this long, so a poll period of 0 cannot spin on a lost controller.
constexpr int kFailedRoundPauseMs = 1000;
constexpr unsigned kParamFileFlags = platform::CStdioFile::modeReadWrite | platform::CStdioFile::modeCreate |
                                     platform::CStdioFile::modeNoTruncate;

// Poll order; the field each reading lands in and whether it is signed.
struct PollItem {
    int index;
    int QueryParamResult::*field;
    bool isSigned;
};
constexpr PollItem kPollList[] = {
    {ctl::OP_REFRIGERANT_TEMP, &QueryParamResult::nRefrigerantTemp, true},
    {ctl::OP_AUX_TEMP, &QueryParamResult::nAuxTemp, true},
    {ctl::OP_CHASSIS_TEMP, &QueryParamResult::nChassisTemp, true},
    {ctl::OP_CHASSIS_HUMIDITY, &QueryParamResult::nChassisHumidity, false},
    {ctl::OP_WATCHDOG_COUNT, &QueryParamResult::nWatchdogCount, false},
    {ctl::OP_CALL_STATUS, &QueryParamResult::nCallStatus, false},
    {ctl::OP_REFRIGERANT_SIXTEENTHS, &QueryParamResult::nRefrigerantSixteenths, false},
    {ctl::OP_AUX_SIXTEENTHS, &QueryParamResult::nAuxSixteenths, false},
    {ctl::OP_OUTDOOR_TEMP, &QueryParamResult::nOutdoorTemp, false},
    {ctl::OP_MAINS_STATUS, &QueryParamResult::nMainsStatus, false},
    {ctl::OP_DOOR_STATUS, &QueryParamResult::nDoorStatus, false},
    {ctl::OP_ALARM_CODE, &QueryParamResult::nAlarmCode, false},
    {ctl::OP_READ_STATUS, &QueryParamResult::nDamperStatus, false},
};

// A poll line is a few hundred bytes; a cut one is looked for this far back.
constexpr long kLongestLine = 4096;

enum class Tail { Whole, CutBack, Failed };

// A line cut short by a crash (the power gone mid-write) is cut back to the
// end of the last whole line, so the next line does not glue onto it.
Tail CutBackPartialLine(platform::CStdioFile& file)
{
    const long length = file.GetLength();
    if (length <= 0)
        return length == 0 ? Tail::Whole : Tail::Failed;
    const long from = length > kLongestLine ? length - kLongestLine : 0;
    std::string tail(static_cast<size_t>(length - from), '\0');
    if (!file.Seek(from, platform::CStdioFile::begin) || file.Read(tail.data(), tail.size()) != tail.size())
        return Tail::Failed;
    if (tail.back() == '\n')
        return Tail::Whole;
    const size_t lastEnd = tail.rfind('\n');
    // No line end this far back: not a poll line of ours, left as it is.
    if (lastEnd == std::string::npos && from > 0)
        return Tail::Whole;
    const long keep = lastEnd == std::string::npos ? 0 : from + static_cast<long>(lastEnd) + 1;
    return file.Truncate(keep) ? Tail::CutBack : Tail::Failed;
}

std::string ParamLogPath(const CWatchService& s)
{
    return s.LogFolder() + "QueryParam.log";
}

std::string ParamCopyPath(const CWatchService& s)
{
    return s.LogFolder() + "QueryParam1.log";
}

} // namespace

// The original file is left as it was when the pass fails.
int CWatchService::QueryLogRetentionPass(bool* fileError)
{
    const CWatchService& s = *this;
    *fileError = false;
    const std::string cutoff = retention::MonthsBackCutoff(m_fnNow(), 1);
    ORV_LOG(LOG_DEBUG, "%s------%s", m_strQueryLogCutoff.c_str(), cutoff.c_str());
    if (cutoff == m_strQueryLogCutoff)
        return 1;
    m_strQueryLogCutoff = cutoff;

    platform::CStdioFile file;
    if (!file.Open(ParamLogPath(s), kParamFileFlags)) {
        if (file.LastOpenWasLink())
            ORV_LOG_STR(LOG_ERROR, "QueryParam.log is a symbolic link; left alone");
        else
            ORV_LOG_STR(LOG_DEBUG, "open QueryParam.log Failed!");
        return 0;
    }
    long keepFrom = -1;
    bool reachedEnd = true;
    std::string line;
    while (file.ReadString(&line)) {
        ORV_LOG(LOG_DEBUG, "%s-----%s", line.substr(0, retention::kDateLength).c_str(), cutoff.c_str());
        if (!retention::DateBefore(line.c_str(), line.size(), cutoff)) {
            reachedEnd = false;
            break;
        }
        keepFrom = file.GetPosition();
    }
    if (keepFrom < 0)
        return 1;
    if (reachedEnd)
        return 0;
    if (!file.Seek(keepFrom, platform::CStdioFile::begin)) {
        *fileError = true;
        return 0;
    }

    const retention::Replace replaced =
        retention::ReplaceWithCopy(file, ParamLogPath(s), ParamCopyPath(s), [&](platform::CStdioFile& copy) {
            bool ok = true;
            while (ok && file.ReadString(&line)) {
                line += '\n';
                ok = copy.WriteString(line) && copy.Flush();
            }
            return ok;
        });
    switch (replaced) {
    case retention::Replace::Done:
        return 1;
    case retention::Replace::CopyIsLink:
        ORV_LOG_STR(LOG_ERROR, "QueryParam1.log is a symbolic link; left alone, the pass gives up");
        return 0;
    case retention::Replace::CopyOpenFailed:
        ORV_LOG_STR(LOG_DEBUG, "open QueryParam1.log Failed!");
        return 0;
    default:
        *fileError = true;
        return 0;
    }
}

std::string CWatchService::GetAlarmText(int code)
{
    return AlarmTextGbk(code);
}

BOOL CWatchService::ReadQueryParams(QueryParamResult* result)
{
    if (result == nullptr)
        return FALSE;
    *result = QueryParamResult{};
    for (const PollItem& item : kPollList) {
        // A stop drops the round rather than hold the service up.
        if (m_stop.Raised())
            return FALSE;
        uint8_t byte = 0;
        if (!WriteAndReadFile(item.index, nullptr, 1, &byte, 0, 0))
            return FALSE;
        result->*item.field = item.isSigned ? static_cast<int8_t>(byte) : byte;
    }
    return TRUE;
}

std::string CWatchService::BuildQueryParamLine(const PollRoundReport& round) const
{
    std::tm local{};
    localtime_r(&round.tTime, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    return FormatQueryParamLine(stamp, round, round.strAlarmGbk) + '\n';
}

BOOL CWatchService::UpdateQueryParamLogFile()
{
    bool fileError = false;
    return QueryLogRetentionPass(&fileError);
}

void CWatchService::ReportRound(PollRoundReport round)
{
    round.nFailedExchanges = m_link.FailedExchanges();
    round.nRediscoveries = m_link.Rediscoveries();
    round.nPollIntervalMinutes = m_nQueryInterval.load();
    m_watchers.OnRound(std::move(round));
}

BOOL CWatchService::AppendQueryParamLine(const std::string& line)
{
    platform::CreateMultiDir(LogFolder());
    platform::CStdioFile file;
    if (!file.Open(ParamLogPath(*this), kParamFileFlags)) {
        if (file.LastOpenWasLink())
            ORV_LOG_STR(LOG_ERROR, "QueryParam.log is a symbolic link; left alone, the line is dropped");
        else
            ORV_LOG_STR(LOG_DEBUG, "open QueryParam.log Failed!");
        return FALSE;
    }
    // A failed write loses this round's line, never the thread; a line that
    // only partly fits is cut back, so the next one does not glue onto it.
    const Tail tail = CutBackPartialLine(file);
    const bool written = tail != Tail::Failed && file.AppendWhole(platform::CStdioFile::CrLf(line));
    file.Close();
    if (tail == Tail::CutBack)
        ORV_LOG_STR(LOG_ERROR, "QueryParam.log ended in a cut line; cut back to the last whole line");
    if (!written) {
        ORV_LOG_STR(LOG_ERROR, "write QueryParam.log Failed! (disk full?) The line is dropped.");
        return FALSE;
    }
    return TRUE;
}

BOOL CWatchService::QueryParamRound()
{
    ORV_LOG_STR(LOG_INFO, "start QueryParam.");
    QueryParamResult raw;
    if (!ReadQueryParams(&raw)) {
        // A stop drops the round; that is no failed exchange.
        if (m_stop.Raised()) {
            ORV_LOG_STR(LOG_INFO, "QueryParam round dropped: the service is stopping.");
            return FALSE;
        }
        ORV_LOG_STR(LOG_ERROR, "WriteAndReadFile Failed.");
        m_controllerStatus.RoundFailed(m_fnNow());
        ReportRound(MakeRoundReport(nullptr, m_fnNow()));
        return FALSE;
    }
    // The one decode of the round: the watchers and the line share it.
    const PollRoundReport round = MakeRoundReport(&raw, m_fnNow());
    m_controllerStatus.Polling(m_link.PortName(), m_nQueryInterval);
    ReportRound(round);
    if (!AppendQueryParamLine(BuildQueryParamLine(round)))
        return FALSE;

    bool fileError = false;
    QueryLogRetentionPass(&fileError);
    if (fileError)
        ORV_LOG_STR(LOG_DEBUG, "IsOverLimitQueryParamResult failed!");
    return TRUE;
}

int CWatchService::QueryParamThread(CWatchService* self)
{
    if (self == nullptr)
        return -1;
    while (!self->m_stop.Raised()) {
        const BOOL appended = self->QueryParamRound();
        // The period counts from the end of a round; 0 polls without pause,
        // except after a failed round, which may have failed at once (no
        // port at all) and would otherwise spin.
        const long long ms = static_cast<long long>(self->m_nQueryInterval.load()) * 60000;
        int wait = ms <= 0 ? 0 : (ms > INT_MAX ? INT_MAX : static_cast<int>(ms));
        if (!appended && wait < kFailedRoundPauseMs)
            wait = kFailedRoundPauseMs;
        if (self->SleepUnlessStopped(wait))
            break;
    }
    return 0;
}

} // namespace orv
