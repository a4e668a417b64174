#include "common/log/Log.h"

#include "common/log/LogFormat.h"
#include "common/log/LogImpl.h"
#include "platform/CodePage.h"
#include "platform/Tick.h"

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace orv {

namespace {

constexpr int kQueueWaitMs = 5000;
// A log folder that cannot be opened is retried after this pause, not in a tight loop.
constexpr int kOpenRetryMs = 1000;
// The date and size are checked after this many written records.
constexpr int kCheckEvery = 50;
// DEBUG records start pushing the oldest DEBUG record out past this many queued DEBUG records.
constexpr long kDebugBacklog = 1000;
// At stop the writer still writes what was queued, but not for longer than this.
constexpr auto kDrainBudget = std::chrono::seconds(8);
// Records up to this length share one allocation size and are reused: the
// writer hands emptied ones back to the callers, keeping at most kMaxRecycled.
constexpr size_t kRecordCapacity = 256 - sizeof(CLogRecord);
constexpr size_t kMaxRecycled = 512;
// A writer waiting to retry the open is woken this often by DEBUG drops.
constexpr long kWakeEveryDrops = 256;

// Each caller thread formats into its own buffer, which stays warm (the
// queued record is a copy of it), and keeps emptied records it took from a
// writer for its next ones.
class CCallerBuffers {
public:
    ~CCallerBuffers();
    std::string& Record() { return m_strRecord; }
    // An emptied record to fill, or null: the thread's own first, else the
    // writer's whole free list taken over when there is one.
    CLogRecord* TakeRecord(std::atomic<CLogRecord*>& writerFree)
    {
        if (m_pCache == nullptr && writerFree.load(std::memory_order_relaxed) != nullptr)
            m_pCache = writerFree.exchange(nullptr, std::memory_order_acquire);
        CLogRecord* record = m_pCache;
        if (record != nullptr)
            m_pCache = record->m_pNext;
        return record;
    }

private:
    std::string m_strRecord;
    CLogRecord* m_pCache = nullptr; // owned: freed with the thread
};

// Set when this thread's buffers are gone (at thread exit, and for the main
// thread before the static objects go): later records use plain locals.
thread_local bool t_bBuffersGone = false;
thread_local CCallerBuffers t_buffers;

CCallerBuffers::~CCallerBuffers()
{
    t_bBuffersGone = true;
    while (m_pCache != nullptr) {
        CLogRecord* next = m_pCache->m_pNext;
        std::free(m_pCache);
        m_pCache = next;
    }
}

std::string& RecordBuffer(std::string& fallback)
{
    if (t_bBuffersGone)
        return fallback;
    std::string& buf = t_buffers.Record();
    // A rare huge record (a long hex dump) does not keep its memory for good.
    if (buf.capacity() > 65536)
        std::string().swap(buf);
    buf.clear();
    if (buf.capacity() < 512)
        buf.reserve(512);
    return buf;
}

} // namespace

// ---- writer side ---------------------------------------------------------

CLog::Impl::~Impl() = default;

void CLog::Impl::TakeQueue()
{
    CLogRecord* newestFirst = m_csQueue.m_pHead.exchange(nullptr, std::memory_order_acquire);
    // Turn the list around and put it behind what is left of the batch.
    CLogRecord* oldestFirst = nullptr;
    while (newestFirst != nullptr) {
        CLogRecord* next = newestFirst->m_pNext;
        newestFirst->m_pNext = oldestFirst;
        oldestFirst = newestFirst;
        newestFirst = next;
    }
    CLogRecord** tail = m_ppDebugScan;
    while (*tail != nullptr)
        tail = &(*tail)->m_pNext;
    *tail = oldestFirst;
}

bool CLog::Impl::HaveRecords()
{
    if (m_pBatch != nullptr)
        return true;
    TakeQueue();
    if (m_pBatch != nullptr)
        return true;
    // Idle: re-arm the callers' Set, then look once more so that a record
    // pushed while the flag still read true is not left waiting.
    m_bQueueEventSet.store(false);
    m_hQueueEvent.Reset();
    TakeQueue();
    return m_pBatch != nullptr;
}

void CLog::Impl::DoneWith(CLogRecord* record)
{
    if (record->m_nCapacity == kRecordCapacity && m_nWritten < static_cast<long>(kMaxRecycled)) {
        record->m_pNext = m_pWritten;
        m_pWritten = record;
        ++m_nWritten;
    } else {
        std::free(record);
    }
    // Hand the emptied records to the callers once they have taken the last lot.
    if (m_pWritten != nullptr && m_pFree.load(std::memory_order_relaxed) == nullptr) {
        CLogRecord* expected = nullptr;
        if (m_pFree.compare_exchange_strong(expected, m_pWritten, std::memory_order_release)) {
            m_pWritten = nullptr;
            m_nWritten = 0;
        }
    }
}

void CLog::Impl::Unqueue(CLogRecord* record)
{
    m_csQueue.m_nRecords.fetch_sub(1);
    if (record->m_bDebug)
        m_nDebugRecords.fetch_sub(1);
    DoneWith(record);
}

// Removes the oldest queued DEBUG record; false when none is queued.
bool CLog::Impl::DropOldestDebug()
{
    for (int pass = 0; pass < 2; ++pass) {
        CLogRecord** link = m_ppDebugScan;
        while (*link != nullptr && !(*link)->m_bDebug)
            link = &(*link)->m_pNext;
        m_ppDebugScan = link;
        if (*link != nullptr) {
            CLogRecord* oldest = *link;
            *link = oldest->m_pNext;
            Unqueue(oldest);
            return true;
        }
        TakeQueue();
    }
    return false;
}

void CLog::Impl::ApplyDrops()
{
    long drops = m_nDropPending.exchange(0);
    // Each pending drop stands for a DEBUG record counted in without its
    // count; removing one DEBUG record settles it.
    m_csQueue.m_nRecords.fetch_add(drops);
    m_nDebugRecords.fetch_add(drops);
    while (drops > 0 && DropOldestDebug())
        --drops;
}

void CLog::Impl::PauseAfterFailedOpen()
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kOpenRetryMs);
    while (!m_bStop) {
        // Records stay queued, but DEBUG ones still push the oldest out.
        ApplyDrops();
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        m_hWakeEvent.Wait(static_cast<int>(left.count()));
    }
}

void CLog::Impl::WriteBatch(int& written, bool draining, std::chrono::steady_clock::time_point deadline)
{
    while (m_pBatch != nullptr) {
        if (!draining && m_bStop)
            return;
        if (draining && std::chrono::steady_clock::now() > deadline)
            return;
        if (m_nDropPending.load(std::memory_order_relaxed) != 0) {
            ApplyDrops();
            continue;
        }
        if (written >= kCheckEvery && m_bFileOpen && CheckLogFile())
            written = 0;
        // Records wait for the next successful open rather than being lost.
        if (!m_bFileOpen)
            return;
        CLogRecord* record = m_pBatch;
        // A record that cannot be written is dropped; writing goes on.
        if (WriteText(std::string_view(record->Text(), record->m_nLength)))
            ++written;
        m_pBatch = record->m_pNext;
        if (m_ppDebugScan == &record->m_pNext)
            m_ppDebugScan = &m_pBatch;
        Unqueue(record);
    }
}

void CLog::Impl::WriteThreadProc()
{
    int written = 0;
    bool cleanerStarted = false;
    const auto never = std::chrono::steady_clock::time_point::max();
    while (!m_bStop) {
        m_hQueueEvent.Wait(kQueueWaitMs);
        if (m_bStop)
            break;
        if (!m_bFileOpen) {
            if (!OpenLogFile()) {
                PauseAfterFailedOpen();
                continue;
            }
            WriteOpenBanner();
            if (!cleanerStarted) {
                try {
                    m_hCleanThread = std::thread(&Impl::CleanThreadProc, this);
                    cleanerStarted = true;
                } catch (...) {
                    // No cleaner this time; the next open tries again.
                }
            }
        }
        if (written >= kCheckEvery && CheckLogFile())
            written = 0;
        if (HaveRecords())
            WriteBatch(written, false, never);
    }
    // What was queued before the stop still goes to the file, even when the
    // stop came before the first open (one attempt, no retries).
    TakeQueue();
    if (m_pBatch != nullptr && !m_bFileOpen)
        OpenLogFile();
    if (m_bFileOpen) {
        const auto deadline = std::chrono::steady_clock::now() + kDrainBudget;
        while (m_bFileOpen && std::chrono::steady_clock::now() <= deadline && HaveRecords())
            WriteBatch(written, true, deadline);
        if (m_bFileOpen)
            WriteText(platform::GBK("退出打印日志"));
    }
}

// ---- callers' side -------------------------------------------------------

namespace {


void FreeList(CLogRecord* record)
{
    while (record != nullptr) {
        CLogRecord* next = record->m_pNext;
        std::free(record);
        record = next;
    }
}

} // namespace

int CLog::Impl::PushRecord(const std::string& text, int level)
{
    CLogRecord* record = nullptr;
    if (text.size() <= kRecordCapacity) {
        if (!t_bBuffersGone)
            record = t_buffers.TakeRecord(m_pFree);
        if (record == nullptr) {
            record = static_cast<CLogRecord*>(std::malloc(sizeof(CLogRecord) + kRecordCapacity));
            if (record == nullptr)
                return 0;
            record->m_nCapacity = kRecordCapacity;
        }
    } else {
        if (text.size() > UINT32_MAX - sizeof(CLogRecord))
            return 0;
        record = static_cast<CLogRecord*>(std::malloc(sizeof(CLogRecord) + text.size()));
        if (record == nullptr)
            return 0;
        record->m_nCapacity = static_cast<uint32_t>(text.size());
    }
    std::memcpy(record->Text(), text.data(), text.size());
    record->m_nLength = static_cast<uint32_t>(text.size());
    record->m_bDebug = level == LOG_DEBUG;

    if (record->m_bDebug && m_nDebugRecords.load(std::memory_order_relaxed) > kDebugBacklog) {
        // One DEBUG record out, one in: the counts stay; the writer removes
        // the oldest DEBUG record. ERROR and INFO records are never dropped.
        long pending = m_nDropPending.fetch_add(1) + 1;
        if (pending % kWakeEveryDrops == 0)
            m_hWakeEvent.Set();
    } else {
        m_csQueue.m_nRecords.fetch_add(1, std::memory_order_relaxed);
        if (record->m_bDebug)
            m_nDebugRecords.fetch_add(1, std::memory_order_relaxed);
    }
    record->m_pNext = m_csQueue.m_pHead.load(std::memory_order_relaxed);
    while (!m_csQueue.m_pHead.compare_exchange_weak(record->m_pNext, record, std::memory_order_seq_cst,
                                                    std::memory_order_relaxed)) {
    }
    if (!m_bQueueEventSet.load() && !m_bQueueEventSet.exchange(true))
        m_hQueueEvent.Set();
    if (!m_bWriterStarted.load(std::memory_order_acquire))
        StartWriter();
    return 1;
}

void CLog::Impl::StartWriter()
{
    std::lock_guard<std::mutex> lock(m_csStart);
    if (m_bWriterStarted || m_bStop)
        return;
    try {
        m_hWriteThread = std::thread(&Impl::WriteThreadProc, this);
        m_bWriterStarted.store(true, std::memory_order_release);
    } catch (...) {
        // The record stays queued; the next one tries to start the writer again.
    }
}

void CLog::Impl::FreeRecords()
{
    FreeList(m_csQueue.m_pHead.exchange(nullptr));
    FreeList(m_pBatch);
    m_pBatch = nullptr;
    m_ppDebugScan = &m_pBatch;
    FreeList(m_pWritten);
    m_pWritten = nullptr;
    m_nWritten = 0;
    FreeList(m_pFree.exchange(nullptr));
    m_csQueue.m_nRecords = 0;
    m_nDebugRecords = 0;
    m_nDropPending = 0;
}

int CLog::Impl::Stop()
{
    std::lock_guard<std::mutex> stop(m_csStop);
    {
        std::lock_guard<std::mutex> lock(m_csStart);
        m_bStop = true;
    }
    m_hQueueEvent.Set();
    m_hStopEvent.Set();
    m_hWakeEvent.Set();
    // Both threads leave their waits at once; the writer's drain is time-boxed.
    if (m_hWriteThread.joinable())
        m_hWriteThread.join();
    if (m_hCleanThread.joinable())
        m_hCleanThread.join();
    if (m_file.IsOpen())
        m_file.Close();
    m_bFileOpen = false;
    FreeRecords();
    return 1;
}

int CLog::Impl::Restart()
{
    Stop();
    std::lock_guard<std::mutex> stop(m_csStop);
    std::lock_guard<std::mutex> start(m_csStart);
    // Both threads are joined: nothing else reads these until the writer starts again.
    m_hQueueEvent.Reset();
    m_hStopEvent.Reset();
    m_hWakeEvent.Reset();
    m_bQueueEventSet = false;
    m_bWriterStarted = false;
    {
        std::lock_guard<std::mutex> file(m_csFile);
        m_strFilePath.clear();
    }
    m_tmFileDate = 0;
    m_bStop = false;
    return 1;
}

CLog::CLog() : m_pImpl(new Impl) {}

CLog::~CLog()
{
    m_pImpl->Stop();
    // A record pushed by a caller that raced the stop.
    m_pImpl->FreeRecords();
    delete m_pImpl;
}

int CLog::SetLogLevel(int level)
{
    m_pImpl->SetLevel(level);
    return 1;
}

bool CLog::Wants(int level) const
{
    return level >= 1 && level <= m_pImpl->Level();
}

int CLog::SetLogName(const std::string& name)
{
    m_pImpl->SetLogName(name);
    return 1;
}

int CLog::SetLogDir(const std::string& dir)
{
    m_pImpl->SetLogDir(dir);
    return 1;
}

int CLog::WriteLogStr(const std::string& text, int level, const char* sourceFile, int line)
{
    // A text record is a hex record without data.
    return WriteLogHex(nullptr, 0, level, text, sourceFile, line);
}

int CLog::WriteLogHex(const unsigned char* data, int length, int level, const std::string& text,
                      const char* sourceFile, int line)
{
    Impl* d = m_pImpl;
    const int configured = d->Level();
    if (level < 1 || level > configured || d->Stopping())
        return 0;
    try {
        std::string local;
        std::string& record = RecordBuffer(local);
        logfmt::AppendLogHead(record, d->Now(), level, platform::CurrentThreadId(), sourceFile, line, configured);
        record.append(text);
        logfmt::AppendHexDump(record, data, length);
        record.push_back('\n');
        return d->PushRecord(record, level);
    } catch (...) {
        return 0;
    }
}

int CLog::WriteLog(int level, const char* sourceFile, int line, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int r = WriteLogV(level, sourceFile, line, format, args);
    va_end(args);
    return r;
}

int CLog::WriteLogV(int level, const char* sourceFile, int line, const char* format, va_list args)
{
    Impl* d = m_pImpl;
    const int configured = d->Level();
    if (level < 1 || level > configured || format == nullptr || d->Stopping())
        return 0;
    try {
        std::string local;
        std::string& record = RecordBuffer(local);
        logfmt::AppendLogHead(record, d->Now(), level, platform::CurrentThreadId(), sourceFile, line, configured);
        logfmt::AppendFormatted(record, format, args);
        record.push_back('\n');
        return d->PushRecord(record, level);
    } catch (...) {
        return 0;
    }
}

int CLog::StopLog()
{
    return m_pImpl->Stop();
}

int CLog::RestartLog()
{
    return m_pImpl->Restart();
}

void CLog::SetOpenBanner(const std::string& line)
{
    m_pImpl->SetOpenBanner(line);
}

void CLog::SetRenameFailureText(const std::string& text)
{
    m_pImpl->SetRenameFailureText(text);
}

void CLog::SetClock(std::function<std::time_t()> clock)
{
    m_pImpl->SetClock(std::move(clock));
}

void CLog::SetMaxFileSize(long bytes)
{
    m_pImpl->SetMaxFileSize(bytes);
}

size_t CLog::QueuedRecords() const
{
    return m_pImpl->QueuedRecords();
}

std::string CLog::CurrentFilePath() const
{
    return m_pImpl->CurrentFilePath();
}

// The program's one log object lives in storage that is never freed, so a
// record made by another static object's destructor after the stop at exit
// finds a stopped log (and is discarded) instead of freed memory.
CLog& Log()
{
    alignas(CLog) static unsigned char s_storage[sizeof(CLog)];
    static CLog* s_pLog = [] {
        // The writer's last text comes from the GBK cache; made first, the
        // cache outlives the stop at exit.
        platform::GBK("退出打印日志");
        CLog* log = new (s_storage) CLog();
        std::atexit([] { std::launder(reinterpret_cast<CLog*>(s_storage))->StopLog(); });
        return log;
    }();
    return *s_pLog;
}

} // namespace orv
