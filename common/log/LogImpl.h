#pragma once
// Inside of CLog, shared by Log.cpp and the log tests.
#include "common/log/Log.h"
#include "platform/Event.h"
#include "platform/TextFile.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace orv {

// One finished record; its text follows the header in the same allocation.
struct CLogRecord {
    CLogRecord* m_pNext;
    uint32_t m_nLength;
    uint32_t m_nCapacity;
    bool m_bDebug;                           // only DEBUG records make way for newer ones
    char* Text() { return reinterpret_cast<char*>(this + 1); }
};

// The facility's working parts: the queue the callers push onto, the writer
// and cleaner threads and the file they share. CLog is its one user.
class CLog::Impl {
public:
    ~Impl();
    std::time_t Now() const { return m_clock ? m_clock() : std::time(nullptr); }
    int PushRecord(const std::string& text, int level);
    int Stop();
    int Restart();
    void FreeRecords();

    int Level() const { return m_nLogLevel.load(std::memory_order_relaxed); }
    void SetLevel(int level) { m_nLogLevel = level; }
    // Set once StopLog began: records are refused from then on.
    bool Stopping() const { return m_bStop.load(std::memory_order_relaxed); }
    void SetLogName(const std::string& name)
    {
        std::lock_guard<std::mutex> cfg(m_csConfig);
        m_strLogName = name;
    }
    void SetLogDir(const std::string& dir)
    {
        std::lock_guard<std::mutex> cfg(m_csConfig);
        m_strLogDir = dir;
        if (!dir.empty() && dir.back() != '/')
            m_strLogDir += '/';
    }
    void SetOpenBanner(const std::string& line)
    {
        std::lock_guard<std::mutex> cfg(m_csConfig);
        m_strOpenBanner = line;
    }
    void SetRenameFailureText(const std::string& text)
    {
        std::lock_guard<std::mutex> cfg(m_csConfig);
        m_strRenameFailure = text;
    }
    void SetClock(std::function<std::time_t()> clock) { m_clock = std::move(clock); }
    void SetMaxFileSize(long bytes) { m_nMaxFileSize = bytes; }
    void SetMaxTotalSize(long bytes) { m_nMaxTotalSize = bytes; }
    size_t QueuedRecords() const
    {
        const long n = m_csQueue.m_nRecords.load();
        return n > 0 ? static_cast<size_t>(n) : 0;
    }
    std::string CurrentFilePath() const
    {
        std::lock_guard<std::mutex> lock(m_csFile);
        return m_strFilePath;
    }

private:
    void StartWriter();
    void WriteThreadProc();
    void CleanThreadProc();
    bool OpenLogFile();
    bool OpenCurrentFile();
    bool CheckLogFile();
    void TakeQueue();
    bool HaveRecords();
    void ApplyDrops();
    bool DropOldestDebug();
    void Unqueue(CLogRecord* record);
    bool WriteText(std::string_view text);
    void PauseAfterFailedOpen();
    void DoneWith(CLogRecord* record);
    void WriteBatch(int& written, bool draining, std::chrono::steady_clock::time_point deadline);
    void CleanOnce();
    void DeleteLogFile(const std::string& path);
    std::string BuildFilePath(std::time_t t);
    void WriteOpenBanner();
    void QueueRenameFailure();

    // Members as the facility has always named them.
    std::atomic<int> m_nLogLevel {1};
    platform::CStdioFile m_file;             // writer thread only (and StopLog after the joins)
    std::string m_strLogName;                // under m_csConfig
    std::atomic<long> m_nMaxFileSize {104857600};
    std::atomic<bool> m_bFileOpen {false};
    // The queue. Callers push onto a lock-free list (newest first) and count
    // the record; the writer takes the whole list at once and turns it into
    // its batch, oldest first. Head and count share a cache line so one push
    // moves one line between cores.
    struct alignas(64) CQueue {
        std::atomic<CLogRecord*> m_pHead {nullptr};
        std::atomic<long> m_nRecords {0};    // records queued and not yet written
    } m_csQueue;
    // DEBUG records among them: the backlog bound counts these only.
    alignas(64) std::atomic<long> m_nDebugRecords {0};
    platform::CEvent m_hQueueEvent {true, false};
    std::thread m_hWriteThread;              // under m_csStart until started
    std::thread m_hCleanThread;              // started by the writer
    std::atomic<bool> m_bStop {false};
    std::string m_strFilePath;               // under m_csFile
    std::string m_strLogDir;                 // under m_csConfig
    std::time_t m_tmFileDate = 0;            // writer thread only
    int m_nCleanDays = 3;
    std::atomic<long> m_nMaxTotalSize {2048};

    // What the Linux side needs besides.
    alignas(64) std::atomic<bool> m_bQueueEventSet {false}; // spares callers a redundant Set
    std::atomic<bool> m_bWriterStarted {false};
    // DEBUG records past the backlog limit leave the oldest DEBUG record for
    // the writer to remove; the counts already show the removal.
    alignas(64) std::atomic<long> m_nDropPending {0};
    CLogRecord* m_pBatch = nullptr;          // writer only: oldest first
    // Writer only: the link in m_pBatch where the search for the oldest DEBUG
    // record starts; every record before it is ERROR or INFO. Without it each
    // drop would walk past every ERROR record of a flood again.
    CLogRecord** m_ppDebugScan = &m_pBatch;
    CLogRecord* m_pWritten = nullptr;        // writer only: emptied records to hand back
    long m_nWritten = 0;
    std::atomic<CLogRecord*> m_pFree {nullptr}; // emptied records, taken whole by a caller
    std::mutex m_csConfig;                   // m_strLogName, m_strLogDir
    // m_strFilePath; held while the writer opens or renames and while the cleaner
    // deletes, so the cleaner never unlinks the open file (Linux would let it).
    mutable std::mutex m_csFile;
    std::mutex m_csStart;                    // starting the writer against StopLog
    std::mutex m_csStop;                     // one StopLog at a time
    platform::CEvent m_hStopEvent {true, false}; // cuts the cleaner's sleep short
    platform::CEvent m_hWakeEvent {false, false}; // wakes a writer that waits to retry the open
    std::function<std::time_t()> m_clock;    // set before the first record
    std::string m_strOpenBanner;             // under m_csConfig
    std::string m_strRenameFailure;          // under m_csConfig
    std::string m_strOut;                    // writer only: a record as it goes to disk
};

// Lets the tests reach settings that have no setter of their own.
struct CLogTestAccess {
    static void SetMaxTotalSize(CLog& log, long bytes) { log.m_pImpl->SetMaxTotalSize(bytes); }
};

} // namespace orv
