#pragma once
// One line of "QueryParam.log": written from a poll's readings, and read
// back into them (the poll's time, the readings, the three status bits and
// the alarm text). The line is GBK as the poll writes it; a parsed row's views
// point into it, so it must outlive the row.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/paramlog/PollReadings.h"

namespace orv {

// A line read back: the readings, with the time and the alarm as written.
// A reading written as "未知" reads back as 0.
struct QueryParamRow : PollReadings {
    std::string_view time;            // "YYYY-MM-DD HH:MM:SS"
    std::string_view alarm;           // GBK, as written after ",当前警告:"
};

constexpr size_t kQueryParamTimeLength = 19;

// The line of one poll, without its line end. time is "YYYY-MM-DD HH:MM:SS",
// alarmGbk the alarm text.
std::string FormatQueryParamLine(std::string_view time, const PollReadings& readings, std::string_view alarmGbk);

// True when the line (without its line end) has the poll line's exact layout.
bool ParseQueryParamLine(std::string_view line, QueryParamRow* row);

} // namespace orv
