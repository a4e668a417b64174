// `orvctl history`: the parameter log read back as rows for scripts; the
// streaming reader, its time range, the three output forms and the program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "client/core/HistoryWriter.h"
#include "client/core/ParamHistory.h"
#include "platform/CodePage.h"
#include "tests/support/QueryParamSample.h"

using orv::client::CHistoryWriter;
using orv::client::CParamHistoryReader;
using orv::client::HistoryFormat;
using orv::client::HistoryRange;
using orvtest::SampleQueryParamLine;

namespace {

// Checks the way from the parameter log to rows for scripts, first in pieces and then through the
// program. Sample lines go through CParamHistoryReader, which applies a HistoryRange, counts
// unreadable lines and hands each accepted row to a callback; CHistoryWriter turns such rows into
// CSV, JSON or text on a descriptor. The later tests run a copied orvctl in a temporary folder and
// judge its output, error text and exit code. The last one sends a generated year of polls through
// it and compares the rows with values computed independently of the writer.
std::string Line(const std::string& time, const orv::QueryParamResult& r = orvtest::SampleResult(),
                 const char* alarmUtf8 = nullptr)
{
    return SampleQueryParamLine(r, time, alarmUtf8);
}

// The times of the rows the reader hands on for the bytes, fed through a
// pipe in pieces of `piece` bytes so lines straddle the reads.
std::vector<std::string> ReadTimes(const std::string& bytes, const HistoryRange& range, size_t piece,
                                   CParamHistoryReader* reader)
{
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    // A pipe holds a limited amount, so writing everything before reading would block for good
    // once it is full. The feeder needs its own thread, and its closing of the write end is what
    // gives the reader its end of file.
    std::thread feeder([&] {
        for (size_t at = 0; at < bytes.size(); at += piece) {
            size_t n = std::min(piece, bytes.size() - at);
            EXPECT_EQ(::write(fds[1], bytes.data() + at, n), static_cast<ssize_t>(n));
        }
        ::close(fds[1]);
    });
    std::vector<std::string> times;
    EXPECT_TRUE(reader->Read(fds[0], range, [&](const orv::QueryParamRow& row) {
        times.emplace_back(row.time);
        return true;
    }));
    // The feeder has to be finished before the read end is closed; a write to a pipe without a
    // reader fails and raises SIGPIPE, which would end the test program.
    feeder.join();
    ::close(fds[0]);
    return times;
}

TEST(HistoryReader, StreamsLinesWhateverTheReadsAndCountsTheBadOnes)
{
    // Three times the limit, so the rest of an overlong line has to be discarded as well and not
    // taken for further lines: it may count as one unreadable line only.
    const std::string longLine(3 * CParamHistoryReader::kMaxLineBytes, 'x');
    std::string alarmTooLong = Line("2026-01-01 00:05:00");
    // Inserted before the closing CR LF, so the line begins like a good one and its length alone
    // makes it unreadable.
    alarmTooLong.insert(alarmTooLong.size() - 2, std::string(CParamHistoryReader::kMaxLineBytes, 'A'));
    const std::string bytes = Line("2026-01-01 00:00:00") + "not a poll line\r\n" + Line("2026-01-01 00:01:00") +
                              longLine + "\r\n" + "\n" + Line("2026-01-01 00:02:00") + alarmTooLong +
                              // the last line has no line end, nor its CR
                              Line("2026-01-01 00:03:00").substr(0, Line("2026-01-01 00:03:00").size() - 2);
    const std::vector<std::string> expected = {"2026-01-01 00:00:00", "2026-01-01 00:01:00", "2026-01-01 00:02:00",
                                               "2026-01-01 00:03:00"};
    // Pieces of one byte split the input at every possible place, also between CR and LF; the
    // largest size lets many lines arrive together. Rows and counts must not depend on it.
    for (size_t piece : {size_t(1), size_t(7), size_t(200), size_t(1 << 20)}) {
        SCOPED_TRACE(piece);
        CParamHistoryReader reader;
        EXPECT_EQ(ReadTimes(bytes, HistoryRange{}, piece, &reader), expected);
        EXPECT_EQ(reader.Counts().nLines, 8u);
        EXPECT_EQ(reader.Counts().nRows, 4u);
        EXPECT_EQ(reader.Counts().nUnreadable, 4u); // the text, the long line, the empty line, the long alarm
        EXPECT_EQ(reader.Counts().nFirstUnreadable, 2u);
    }
}

TEST(HistoryReader, BoundsAndTheRangeTheyMake)
{
    // A bound is a date, optionally followed by a space and hours and minutes, with two digits for
    // each part but the year. Seconds are refused, and so are values out of range such as month 13
    // or 24:00.
    const struct {
        const char* text;
        bool ok;
    } bounds[] = {
        {"2026-03-31", true},       {"2026-03-31 12:30", true}, {"2026-3-31", false},
        {"2026-13-01", false},      {"2026-00-10", false},      {"2026-03-32", false},
        {"2026-03-31 24:00", false}, {"2026-03-31 12:60", false}, {"2026-03-31T12:30", false},
        {"2026-03-31 12:30:00", false}, {"", false},             {"yesterday", false},
    };
    for (const auto& b : bounds)
        EXPECT_EQ(orv::client::IsHistoryBound(b.text), b.ok) << b.text;

    // Both ends are inclusive, and `until` covers the whole unit it names: a date runs to
    // 23:59:59, a minute to its second 59. Since and until 12:30 thus take in 12:30:00 to 12:30:59
    // but not 12:31:00. An empty bound leaves that side open.
    const struct {
        const char* since;
        const char* until;
        const char* time;
        bool in;
    } cases[] = {
        {"", "", "2026-03-31 23:59:59", true},
        {"2026-03-31", "", "2026-03-30 23:59:59", false},
        {"2026-03-31", "", "2026-03-31 00:00:00", true},
        {"", "2026-03-31", "2026-03-31 23:59:59", true}, // the whole last day
        {"", "2026-03-31", "2026-04-01 00:00:00", false},
        {"2026-03-31 12:30", "2026-03-31 12:30", "2026-03-31 12:30:59", true},
        {"2026-03-31 12:30", "2026-03-31 12:30", "2026-03-31 12:31:00", false},
        {"2026-03-31 12:30", "2026-03-31 12:30", "2026-03-31 12:29:59", false},
    };
    for (const auto& c : cases) {
        HistoryRange range{c.since, c.until};
        EXPECT_EQ(range.Contains(c.time), c.in) << c.since << " .. " << c.until << " : " << c.time;
    }
}

// What the writer puts on a descriptor, for the rows of the bytes.
std::string Written(HistoryFormat format, const std::string& bytes)
{
    orvtest::TempDir dir;
    const std::string in = dir.File("in"), out = dir.File("out");
    orvtest::WriteAll(in, bytes);
    int inFd = ::open(in.c_str(), O_RDONLY);
    int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    CHistoryWriter writer(outFd, format);
    CParamHistoryReader reader;
    // Begin comes before the rows and End after them, even when there are no rows: JSON needs both
    // brackets to give a valid empty array, and CSV has its header to write.
    EXPECT_TRUE(writer.Begin());
    EXPECT_TRUE(reader.Read(inFd, HistoryRange{}, [&](const orv::QueryParamRow& r) { return writer.Row(r); }));
    EXPECT_TRUE(writer.End());
    ::close(inFd);
    ::close(outFd);
    // The writer still exists when the file is read back, so everything must have reached the
    // descriptor by the end of End; output left for a destructor to write would be missing here.
    return orvtest::ReadAll(out);
}

orv::QueryParamResult Unusual()
{
    orv::QueryParamResult r;
    r.nRefrigerantTemp = 100; // unknown
    // With the 4 sixteenths below this makes -3 + 4 * 0.0625 = -2.75, not -3.25: the sixteenths
    // are added to the whole degrees also below zero.
    r.nAuxTemp = -3;
    r.nAuxSixteenths = 4;
    r.nChassisTemp = -7;
    r.nChassisHumidity = 61;
    r.nWatchdogCount = 255;
    r.nCallStatus = 2;
    r.nOutdoorTemp = 100;     // unknown
    r.nMainsStatus = 0;       // no mains
    r.nDoorStatus = 0x20;     // open
    r.nDamperStatus = 0x40;   // open
    r.nAlarmCode = 0x84;      // "空调温度已最低,温度向上失控警报温度"
    return r;
}

TEST(HistoryWriter, EachFormatShowsTheReadingsAsNumbersAndTheAlarmInUtf8)
{
    const std::string bytes = Line("2026-01-01 00:00:00") + Line("2026-01-01 00:01:00", Unusual());
    // An unknown temperature becomes an empty CSV field, null in JSON and a dash in the text form,
    // so it cannot be mistaken for a reading of 100. The second alarm text contains a comma and is
    // therefore quoted in CSV.
    EXPECT_EQ(Written(HistoryFormat::Csv, bytes),
              "time,refrigerantTemp,auxTemp,mainTemp,chassisHumidity,watchdogCount,callStatus,outdoorTemp,"
              "mainsPresent,doorOpen,damperOpen,alarm\n"
              "2026-01-01 00:00:00,23,24.5000,25,50,3,0,31,1,0,0,正常\n"
              "2026-01-01 00:01:00,,-2.7500,-7,61,255,2,,0,1,1,\"空调温度已最低,温度向上失控警报温度\"\n");
    EXPECT_EQ(Written(HistoryFormat::Json, bytes),
              "[\n"
              "{\"time\":\"2026-01-01 00:00:00\",\"refrigerantTemp\":23,\"auxTemp\":24.5000,\"mainTemp\":25,"
              "\"chassisHumidity\":50,\"watchdogCount\":3,\"callStatus\":0,\"outdoorTemp\":31,\"mainsPresent\":true,"
              "\"doorOpen\":false,\"damperOpen\":false,\"alarm\":\"正常\"},\n"
              "{\"time\":\"2026-01-01 00:01:00\",\"refrigerantTemp\":null,\"auxTemp\":-2.7500,\"mainTemp\":-7,"
              "\"chassisHumidity\":61,\"watchdogCount\":255,\"callStatus\":2,\"outdoorTemp\":null,"
              "\"mainsPresent\":false,\"doorOpen\":true,\"damperOpen\":true,"
              "\"alarm\":\"空调温度已最低,温度向上失控警报温度\"}\n"
              "]\n");
    // The single input line is not a poll line, so the reader hands on no row and the array stays
    // empty.
    EXPECT_EQ(Written(HistoryFormat::Json, "no rows\n"), "[]\n");
    EXPECT_EQ(Written(HistoryFormat::Text, bytes),
              "time                refrigerantTemp auxTemp   mainTemp  chassisHumidity watchdogCount callStatus "
              "outdoorTemp mainsPresent doorOpen  damperOpen alarm\n"
              "2026-01-01 00:00:00 23              24.5000   25        50              3             0          "
              "31          1            0         0          正常\n"
              "2026-01-01 00:01:00 -               -2.7500   -7        61              255           2          "
              "-           0            1         1          空调温度已最低,温度向上失控警报温度\n");
}

TEST(HistoryWriter, AlarmTextsThatNeedEscaping)
{
    // The alarm text is a"b\c, a tab and d. JSON escapes the quote, the backslash and the tab; CSV
    // doubles the quote, encloses the field and keeps the tab; the text form prints a question
    // mark for the tab, which would upset the columns.
    const std::string bytes = Line("2026-01-01 00:00:00", orvtest::SampleResult(), "a\"b\\c\td");
    EXPECT_NE(Written(HistoryFormat::Json, bytes).find("\"alarm\":\"a\\\"b\\\\c\\u0009d\"}"), std::string::npos);
    EXPECT_NE(Written(HistoryFormat::Csv, bytes).find(",\"a\"\"b\\c\td\"\n"), std::string::npos);
    EXPECT_NE(Written(HistoryFormat::Text, bytes).find(" a\"b\\c?d\n"), std::string::npos);
}

// orvctl copied into a folder of its own, optionally beside a Service.
class HistoryFolder {
public:
    explicit HistoryFolder(bool withService = false)
    {
        const std::string bin = ORV_BIN_DIR;
        // GoogleTest's ASSERT macros cannot be used in a constructor, so the outcome is kept in
        // m_ok and each test asserts Ok() before it runs the program.
        m_ok = clienttest::CopyFile(bin + "/orvctl", Program());
        if (withService)
            m_ok = m_ok && orvtest::WriteAll(m_dir.File("Service"), "#!/bin/sh\n");
    }
    bool Ok() const { return m_ok; }
    std::string Program() const { return m_dir.File("orvctl"); }
    std::string File(const std::string& name) const { return m_dir.File(name); }
    // The arguments are taken by value, so putting "history" in front does not change the caller's
    // table of cases.
    clienttest::ProgramResult Run(std::vector<std::string> args, const std::string& in = std::string()) const
    {
        args.insert(args.begin(), "history");
        return clienttest::RunProgram(Program(), args, in, 60);
    }

private:
    orvtest::TempDir m_dir;
    bool m_ok = false;
};

TEST(OrvctlHistory, FiltersFormatsAndReportsUnreadableLines)
{
    HistoryFolder folder;
    ASSERT_TRUE(folder.Ok());
    const std::string log = folder.File("QueryParam.log");
    // Five lines, the second of them broken. The space after \xfe is needed: a hex escape takes in
    // all hex digits that follow, and the b of "broken" is one.
    ASSERT_TRUE(orvtest::WriteAll(log, Line("2026-03-30 23:59:00") + "\xff\xfe broken\r\n" +
                                           Line("2026-03-31 00:00:00") + Line("2026-03-31 12:30:00") +
                                           Line("2026-04-01 00:00:00")));
    const struct {
        std::vector<std::string> args;
        size_t rows;
    } cases[] = {
        {{"--csv", log}, 4},
        {{"--csv", "--since", "2026-03-31", log}, 3},
        {{"--csv", "--until", "2026-03-31", log}, 3},
        {{"--csv", "--since", "2026-03-31", "--until", "2026-03-31", log}, 2},
        {{"--csv", "--since", "2026-03-31 12:30", "--until", "2026-03-31 12:30", log}, 1},
        {{"--since", "2026-04-01", log}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.size());
        clienttest::ProgramResult r = folder.Run(c.args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        size_t lines = 0;
        for (char ch : r.out)
            lines += ch == '\n';
        // Each CSV or text row takes one line, and the header adds one: a range that lets 3 rows
        // through gives 4 line ends.
        EXPECT_EQ(lines, c.rows + 1) << r.out; // the header
        // The broken line is reported whatever the range, and never stops the run.
        EXPECT_NE(r.err.find("1 of 5 lines are not poll lines (first: line 2)"), std::string::npos) << r.err;
    }
    // Standard input, JSON.
    clienttest::ProgramResult r = folder.Run({"--json", "--since", "2026-04-01", "-"}, orvtest::ReadAll(log));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The range leaves one row, so it must directly follow the opening bracket.
    EXPECT_EQ(r.out.rfind("[\n{\"time\":\"2026-04-01 00:00:00\",", 0), 0u) << r.out;
}

TEST(OrvctlHistory, UsageErrorsMissingFilesAndTheDefaultLog)
{
    HistoryFolder alone;
    ASSERT_TRUE(alone.Ok());
    // Exit code 2 stands for a command line that cannot be used, including no FILE where no
    // Service lies beside the program; 1 stands for a file that cannot be opened or read.
    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char* errPart;
    } cases[] = {
        {{"--since"}, 2, "--since needs"},
        {{"--since", "2026-02-30x"}, 2, "--since needs"},
        {{"--until", "31.03.2026", "f"}, 2, "--until needs"},
        {{"--csv", "--json", "f"}, 2, "exclude each other"},
        {{"--frob", "f"}, 2, "unknown option"},
        {{"a", "b"}, 2, "unexpected argument"},
        {{}, 2, "no FILE given and no Service"},
        {{alone.File("missing.log")}, 1, "cannot open"},
        {{alone.File("")}, 1, "cannot read"}, // a folder opens but does not read
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.errPart);
        clienttest::ProgramResult r = alone.Run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_NE(r.err.find(c.errPart), std::string::npos) << r.err;
    }
    EXPECT_EQ(alone.Run({"--help"}).exitCode, 0);

    // Beside a Service, the log in its data/log/.
    HistoryFolder installed(true);
    ASSERT_TRUE(installed.Ok());
    ASSERT_TRUE(orvtest::WriteAll(installed.File("data/log/QueryParam.log"), Line("2026-05-05 05:05:05")));
    clienttest::ProgramResult r = installed.Run({"--csv"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\n2026-05-05 05:05:05,23,24.5000,"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
}

// The CSV row the generated series gives for minute n.
std::string ExpectedCsvRow(long n, const std::string& time)
{
    const orv::QueryParamResult s = orvtest::SampleSeries(n);
    // Counts in ten-thousandths of a degree, one sixteenth being 625, so the expected text comes
    // from whole numbers without rounding. For -3 and 4 sixteenths: -30000 + 2500 = -27500,
    // printed as -2.7500.
    const long aux = s.nAuxTemp * 10000L + s.nAuxSixteenths * 625L;
    char auxText[32];
    // The sign is written apart from the digits because the whole part alone can lose it: -5000 /
    // 10000 is 0, yet the text has to be -0.5000.
    std::snprintf(auxText, sizeof auxText, "%s%ld.%04ld", aux < 0 ? "-" : "", (aux < 0 ? -aux : aux) / 10000,
                  (aux < 0 ? -aux : aux) % 10000);
    const std::string alarm = platform::GbkToUtf8(orv::AlarmTextGbk(s.nAlarmCode));
    // Follows the CSV rules by hand: temperatures from 100 up are unknown and stay empty, status
    // values other than 0 become 1, and an alarm text with a comma is quoted.
    return time + "," + (s.nRefrigerantTemp < 100 ? std::to_string(s.nRefrigerantTemp) : "") + "," + auxText + "," +
           std::to_string(s.nChassisTemp) + "," + std::to_string(s.nChassisHumidity) + "," +
           std::to_string(s.nWatchdogCount) + "," + std::to_string(s.nCallStatus) + "," +
           (s.nOutdoorTemp < 100 ? std::to_string(s.nOutdoorTemp) : "") + "," + (s.nMainsStatus ? "1" : "0") + "," +
           (s.nDoorStatus ? "1" : "0") + "," + (s.nDamperStatus ? "1" : "0") + "," +
           (alarm.find(',') != std::string::npos ? "\"" + alarm + "\"" : alarm);
}

TEST(OrvctlHistory, AYearOfOneMinutePollsReadsBackRowForRow)
{
    HistoryFolder folder;
    ASSERT_TRUE(folder.Ok());
    const std::string log = folder.File("QueryParam.log");
    // 365 * 1440 = 525600 lines, one for each minute.
    const long kMinutes = 365L * 24 * 60;
    const std::time_t start = 1767225600; // 2026-01-01 00:00:00 UTC
    {
        // The inner block ends the stream's life, which flushes and closes the log before the
        // program reads it.
        std::ofstream out(log, std::ios::binary);
        for (long n = 0; n < kMinutes; ++n)
            out << SampleQueryParamLine(orvtest::SampleSeries(n), orvtest::SampleTime(start + n * 60));
        ASSERT_TRUE(out.good());
    }
    orvtest::Child child;
    orvtest::ChildIo io;
    // Output goes to files, so the program cannot stall on a full pipe while the test just waits
    // for it to end.
    io.outPath = folder.File("out.csv");
    io.errPath = folder.File("err");
    ASSERT_TRUE(child.Start({folder.Program(), "history", "--csv", log}, io));
    ASSERT_EQ(child.WaitOrKill(120000), 0);
    EXPECT_EQ(orvtest::ReadAll(folder.File("err")), "");

    // Every row in order, and spot rows field for field.
    const long spots[] = {0, 1, 17, 997, 1009, 4096, 200000, kMinutes - 1};
    std::ifstream in(folder.File("out.csv"));
    std::string row;
    ASSERT_TRUE(std::getline(in, row)); // header
    long n = 0;
    size_t spot = 0;
    while (std::getline(in, row)) {
        // The bounds test has to come first, because after the last spot `spot` is past the end of
        // the array.
        if (spot < std::size(spots) && n == spots[spot]) {
            EXPECT_EQ(row, ExpectedCsvRow(n, orvtest::SampleTime(start + n * 60)));
            ++spot;
        } else if (row.compare(0, 19, orvtest::SampleTime(start + n * 60)) != 0) {
            ADD_FAILURE() << "row " << n << ": " << row;
            // After one missing or extra row all later times would be off as well, so the first
            // mismatch ends the loop instead of reporting up to half a million rows.
            break;
        }
        ++n;
    }
    EXPECT_EQ(n, kMinutes);
    // Guards against a field comparison that never ran: the count reaches the end only if the row
    // of every spot was met.
    EXPECT_EQ(spot, std::size(spots));
}

} // namespace
