#include "service/RecordRetention.h"

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

namespace orv::retention {

std::string MonthsBackCutoff(std::time_t now, int months)
{
    std::tm local{};
    localtime_r(&now, &local);
    long long count = (local.tm_year + 1900LL) * 12 + local.tm_mon - months;
    count = std::max(count, 0LL);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", static_cast<int>(count / 12), static_cast<int>(count % 12) + 1,
                  local.tm_mday);
    return text;
}

bool DateBefore(const char* text, size_t length, const std::string& cutoff)
{
    for (size_t i = 0; i < kDateLength; ++i) {
        const auto a = static_cast<signed char>(i < length ? text[i] : '\0');
        const auto b = static_cast<signed char>(i < cutoff.size() ? cutoff[i] : '\0');
        if (a != b)
            return a < b;
        if (a == '\0')
            break;
    }
    return false;
}

Replace ReplaceWithCopy(platform::CStdioFile& source, const std::string& path, const std::string& copyPath,
                        const std::function<bool(platform::CStdioFile& copy)>& writeCopy)
{
    struct stat st;
    if (::lstat(copyPath.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode))
            return Replace::CopyIsLink;
        // A regular file there is what a broken pass left.
        if (S_ISREG(st.st_mode))
            platform::CStdioFile::Remove(copyPath);
    }
    platform::CStdioFile copy;
    if (!copy.Open(copyPath, platform::CStdioFile::modeReadWrite | platform::CStdioFile::modeCreate |
                                 platform::CStdioFile::modeExclusive))
        return copy.LastOpenWasLink() ? Replace::CopyIsLink : Replace::CopyOpenFailed;
    const bool written = writeCopy(copy) && copy.Flush();
    copy.Close();
    source.Close();
    if (!written) {
        platform::CStdioFile::Remove(copyPath);
        return Replace::CopyWriteFailed;
    }
    // rename replaces the old file in one step.
    if (!platform::CStdioFile::Rename(copyPath, path)) {
        platform::CStdioFile::Remove(copyPath);
        return Replace::RenameFailed;
    }
    return Replace::Done;
}

} // namespace orv::retention
