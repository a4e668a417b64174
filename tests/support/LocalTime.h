#pragma once
// A local calendar time as the programs' clocks return it, for tests that
// drive dates (file names, cutoffs, record stamps).
#include <ctime>

namespace orvtest {

inline std::time_t LocalTime(int year, int month, int day, int hour = 12, int minute = 0, int second = 0)
{
    std::tm tmv{};
    tmv.tm_year = year - 1900;
    tmv.tm_mon = month - 1;
    tmv.tm_mday = day;
    tmv.tm_hour = hour;
    tmv.tm_min = minute;
    tmv.tm_sec = second;
    tmv.tm_isdst = -1; // let the time zone decide summer time
    return std::mktime(&tmv);
}

} // namespace orvtest
