// The user operation record "UserOper.log": a 23-byte header line with the
// record count, then fixed 72-byte records (time, five zero bytes, the GBK
// operation text, CR LF). A retention pass keeps it within its limits.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "common/controller/ControllerProtocol.h"
#include "common/log/Log.h"
#include "common/msg/Messages.h"
#include "platform/CodePage.h"
#include "platform/ModulePath.h"
#include "service/OperRecord.h"
#include "service/RecordRetention.h"
#include "service/WatchService.h"

namespace orv {

namespace {

constexpr long kHeaderLength = 23;     // 11 bytes of text, 10 digits, CR LF
constexpr long kRecordLength = 72;     // 70 bytes as written plus CR LF
constexpr size_t kRecordBody = kOperRecordLength;

constexpr unsigned kOpenFlags = platform::CStdioFile::modeReadWrite | platform::CStdioFile::modeCreate |
                                platform::CStdioFile::modeNoTruncate;

// The header line; the text mode makes its line feed CR LF.
std::string HeaderText(unsigned long count)
{
    char header[64];
    std::snprintf(header, sizeof header, platform::GBK("记录总条数:%10u\n"), static_cast<unsigned>(count));
    return header;
}

// The header as it lies on disk.
std::string HeaderBytes(unsigned long count)
{
    return platform::CStdioFile::CrLf(HeaderText(count));
}

enum class Append { Done, CutFragment, Failed };

// Appends one record and only then counts it in the header, so a full disk
// leaves the file as it was: the header always counts the records in the
// file, and no fragment shifts the records after it. The count comes from
// the file's length, which is what the header must say.
Append AppendOperRecord(platform::CStdioFile& file, const uint8_t* body, unsigned long* count)
{
    long length = file.GetLength();
    if (length < 0)
        return Append::Failed;
    Append done = Append::Done;
    if (length < kHeaderLength) {
        // New, or cut inside its header: nothing in it is a record.
        if (length > 0)
            done = Append::CutFragment;
        if (!file.Truncate(0) || !file.AppendWhole(HeaderBytes(0)))
            return Append::Failed;
        length = kHeaderLength;
    }
    const long whole = (length - kHeaderLength) / kRecordLength;
    const long end = kHeaderLength + whole * kRecordLength;
    if (end != length) {
        // A record cut short by an earlier crash would shift this one and all later ones.
        if (!file.Truncate(end))
            return Append::Failed;
        done = Append::CutFragment;
    }
    std::string bytes(reinterpret_cast<const char*>(body), kRecordBody);
    bytes += "\r\n";
    if (!file.AppendWhole(bytes))
        return Append::Failed;
    if (!file.WriteWholeAt(0, HeaderBytes(static_cast<unsigned long>(whole) + 1))) {
        file.Truncate(end);
        return Append::Failed;
    }
    *count = static_cast<unsigned long>(whole) + 1;
    return done;
}

// The count sits in the last 10 characters of the header line.
unsigned long ParseHeaderCount(const std::string& line)
{
    std::string digits = line.size() > 10 ? line.substr(line.size() - 10) : line;
    return std::strtoul(digits.c_str(), nullptr, 10);
}

std::time_t CurrentTime(const std::function<std::time_t()>& fnNow)
{
    return fnNow ? fnNow() : std::time(nullptr);
}

// Where a retention pass finds the first record to keep; the file is left
// there when it is Found.
enum class KeepFrom { Found, NothingToTrim, SeekFailed };

// By date: the records older than the cutoff go.
KeepFrom SeekFirstCurrent(platform::CStdioFile& file, const std::string& cutoff)
{
    char record[kRecordLength];
    long keepFrom = kHeaderLength;
    bool anyExpired = false;
    for (;;) {
        size_t got = file.Read(record, kRecordLength);
        if (got < static_cast<size_t>(kRecordLength) || !retention::DateBefore(record, got, cutoff))
            break;
        anyExpired = true;
        keepFrom += kRecordLength;
    }
    if (!anyExpired)
        return KeepFrom::NothingToTrim;
    if (!file.Seek(keepFrom, platform::CStdioFile::begin))
        return KeepFrom::SeekFailed;
    return KeepFrom::Found;
}

// By number: the oldest records beyond the limit go.
KeepFrom SeekPastExcess(platform::CStdioFile& file, unsigned long recordCount, int recordLimit)
{
    const long long count = static_cast<long long>(recordCount);
    const long long limit = recordLimit;
    // Trimmed only once the file has grown 1000 records past the limit.
    if (count < limit + 1000)
        return KeepFrom::NothingToTrim;
    const long long skip = count - limit;
    if (!file.Seek(static_cast<long>(kHeaderLength + skip * kRecordLength), platform::CStdioFile::begin))
        return KeepFrom::SeekFailed;
    return KeepFrom::Found;
}

// Replaces the file with a copy of the whole records from where it stands,
// under a new header; *copied is how many.
retention::Replace CopyKeptRecords(platform::CStdioFile& file, const std::string& path, const std::string& copyPath,
                                   unsigned long* copied)
{
    return retention::ReplaceWithCopy(file, path, copyPath, [&](platform::CStdioFile& copy) {
        char record[kRecordLength];
        bool ok = copy.WriteString(HeaderText(0));
        while (ok) {
            const size_t got = file.Read(record, kRecordLength);
            // A trailing fragment shorter than a record is not a record.
            if (got < static_cast<size_t>(kRecordLength))
                break;
            ok = copy.Write(record, kRecordBody) && copy.WriteString("\n");
            if (ok)
                ++*copied;
        }
        return ok && copy.Seek(0, platform::CStdioFile::begin) && copy.WriteString(HeaderText(*copied));
    });
}

void LogReplaceFailure(retention::Replace replaced)
{
    if (replaced == retention::Replace::CopyIsLink)
        ORV_LOG_STR(LOG_ERROR, "UserOper1.log is a symbolic link; left alone, the pass gives up");
    else
        ORV_LOG_STR(LOG_DEBUG, replaced == retention::Replace::CopyOpenFailed    ? "open new useroper.log failed!"
                               : replaced == retention::Replace::CopyWriteFailed ? "write new useroper.log failed!"
                                                                                 : "rename new useroper.log failed!");
}

} // namespace

int CWatchService::WriteOperatorLog(uint8_t* pRecord)
{
    OperatorRecordState::Locked held = m_operLog.Lock();
    const std::string folder = LogFolder();
    platform::CreateMultiDir(folder);
    platform::CStdioFile& file = held.File();
    if (!file.Open(folder + "UserOper.log", kOpenFlags)) {
        if (file.LastOpenWasLink())
            ORV_LOG(LOG_ERROR, "UserOper.log is a symbolic link; left alone, the record is dropped");
        else
            ORV_LOG(LOG_DEBUG, "open UserOper.log Failed!");
        return 0;
    }

    std::time_t now = CurrentTime(m_fnNow);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
    // The stamp with its terminating zero fills bytes 0 to 20.
    std::memcpy(pRecord, stamp, 21);

    unsigned long count = 0;
    const Append appended = AppendOperRecord(file, pRecord, &count);
    file.Close();
    if (appended == Append::Failed) {
        ORV_LOG(LOG_ERROR, "write UserOper.log Failed (disk full?); the record is dropped, the file kept as it was");
        return 0;
    }
    if (appended == Append::CutFragment)
        ORV_LOG(LOG_ERROR, "UserOper.log ended in a cut record; cut back to the last whole record");
    held.SetCount(count);
    ORV_LOG(LOG_DEBUG, "m_ulRecordCount = %d", static_cast<int>(count));
    return 1;
}

void CWatchService::RecordUpdateOperation(uint32_t nType, const uint8_t* pData, uint32_t nIndex, int nOperator,
                                          int nTarget, int nLen)
{
    OperRecord record{};
    char* text = reinterpret_cast<char*>(record.data() + kOperTextOffset);
    const int first = (pData != nullptr && nLen > 0) ? pData[0] : 0;
    switch (nIndex) {
    case ctl::OP_WRITE_ROOM_TEMP:
        std::snprintf(text, kOperTextLength, platform::GBK("用户%d修改机房设定温度:%d℃"), nOperator, first);
        break;
    case ctl::OP_WRITE_HUMIDITY:
        std::snprintf(text, kOperTextLength, platform::GBK("用户%d机房设定湿度:%d%%"), nOperator, first);
        break;
    case ctl::OP_WRITE_TELEPHONE:
        if (nType == msg::REQ_DEL_USER) {
            std::snprintf(text, kOperTextLength, platform::GBK("用户%d删除用户%d"), nOperator, nTarget);
        } else if (nType == msg::REQ_ADD_USER) {
            std::snprintf(text, kOperTextLength, platform::GBK("用户%d添加用户%d"), nOperator, nTarget);
        } else {
            // BCD digits, high four bits first, up to the first digit value F.
            std::string digits;
            for (int i = 0; pData != nullptr && i < nLen; ++i) {
                int hi = pData[i] >> 4;
                int lo = pData[i] & 0x0F;
                if (hi == 0x0F)
                    break;
                digits += std::to_string(hi);
                if (lo == 0x0F)
                    break;
                digits += std::to_string(lo);
            }
            std::snprintf(text, kOperTextLength, platform::GBK("用户%d修改用户%d的电话号码:%s"), nOperator, nTarget,
                          digits.c_str());
        }
        break;
    default:
        return;
    }
    WriteOperatorLog(record.data());
}

void CWatchService::ReadRecordSettings()
{
    // A missing key keeps the current value; one out of range takes the default.
    const RecordSettings record = orv::ReadRecordSettings(ConfigPath(), m_operLog.Retention());
    const PollSettings poll = ReadPollSettings(ConfigPath(), {m_nQueryInterval.load()});
    ApplyRecordSettings(record, poll);
}

void CWatchService::ApplyRecordSettings(const RecordSettings& record, const PollSettings& poll)
{
    m_operLog.SetRetention(record);
    m_nQueryInterval = poll.nIntervalMinutes;
}

void CWatchService::LoadRecordConfig()
{
    ReadRecordSettings();
    UpdateOperatorLogFile();
}

int CWatchService::UpdateOperatorLogFile()
{
    bool bFileError = false;
    return TrimOperatorLog(&bFileError);
}

int CWatchService::TrimOperatorLog(bool* pbFileError)
{
    *pbFileError = false;
    OperatorRecordState::Locked held = m_operLog.Lock();
    const std::string folder = LogFolder();
    const std::string path = folder + "UserOper.log";
    const std::string copyPath = folder + "UserOper1.log";
    platform::CreateMultiDir(folder);
    platform::CStdioFile& file = held.File();
    if (!file.Open(path, kOpenFlags)) {
        if (file.LastOpenWasLink())
            ORV_LOG(LOG_ERROR, "UserOper.log is a symbolic link; left alone");
        else
            ORV_LOG(LOG_DEBUG, "open UserOper.log Failed!");
        *pbFileError = true;
        return 0;
    }
    // Every return below closes the file while the lock is still held.
    class Closer {
    public:
        explicit Closer(platform::CStdioFile& f) : m_f(f) {}
        ~Closer() { m_f.Close(); }

    private:
        platform::CStdioFile& m_f;
    } closer{file};

    std::string line;
    if (!file.Seek(0, platform::CStdioFile::begin)) {
        *pbFileError = true;
        return 0;
    }
    held.SetCount(file.ReadString(&line) ? ParseHeaderCount(line) : 0);
    if (!file.Seek(kHeaderLength, platform::CStdioFile::begin)) {
        *pbFileError = true;
        return 0;
    }

    KeepFrom from;
    const RecordSettings keep = m_operLog.Retention();
    if (keep.nMode == 1) {
        from = SeekFirstCurrent(file, retention::MonthsBackCutoff(CurrentTime(m_fnNow), keep.nMonthsKept));
    } else if (keep.nMode == 2) {
        from = SeekPastExcess(file, held.Count(), keep.nRecordsKept);
    } else {
        ORV_LOG(LOG_DEBUG, "Record Mode not Legal !");
        return 0;
    }
    if (from == KeepFrom::NothingToTrim)
        return 1;
    if (from == KeepFrom::SeekFailed) {
        *pbFileError = true;
        return 0;
    }

    unsigned long copied = 0;
    const retention::Replace replaced = CopyKeptRecords(file, path, copyPath, &copied);
    if (replaced != retention::Replace::Done) {
        LogReplaceFailure(replaced);
        *pbFileError = true;
        return 0;
    }
    held.SetCount(copied);
    return 1;
}

void CWatchService::LoadOperatorLogCount()
{
    OperatorRecordState::Locked held = m_operLog.Lock();
    platform::CStdioFile file;
    std::string line;
    if (file.Open(LogFolder() + "UserOper.log", platform::CStdioFile::modeRead) && file.ReadString(&line))
        held.SetCount(ParseHeaderCount(line));
    else
        held.SetCount(0);
}

int CWatchService::OperatorLogThread(CWatchService* self)
{
    if (self == nullptr)
        return -1;
    while (!self->m_stop.Raised()) {
        if (self->SleepUnlessStopped(10000))
            break;
        self->ReadRecordSettings();
        bool bFileError = false;
        self->TrimOperatorLog(&bFileError);
        if (bFileError)
            ORV_LOG(LOG_DEBUG, "UpdateOperatorLogFile() Failed!");
    }
    return 0;
}

} // namespace orv
