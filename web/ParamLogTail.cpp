/*
 * Takes the last line of a log from a bounded tail of the file, parses it as a poll line and fills
 * the caller's LastPoll only once that has worked, so a false return leaves it untouched.
 */
#include "web/ParamLogTail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "common/paramlog/QueryParamLine.h"
#include "platform/CodePage.h"

namespace orv::web {

namespace {

// A poll line is about 200 bytes; the tail holds the last one whole.
constexpr size_t kTailBytes = 4096;

} // namespace

bool ReadLastPoll(const std::string& path, LastPoll* poll)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    const off_t size = st.st_size;
    // A 10000-byte file is read from offset 5904; one of 4096 bytes or less is read whole, with
    // from at 0.
    const off_t from = size > static_cast<off_t>(kTailBytes) ? size - static_cast<off_t>(kTailBytes) : 0;
    std::string tail(static_cast<size_t>(size - from), '\0');
    size_t got = 0;
    while (got < tail.size()) {
        const ssize_t n = ::pread(fd, tail.data() + got, tail.size() - got, from + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the file became shorter after fstat; the resize below then drops the bytes
        // that were never filled.
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    tail.resize(got);

    std::string_view text(tail);
    // Trailing line ends go first, or rfind would stop at the final newline and yield an empty
    // line.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    const size_t start = text.rfind('\n');
    // A line that began before the tail is cut off: not a line to trust.
    if (start == std::string_view::npos && from > 0)
        return false;
    const std::string_view line = start == std::string_view::npos ? text : text.substr(start + 1);
    QueryParamRow row;
    if (!ParseQueryParamLine(line, &row))
        return false;
    poll->strTime = std::string(row.time);
    poll->strAlarm = platform::GbkToUtf8(row.alarm);
    return true;
}

} // namespace orv::web
