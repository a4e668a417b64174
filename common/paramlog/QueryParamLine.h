#pragma once
// One line of "QueryParam.log" read back into numbers: the poll's time, the
// readings, the three status bits and the alarm text. The line is GBK as the
// poll writes it; the parsed views point into it, so it must outlive the row.
#include <cstdint>
#include <string_view>

namespace orv {

struct QueryParamRow {
    std::string_view time;            // "YYYY-MM-DD HH:MM:SS"
    bool bRefrigerantKnown = false;   // false for "未知"
    int nRefrigerantTemp = 0;
    long nAuxTemp10000 = 0;           // auxiliary temperature in ten-thousandths of a degree, exact
    int nChassisTemp = 0;
    int nChassisHumidity = 0;
    int nWatchdogCount = 0;
    int nCallStatus = 0;
    bool bOutdoorKnown = false;       // false for "未知"
    int nOutdoorTemp = 0;
    bool bMainsPresent = false;       // "有电"
    bool bDoorOpen = false;           // "开启"
    bool bDamperOpen = false;         // "开启"
    std::string_view alarm;           // GBK, as written after ",当前警告:"
};

constexpr size_t kQueryParamTimeLength = 19;

// True when the line (without its line end) has the poll line's exact layout.
bool ParseQueryParamLine(std::string_view line, QueryParamRow* row);

} // namespace orv
