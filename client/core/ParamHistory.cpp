#include "client/core/ParamHistory.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace orv::client {

namespace {

constexpr size_t kReadChunk = 64 * 1024;

bool Digits(const std::string& t, size_t at, size_t n, int lo, int hi)
{
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (t[i] < '0' || t[i] > '9')
            return false;
        v = v * 10 + (t[i] - '0');
    }
    return v >= lo && v <= hi;
}

} // namespace

bool IsHistoryBound(const std::string& t)
{
    if (t.size() != 10 && t.size() != 16)
        return false;
    if (t[4] != '-' || t[7] != '-' || !Digits(t, 0, 4, 0, 9999) || !Digits(t, 5, 2, 1, 12) || !Digits(t, 8, 2, 1, 31))
        return false;
    if (t.size() == 10)
        return true;
    return t[10] == ' ' && t[13] == ':' && Digits(t, 11, 2, 0, 23) && Digits(t, 14, 2, 0, 59);
}

bool HistoryRange::Contains(std::string_view time) const
{
    if (!strSince.empty() && time.substr(0, strSince.size()) < strSince)
        return false;
    if (!strUntil.empty() && time.substr(0, strUntil.size()) > strUntil)
        return false;
    return true;
}

CParamHistoryReader::CParamHistoryReader() : m_buffer(kReadChunk + kMaxLineBytes) {}

bool CParamHistoryReader::Line(std::string_view line, const HistoryRange& range, const RowSink& sink)
{
    ++m_counts.nLines;
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    QueryParamRow row;
    // A line out of range is passed over on its time alone.
    if (line.size() <= kMaxLineBytes && ParseQueryParamLine(line, &row)) {
        if (!range.Contains(row.time))
            return true;
        ++m_counts.nRows;
        return sink(row);
    }
    ++m_counts.nUnreadable;
    if (m_counts.nFirstUnreadable == 0)
        m_counts.nFirstUnreadable = m_counts.nLines;
    return true;
}

bool CParamHistoryReader::Read(int fd, const HistoryRange& range, const RowSink& sink)
{
    m_counts = HistoryCounts{};
    char* const buf = m_buffer.data();
    size_t begin = 0; // start of the line not yet taken
    size_t end = 0;   // end of the bytes read
    bool skipping = false; // inside an overlong line, already counted
    for (;;) {
        // Every complete line in the buffer.
        while (begin < end) {
            char* nl = static_cast<char*>(std::memchr(buf + begin, '\n', end - begin));
            if (nl == nullptr)
                break;
            const size_t lineEnd = static_cast<size_t>(nl - buf);
            if (skipping)
                skipping = false;
            else if (!Line(std::string_view(buf + begin, lineEnd - begin), range, sink))
                return false;
            begin = lineEnd + 1;
        }
        // What is left is the start of a line: keep it unless it is already too long.
        if (skipping) {
            begin = end;
        } else if (end - begin > kMaxLineBytes) {
            ++m_counts.nLines;
            ++m_counts.nUnreadable;
            if (m_counts.nFirstUnreadable == 0)
                m_counts.nFirstUnreadable = m_counts.nLines;
            skipping = true;
            begin = end;
        }
        std::memmove(buf, buf + begin, end - begin);
        end -= begin;
        begin = 0;

        ssize_t n = ::read(fd, buf + end, m_buffer.size() - end);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            break;
        end += static_cast<size_t>(n);
    }
    // A last line without its line end.
    if (!skipping && end > 0)
        return Line(std::string_view(buf, end), range, sink);
    return true;
}

} // namespace orv::client
