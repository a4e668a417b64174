// Reading a poll line of "QueryParam.log" back into numbers.
#include <gtest/gtest.h>

#include <string>

#include "common/paramlog/QueryParamLine.h"
#include "platform/CodePage.h"

namespace {

// Kept in UTF-8 and converted to GBK before a parse that should succeed. The refusal cases are
// edits of this same text, so it has to stay a line the parser accepts; otherwise they would be
// refused for some other reason than their edit.
const char kGood[] = "2013-01-15 08:30:05 参数查询结果:冷媒温度:-5,辅温度传感器温度:-2.7500,机箱温度:24,机箱湿度:55,"
                     "狗计数:3,通话状态控制器:1,室外机温度:99,停电状态:有电,柜门状态:开启,风门状态:关闭,"
                     "当前警告:空调温度已最低,温度向上失控警报温度";

TEST(QueryParamLineReader, ReadsEveryFieldOfAPollLine)
{
    const std::string line = platform::Utf8ToGbk(kGood);
    orv::QueryParamRow r;
    ASSERT_TRUE(orv::ParseQueryParamLine(line, &r));
    EXPECT_EQ(r.time, "2013-01-15 08:30:05");
    EXPECT_TRUE(r.bRefrigerantKnown);
    EXPECT_EQ(r.nRefrigerantTemp, -5);
    // Held as a whole number of ten-thousandths, so the comparison is exact: -2.7500 becomes
    // -27500.
    EXPECT_EQ(r.nAuxTemp10000, -27500);
    EXPECT_EQ(r.nChassisTemp, 24);
    EXPECT_EQ(r.nChassisHumidity, 55);
    EXPECT_EQ(r.nWatchdogCount, 3);
    EXPECT_EQ(r.nCallStatus, 1);
    EXPECT_TRUE(r.bOutdoorKnown);
    EXPECT_EQ(r.nOutdoorTemp, 99);
    EXPECT_TRUE(r.bMainsPresent);
    EXPECT_TRUE(r.bDoorOpen);
    EXPECT_FALSE(r.bDamperOpen);
    // The alarm runs to the end of the line, commas and all.
    EXPECT_EQ(platform::GbkToUtf8(r.alarm), "空调温度已最低,温度向上失控警报温度");
}

TEST(QueryParamLineReader, UnknownReadingsAndTheOtherStatusTexts)
{
    const std::string line = platform::Utf8ToGbk(
        "2026-12-31 23:59:59 参数查询结果:冷媒温度:未知,辅温度传感器温度:-0.5000,机箱温度:-128,机箱湿度:255,"
        "狗计数:0,通话状态控制器:0,室外机温度:未知,停电状态:停电,柜门状态:关闭,风门状态:开启,当前警告:正常");
    orv::QueryParamRow r;
    ASSERT_TRUE(orv::ParseQueryParamLine(line, &r));
    // An unknown reading does not spoil the line; it only clears the flag, and the number that
    // goes with the flag is left unchecked.
    EXPECT_FALSE(r.bRefrigerantKnown);
    EXPECT_FALSE(r.bOutdoorKnown);
    // The sign has to survive a whole part of zero: "-0" read as an integer is plain 0, which
    // would turn -5000 into 5000.
    EXPECT_EQ(r.nAuxTemp10000, -5000);
    // -128 and the humidity of 255 are the ends of a signed and an unsigned byte, so the two
    // fields need different ranges.
    EXPECT_EQ(r.nChassisTemp, -128);
    EXPECT_EQ(r.nChassisHumidity, 255);
    EXPECT_FALSE(r.bMainsPresent);
    EXPECT_FALSE(r.bDoorOpen);
    EXPECT_TRUE(r.bDamperOpen);
    EXPECT_EQ(platform::GbkToUtf8(r.alarm), "正常");
}

TEST(QueryParamLineReader, RefusesWhatIsNotAPollLine)
{
    const std::string good = kGood;
    // Edits the first match in a fresh copy. The searched text must occur in the good line, since
    // replace throws std::out_of_range when find returns npos.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    const std::string cases[] = {
        "",
        "2013-01-15",
        good.substr(0, good.find("当前警告:")),           // cut before the alarm
        good.substr(0, good.find("当前警告:") + std::string("当前警告:").size()), // empty alarm
        replaced("2013-01-15", "2013/01/15"),
        replaced("08:30:05 ", "08:30:05"),                   // no blank after the time
        replaced("08:30", "8:30 "),
        replaced("冷媒温度:-5", "冷媒温度:"),
        replaced("冷媒温度:-5", "冷媒温度:--5"),
        replaced("机箱温度:24", "机箱温度:24000"),           // more digits than a byte has
        replaced("-2.7500", "-2.75"),                        // not four decimals
        replaced("-2.7500", "-2,7500"),
        replaced("停电状态:有电", "停电状态:不明"),
        replaced("柜门状态:开启", "柜门状态:开"),
        replaced(",狗计数", ";狗计数"),
        replaced("机箱湿度:55", "机箱湿度:5x"),
        "garbage that is long enough to have a time but is not a poll line at all",
    };
    for (const std::string& c : cases) {
        SCOPED_TRACE(c);
        orv::QueryParamRow r;
        // Converted like the good line, so a refusal comes from the edit and not from the
        // encoding.
        EXPECT_FALSE(orv::ParseQueryParamLine(platform::Utf8ToGbk(c), &r));
    }
    // The UTF-8 form of a good line is not the GBK the service writes.
    orv::QueryParamRow r;
    EXPECT_FALSE(orv::ParseQueryParamLine(good, &r));
}

} // namespace
