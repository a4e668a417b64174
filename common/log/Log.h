#pragma once
// The log facility: callers format and queue a record and return at once; a
// writer thread appends the records to a daily file "<prefix><date>.log" in
// the log folder, rolls it at 100 MiB and follows the date; a cleaner thread
// deletes the module's older log files. Texts are written byte for byte (GBK).
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace orv {

enum LogLevel { LOG_ERROR = 1, LOG_INFO = 2, LOG_DEBUG = 4 };

class CLog {
public:
    CLog();
    ~CLog();
    CLog(const CLog&) = delete;
    CLog& operator=(const CLog&) = delete;

    int SetLogLevel(int level);
    // Whether a record of `level` passes the level set.
    bool Wants(int level) const;
    int SetLogName(const std::string& name);
    // A folder ending with '/'; empty means <program folder>/data/log/.
    int SetLogDir(const std::string& dir);

    // All return 1 when the record was queued, 0 when it was filtered out.
    int WriteLogStr(const std::string& text, int level, const char* sourceFile, int line);
    int WriteLogHex(const unsigned char* data, int length, int level, const std::string& text,
                    const char* sourceFile, int line);
    // The facility's own formatter: %d %f %s %c %u %x, %0Nd %0Nx %Nd %Nx %.Nf
    // with one digit N; anything else after % is copied and takes no value.
    int WriteLog(int level, const char* sourceFile, int line, const char* format, ...);
    int WriteLogV(int level, const char* sourceFile, int line, const char* format, va_list args);

    int StopLog();

    // For tests only; the programs never call it, so for them a stopped log
    // stays stopped. Stops the log if it runs and starts it again with its
    // settings (level, name, folder, clock, sizes) kept; the next record opens
    // its file anew in the folder set by then. A test program makes one
    // service object after another and each one's end stops the process's
    // log; this lets the next one log again. Returns 1.
    int RestartLog();

    // Marks of a module that wants them (the video library): a line the
    // writer puts into every file it opens on its own (the first open and
    // retries after a failed reopen, not a date change or roll), and a text
    // queued as ERROR when renaming a full file fails. Empty: none.
    void SetOpenBanner(const std::string& line);
    void SetRenameFailureText(const std::string& text);

    // Seams for tests: the clock the records, file names and cleaner use,
    // the file size at which a file rolls, and the sizes of the queue.
    void SetClock(std::function<std::time_t()> clock);
    void SetMaxFileSize(long bytes);
    size_t QueuedRecords() const;
    std::string CurrentFilePath() const;

private:
    friend struct CLogTestAccess;
    struct Impl;
    Impl* m_pImpl;
};

// The one log object of this program.
CLog& Log();

} // namespace orv

// Call-site helpers: every record carries its own source position.
// A record the level filters out costs no formatting and no evaluation of its
// arguments (GBK texts among them).
#define ORV_LOG(level, ...) \
    (::orv::Log().Wants(level) ? ::orv::Log().WriteLog((level), __FILE__, __LINE__, __VA_ARGS__) : 0)
#define ORV_LOG_STR(level, text) ::orv::Log().WriteLogStr((text), (level), __FILE__, __LINE__)
#define ORV_LOG_HEX(level, title, data, length) \
    ::orv::Log().WriteLogHex((data), (length), (level), (title), __FILE__, __LINE__)
