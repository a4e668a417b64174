// The periodic poll: thirteen readings, one line with the current alarm
// appended to "QueryParam.log", and once a day the lines older than one
// month removed.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "common/controller/ControllerProtocol.h"
#include "common/log/Log.h"
#include "platform/CodePage.h"
#include "platform/ModulePath.h"
#include "platform/TextFile.h"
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

std::string ParamLogPath(const CWatchService& s)
{
    return s.LogFolder() + "QueryParam.log";
}

std::string ParamCopyPath(const CWatchService& s)
{
    return s.LogFolder() + "QueryParam1.log";
}

// One retention pass. *fileError is set when a file could not be read,
// written or replaced; the original file is then left as it was.
int RetentionPass(CWatchService& s, bool* fileError)
{
    *fileError = false;
    const std::string cutoff = retention::MonthsBackCutoff(s.m_fnNow(), 1);
    ORV_LOG(LOG_DEBUG, "%s------%s", s.m_strQueryLogCutoff.c_str(), cutoff.c_str());
    if (cutoff == s.m_strQueryLogCutoff)
        return 1;
    s.m_strQueryLogCutoff = cutoff;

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

} // namespace

std::string CWatchService::GetAlarmText(int code)
{
    switch (code) {
    case 0x81: return platform::GBK("温度超限电源自动保护警报");
    case 0x82: return platform::GBK("温度超限特级警报");
    case 0x83: return platform::GBK("温度超限紧急警报");
    case 0x84: return platform::GBK("空调温度已最低,温度向上失控警报温度");
    case 0xC5: return platform::GBK("温差警报");
    case 0xC6: return platform::GBK("制冷力不足警报");
    case 0xC7: return platform::GBK("传感器故障警报");
    case 0xC8: return platform::GBK("柜门已打开电话警报");
    case 0xC9: return platform::GBK("市电停止电话警报");
    case 0xCA: return platform::GBK("空调注册失败警告");
    default: return platform::GBK("正常");
    }
}

BOOL CWatchService::ReadQueryParams(QueryParamResult* result)
{
    if (result == nullptr)
        return FALSE;
    *result = QueryParamResult{};
    for (const PollItem& item : kPollList) {
        // A stop drops the round rather than hold the service up.
        if (m_bStop != 0)
            return FALSE;
        uint8_t byte = 0;
        if (!WriteAndReadFile(item.index, nullptr, 1, &byte, 0, 0))
            return FALSE;
        result->*item.field = item.isSigned ? static_cast<int8_t>(byte) : byte;
    }
    return TRUE;
}

std::string CWatchService::BuildQueryParamLine(const QueryParamResult& r, std::time_t now) const
{
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);

    std::string refrigerant;
    if (r.nRefrigerantTemp < ctl::kUnknownTemperatureFrom)
        refrigerant = std::to_string(r.nRefrigerantTemp);
    else
        refrigerant = platform::GBK("未知");
    const double aux = r.nAuxTemp + r.nAuxSixteenths * 0.0625;

    char head[512];
    std::snprintf(head, sizeof head,
                  platform::GBK("%s参数查询结果:冷媒温度:%s,辅温度传感器温度:%.4f,机箱温度:%d,机箱湿度:%d,"
                                "狗计数:%d,通话状态控制器:%d"),
                  stamp, refrigerant.c_str(), aux, r.nChassisTemp, r.nChassisHumidity, r.nWatchdogCount,
                  r.nCallStatus);
    std::string line = head;

    if (r.nOutdoorTemp < ctl::kUnknownTemperatureFrom) {
        char outdoor[64];
        std::snprintf(outdoor, sizeof outdoor, platform::GBK(",室外机温度:%d"), r.nOutdoorTemp);
        line += outdoor;
    } else {
        line += platform::GBK(",室外机温度:未知");
    }
    line += (r.nMainsStatus & ctl::kMainsPresentBit) ? platform::GBK(",停电状态:有电") : platform::GBK(",停电状态:停电");
    line += (r.nDoorStatus & ctl::kDoorOpenBit) ? platform::GBK(",柜门状态:开启") : platform::GBK(",柜门状态:关闭");
    line += (r.nDamperStatus & ctl::kDamperOpenBit) ? platform::GBK(",风门状态:开启") : platform::GBK(",风门状态:关闭");
    line += platform::GBK(",当前警告:");
    line += GetAlarmText(r.nAlarmCode);
    line += '\n';
    return line;
}

BOOL CWatchService::UpdateQueryParamLogFile()
{
    bool fileError = false;
    return RetentionPass(*this, &fileError);
}

BOOL CWatchService::QueryParamRound()
{
    ORV_LOG_STR(LOG_INFO, "start QueryParam.");
    QueryParamResult result;
    if (!ReadQueryParams(&result)) {
        // A stop drops the round; that is no failed exchange.
        if (m_bStop != 0) {
            ORV_LOG_STR(LOG_INFO, "QueryParam round dropped: the service is stopping.");
            return FALSE;
        }
        ORV_LOG_STR(LOG_ERROR, "WriteAndReadFile Failed.");
        m_controllerStatus.RoundFailed(m_fnNow());
        m_watchers.OnRound(nullptr, m_fnNow(), m_link.m_nFailedExchanges, m_link.m_nRediscoveries,
                           m_nQueryInterval.load());
        return FALSE;
    }
    const std::time_t now = m_fnNow();
    m_controllerStatus.Polling(m_link.m_strComName, m_nQueryInterval);
    m_watchers.OnRound(&result, now, m_link.m_nFailedExchanges, m_link.m_nRediscoveries, m_nQueryInterval.load());
    const std::string line = BuildQueryParamLine(result, now);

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
    const bool written = file.AppendWhole(platform::CStdioFile::CrLf(line));
    file.Close();
    if (!written) {
        ORV_LOG_STR(LOG_ERROR, "write QueryParam.log Failed! (disk full?) The line is dropped.");
        return FALSE;
    }

    bool fileError = false;
    RetentionPass(*this, &fileError);
    if (fileError)
        ORV_LOG_STR(LOG_DEBUG, "IsOverLimitQueryParamResult failed!");
    return TRUE;
}

int CWatchService::QueryParamThread(CWatchService* self)
{
    if (self == nullptr)
        return -1;
    while (self->m_bStop == 0) {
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
