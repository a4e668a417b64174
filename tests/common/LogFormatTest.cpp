// The record pieces on their own: head, hex dump and the facility's formatter.
#include "tests/support/LocalTime.h"
#include "common/log/LogFormat.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <ctime>
#include <string>
#include <vector>

namespace {

using namespace orv::logfmt;

using orvtest::LocalTime;

std::string Fmt(const char* format, ...)
{
    std::string out;
    va_list args;
    va_start(args, format);
    AppendFormatted(out, format, args);
    va_end(args);
    return out;
}

TEST(LogHead, LayoutLevelNamesAndSourceFile)
{
    struct Case {
        std::time_t t;
        int level, tid;
        const char* file;
        int line, configured;
        const char* want;
    } cases[] = {
        {LocalTime(2012, 3, 19, 8, 5, 9), 1, 4242, "D:\\work\\server\\WatchService.cpp", 77, 4,
         "2012-03-19 08-05-09 | ERROR | ThreadID:4242 | File: WatchService.cpp | Line:77 |LogLevel(4):"},
        {LocalTime(1999, 12, 31, 23, 59, 58), 2, 7, "/home/dev/orvelle/client/ClientDlg.cpp", 1, 2,
         "1999-12-31 23-59-58 | INFO | ThreadID:7 | File: ClientDlg.cpp | Line:1 |LogLevel(2):"},
        {LocalTime(2020, 1, 2, 0, 0, 0), 4, 1, "plain.cpp", 12345, 9,
         "2020-01-02 00-00-00 | DEBUG | ThreadID:1 | File: plain.cpp | Line:12345 |LogLevel(9):"},
        {LocalTime(2012, 3, 19, 10, 0, 1), 3, 99, "a/b\\c.cpp", 5, 4,
         "2012-03-19 10-00-01 | UNKOWN | ThreadID:99 | File: c.cpp | Line:5 |LogLevel(4):"},
        {LocalTime(2012, 3, 19, 10, 0, 1), 5, 99, "dir\\", 0, 5,
         "2012-03-19 10-00-01 | UNKOWN | ThreadID:99 | File:  | Line:0 |LogLevel(5):"},
        {LocalTime(2012, 3, 19, 10, 0, 1), 1, 3, nullptr, -1, 1,
         "2012-03-19 10-00-01 | ERROR | ThreadID:3 | File:  | Line:-1 |LogLevel(1):"},
    };
    for (const Case& c : cases) {
        std::string head;
        AppendLogHead(head, c.t, c.level, c.tid, c.file, c.line, c.configured);
        EXPECT_EQ(head, c.want);
    }
    // The per-thread time cache must follow a change of second.
    std::string a, b;
    AppendLogHead(a, LocalTime(2012, 3, 19, 8, 5, 9), 1, 1, "f", 1, 1);
    AppendLogHead(b, LocalTime(2012, 3, 19, 8, 5, 10), 1, 1, "f", 1, 1);
    EXPECT_EQ(a.substr(0, 19), "2012-03-19 08-05-09");
    EXPECT_EQ(b.substr(0, 19), "2012-03-19 08-05-10");
}

TEST(LogHexDump, GroupsOfSixteenOnTheirOwnLines)
{
    std::vector<unsigned char> data;
    for (int i = 0; i < 33; ++i)
        data.push_back(static_cast<unsigned char>(i * 0x11 + 0xa0));
    const std::string row1 = "a0 b1 c2 d3 e4 f5 06 17 28 39 4a 5b 6c 7d 8e 9f ";
    const std::string row2 = "b0 c1 d2 e3 f4 05 16 27 38 49 5a 6b 7c 8d 9e af ";
    struct Case {
        int length;
        std::string want;
    } cases[] = {
        {0, ""},
        {-5, ""},
        {1, "a0 "},
        {16, row1},
        {17, "\n" + row1 + "\nb0 "},
        {32, "\n" + row1 + "\n" + row2},
        {33, "\n" + row1 + "\n" + row2 + "\nc0 "},
    };
    for (const Case& c : cases) {
        std::string out = "text:";
        AppendHexDump(out, data.data(), c.length);
        EXPECT_EQ(out, "text:" + c.want) << c.length << " bytes";
    }
    std::string out = "x";
    AppendHexDump(out, nullptr, 8);
    EXPECT_EQ(out, "x");
}

TEST(LogFormatter, ConversionsAndWhatItLeavesAlone)
{
    struct Case {
        const char* what;
        std::string got;
        const char* want;
    } cases[] = {
        {"plain conversions", Fmt("%d %u %x %c %s %f", -12, 4000000000u, 0xBEEFu, 'Z', "txt", 2.25),
         "-12 4000000000 beef Z txt 2.250000"},
        {"int limits", Fmt("%d|%d|%u|%x", -2147483647 - 1, 2147483647, 0u, 0xffffffffu),
         "-2147483648|2147483647|0|ffffffff"},
        {"space width", Fmt("[%5d]", 42), "[   42]"},
        {"zero width hex", Fmt("%08x", 255u), "000000ff"},
        {"zero width negative", Fmt("%05d", -42), "-0042"},
        {"space width hex", Fmt("%3x|%1d", 10u, 12345), "  a|12345"},
        {"decimals", Fmt("%.2f|%.0f", 1.5, 2.5), "1.50|2"},
        {"percent at end", Fmt("100%"), "100%"},
        {"zero at end", Fmt("a%0"), "a%0"},
        {"length modifier takes nothing", Fmt("%ld|%d", 7), "%ld|7"},
        {"doubled percent is no escape", Fmt("%%d", 5), "%5"},
        {"two-digit width is not one", Fmt("%10d|%d", 1), "%10d|1"},
        {"unknown conversion", Fmt("%q%e%.f%d", 3), "%q%e%.f3"},
        {"null text", Fmt("<%s>", static_cast<const char*>(nullptr)), "<(null)>"},
        {"no conversions", Fmt("Start QueryParam"), "Start QueryParam"},
        {"huge double", Fmt("%f", 1e300).substr(0, 4), "1000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
    EXPECT_EQ(Fmt("%f", 1e300).size(), 301u + 7u);
}

TEST(LogFileDate, LocalDateOfTheFileName)
{
    EXPECT_EQ(FileDate(LocalTime(2012, 3, 19, 23, 59, 59)), "2012-03-19");
    EXPECT_EQ(FileDate(LocalTime(2013, 1, 1, 0, 0, 0)), "2013-01-01");
}

} // namespace
