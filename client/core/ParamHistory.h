#pragma once
// Reading "QueryParam.log" for operators' scripts: a stream of poll lines in,
// one row per readable line in a time range out. Memory stays the same
// whatever the file's size: a fixed read buffer, lines bounded in length.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/paramlog/QueryParamLine.h"

namespace orv::client {

// "YYYY-MM-DD" or "YYYY-MM-DD HH:MM" with a real month, day, hour and minute.
bool IsHistoryBound(const std::string& text);

struct HistoryRange {
    std::string strSince; // empty: from the first line
    std::string strUntil; // empty: to the last line
    // Both ends count at their own precision: until "2026-03-31" takes the
    // whole of that day, until "2026-03-31 12:30" the whole of that minute.
    bool Contains(std::string_view time) const;
};

struct HistoryCounts {
    uint64_t nLines = 0;          // lines seen, readable or not
    uint64_t nRows = 0;           // rows handed on (readable and in range)
    uint64_t nUnreadable = 0;     // lines that are not poll lines
    uint64_t nFirstUnreadable = 0; // line number (from 1) of the first of them, 0 if none
};

class CParamHistoryReader {
public:
    // Longest line taken; a poll line is about 200 bytes. Longer lines are
    // counted as unreadable and skipped.
    static constexpr size_t kMaxLineBytes = 1024;

    // Returns false to stop the run (its output failed).
    using RowSink = std::function<bool(const QueryParamRow&)>;

    CParamHistoryReader();

    // Reads fd to its end. False on a read error (errno tells) or when the
    // sink stopped the run; the counts tell how far it got.
    bool Read(int fd, const HistoryRange& range, const RowSink& sink);
    const HistoryCounts& Counts() const { return m_counts; }

private:
    bool Line(std::string_view line, const HistoryRange& range, const RowSink& sink);

    std::vector<char> m_buffer;
    HistoryCounts m_counts;
};

} // namespace orv::client
