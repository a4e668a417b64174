#pragma once
// The rows of `orvctl history` as text columns, CSV or JSON, UTF-8, written
// through a fixed buffer to a file descriptor.
#include <string>
#include <utility>
#include <vector>

#include "common/paramlog/QueryParamLine.h"

namespace orv::client {

enum class HistoryFormat { Text, Csv, Json };

class CHistoryWriter {
public:
    CHistoryWriter(int fd, HistoryFormat format);

    // Each returns false once a write has failed (errno tells).
    bool Begin(); // the header line, or the opening of the JSON array
    bool Row(const QueryParamRow& row);
    bool End();   // the closing of the JSON array; everything flushed

    // The alarm text in UTF-8 (the few texts a log holds are converted once).
    const std::string& AlarmUtf8(std::string_view gbk);

private:
    bool Flush();
    bool FlushIfFull();

    int m_fd;
    HistoryFormat m_format;
    std::string m_out;
    bool m_bFirstRow = true;
    bool m_bFailed = false;
    std::vector<std::pair<std::string, std::string>> m_alarmCache;
    std::string m_alarmScratch;
};

} // namespace orv::client
