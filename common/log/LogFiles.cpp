// The log's files: their names, opening for appending, the date and size
// checks with the rolls, and the cleaner that deletes older files.
#include "common/log/Log.h"

#include "common/log/LogFormat.h"
#include "common/log/LogImpl.h"
#include "platform/ModulePath.h"
#include "platform/Tick.h"

#include <cstdint>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace orv {

namespace {

constexpr int kCleanSleepMs = 2000;
constexpr long kSecondsPerDay = 86400;

bool SameDay(std::time_t a, std::time_t b)
{
    std::tm ta {}, tb {};
    if (localtime_r(&a, &ta) == nullptr || localtime_r(&b, &tb) == nullptr)
        return false;
    return ta.tm_year == tb.tm_year && ta.tm_mon == tb.tm_mon && ta.tm_mday == tb.tm_mday;
}

bool NameMatches(const std::string& name, const std::string& prefix, const std::string& suffix)
{
    return name.size() >= prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

struct FoundFile {
    std::string path;
    std::string name;
    uint32_t size;
};

// Regular files of the folder whose names start with prefix and end with suffix.
std::vector<FoundFile> FindFiles(const std::string& dir, const std::string& prefix, const std::string& suffix)
{
    std::vector<FoundFile> found;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr)
        return found;
    while (struct dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (!NameMatches(name, prefix, suffix))
            continue;
        std::string path = dir + name;
        struct stat st;
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        found.push_back({path, name, static_cast<uint32_t>(st.st_size)});
    }
    ::closedir(d);
    return found;
}

} // namespace

std::string CLog::Impl::BuildFilePath(std::time_t t)
{
    std::lock_guard<std::mutex> lock(m_csConfig);
    return m_strLogDir + m_strLogName + logfmt::FileDate(t) + ".log";
}

bool CLog::Impl::OpenCurrentFile()
{
    using F = platform::CStdioFile;
    // Appending: a second process logging into the same file puts its records
    // after ours, never over them.
    bool ok = m_file.Open(m_strFilePath, F::modeWrite | F::modeCreate | F::modeNoTruncate | F::modeAppend);
    if (!ok)
        m_file.Close();
    m_bFileOpen = ok;
    return ok;
}

bool CLog::Impl::OpenLogFile()
{
    if (m_bFileOpen)
        return false;
    std::lock_guard<std::mutex> lock(m_csFile);
    if (m_strFilePath.empty()) {
        std::string dir;
        {
            std::lock_guard<std::mutex> cfg(m_csConfig);
            if (m_strLogDir.empty())
                m_strLogDir = platform::GetModuleFolder() + "/data/log/";
            if (m_strLogName.empty())
                m_strLogName = platform::GetModuleBaseName();
            dir = m_strLogDir;
        }
        // A folder that cannot be made shows up as a failing open.
        platform::CreateMultiDir(dir);
        m_tmFileDate = Now();
        m_strFilePath = BuildFilePath(m_tmFileDate);
    }
    return OpenCurrentFile();
}

bool CLog::Impl::CheckLogFile()
{
    std::time_t now = Now();
    long length = m_file.GetLength();
    if (length < m_nMaxFileSize) {
        if (SameDay(m_tmFileDate, now))
            return true;
        std::lock_guard<std::mutex> lock(m_csFile);
        m_file.Close();
        m_bFileOpen = false;
        m_tmFileDate = now;
        m_strFilePath = BuildFilePath(m_tmFileDate);
        return OpenCurrentFile();
    }

    std::string base;
    {
        std::lock_guard<std::mutex> cfg(m_csConfig);
        base = m_strLogDir + m_strLogName + logfmt::FileDate(m_tmFileDate);
    }
    std::string rolled;
    for (int n = 1; n <= 19; ++n) {
        rolled = base + "(" + std::to_string(n) + ").log";
        if (!platform::CStdioFile::Exists(rolled))
            break;
    }
    std::lock_guard<std::mutex> lock(m_csFile);
    m_file.Close();
    m_bFileOpen = false;
    if (platform::CStdioFile::Exists(rolled))
        platform::CStdioFile::Remove(rolled);
    // A failed rename leaves the file as it is; the new current file is opened anyway.
    if (!platform::CStdioFile::Rename(m_strFilePath, rolled))
        QueueRenameFailure();
    m_tmFileDate = now;
    m_strFilePath = BuildFilePath(m_tmFileDate);
    return OpenCurrentFile();
}

void CLog::Impl::WriteOpenBanner()
{
    std::string banner;
    {
        std::lock_guard<std::mutex> cfg(m_csConfig);
        banner = m_strOpenBanner;
    }
    if (!banner.empty())
        WriteText(banner);
}

bool CLog::Impl::WriteText(std::string_view text)
{
    // One write call per record, so records of two processes never interleave.
    m_strOut.clear();
    for (char c : text) {
        if (c == '\n')
            m_strOut.push_back('\r');
        m_strOut.push_back(c);
    }
    const bool ok = m_file.WriteRaw(m_strOut);
    if (m_strOut.capacity() > 65536)
        std::string().swap(m_strOut);
    return ok;
}

void CLog::Impl::QueueRenameFailure()
{
    std::string text;
    {
        std::lock_guard<std::mutex> cfg(m_csConfig);
        text = m_strRenameFailure;
    }
    const int configured = m_nLogLevel.load();
    if (text.empty() || configured < LOG_ERROR)
        return;
    std::string record;
    logfmt::AppendLogHead(record, Now(), LOG_ERROR, platform::CurrentThreadId(), __FILE__, __LINE__, configured);
    record.append(text);
    record.push_back('\n');
    PushRecord(record, LOG_ERROR);
}

// ---- cleaner -------------------------------------------------------------

void CLog::Impl::DeleteLogFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_csFile);
    if (m_bFileOpen && path == m_strFilePath)
        return;
    platform::CStdioFile::Remove(path);
}

void CLog::Impl::CleanOnce()
{
    std::string dir, name;
    {
        std::lock_guard<std::mutex> cfg(m_csConfig);
        dir = m_strLogDir;
        name = m_strLogName;
    }
    const std::time_t now = Now();
    std::time_t t = now;
    for (int day = 0; day < m_nCleanDays + 5; ++day) {
        t -= kSecondsPerDay;
        for (const FoundFile& f : FindFiles(dir, name + logfmt::FileDate(t), ".log"))
            DeleteLogFile(f.path);
    }

    const std::string today = name + logfmt::FileDate(now) + ".log";
    uint64_t total = 0;
    std::vector<std::string> others;
    for (const FoundFile& f : FindFiles(dir, name, ".log")) {
        total += f.size;
        if (f.name != today)
            others.push_back(f.path);
    }
    if (total > static_cast<uint64_t>(m_nMaxTotalSize.load()))
        for (const std::string& path : others)
            DeleteLogFile(path);
}

void CLog::Impl::CleanThreadProc()
{
    while (!m_bStop) {
        CleanOnce();
        m_hStopEvent.Wait(kCleanSleepMs);
    }
}

} // namespace orv
