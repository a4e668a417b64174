// The retention helper both record files use: the cutoff date and the date
// comparison that decides which lines and records go.
#include <gtest/gtest.h>

#include <string>

#include "service/RecordRetention.h"
#include "tests/support/LocalTime.h"

namespace {

using orvtest::LocalTime;

TEST(RecordRetention, CutoffGoesBackWholeMonthsWithTheDayKept)
{
    const struct {
        int year, month, day, months;
        const char* cutoff;
    } cases[] = {
        {2013, 5, 20, 1, "2013-04-20"},
        {2013, 1, 15, 1, "2012-12-15"},  // January rolls the year back
        {2013, 3, 31, 1, "2013-02-31"},  // no such day, but it sorts right
        {2013, 5, 20, 13, "2012-04-20"},
        {2013, 5, 20, 0, "2013-05-20"},
        {2013, 5, 20, -2, "2013-07-20"}, // a negative setting looks ahead
        {2, 1, 10, 100, "0000-01-10"},   // never before the year 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cutoff);
        EXPECT_EQ(orv::retention::MonthsBackCutoff(LocalTime(c.year, c.month, c.day, 12, 0, 0), c.months), c.cutoff);
    }
}

TEST(RecordRetention, DateComparisonTakesTenSignedBytes)
{
    const std::string cutoff = "2013-04-20";
    const struct {
        std::string text;
        bool before;
    } cases[] = {
        {"2013-04-19 23:59:59 x", true},
        {"2013-04-20 00:00:00 x", false},
        {"2013-04-21", false},
        {"2013-04", true},             // a short line compares with its end
        {"", true},
        {"\xB2" "013-04-19", true},    // GBK bytes are negative as signed bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(orv::retention::DateBefore(c.text.c_str(), c.text.size(), cutoff), c.before);
    }
}

} // namespace
