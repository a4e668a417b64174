// The metrics textfile: the exposition text of a round (checked strictly, and
// by promtool where it is installed), the atomic replacement under a reader,
// and the writer thread that follows the rounds.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ExpositionCheck.h"
#include "common/log/Log.h"
#include "platform/CodePage.h"
#include "service/metrics/MetricsTextfile.h"
#include "tests/support/Child.h"
#include "tests/support/Files.h"
#include "tests/support/LogCapture.h"
#include "tests/support/QueryParamSample.h"
#include "tests/support/Promtool.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

using metricstest::CheckExposition;
using orv::CMetricsTextfile;
using orv::MetricsSettings;
using orv::PollRoundReport;

namespace {

// Builds a report whose content depends on its arguments, so files of different rounds can be told
// apart. The round number also sets the time, one minute a round: round 7 is 1767225600 + 420 =
// 1767226020, the poll time used in the render tests.
PollRoundReport Round(bool up, const char* alarmUtf8 = "正常", int code = 0, uint64_t rounds = 7)
{
    PollRoundReport r = orvtest::SampleRound(up, code, 1767225600 + static_cast<std::time_t>(rounds) * 60);
    // The field counts ten-thousandths of a degree, and the negative value also tests the sign.
    r.nAuxTemp10000 = -27500; // -2.75
    // Reports carry the alarm in GBK while the metrics file is UTF-8, so a correct text in the
    // file shows that Render converted it.
    r.strAlarmGbk = platform::Utf8ToGbk(alarmUtf8);
    r.nRounds = rounds;
    r.nFailedExchanges = 4;
    r.nRediscoveries = 1;
    r.nPollIntervalMinutes = 5;
    return r;
}

// Makes one text of the list, so that a comparison with "" prints the problems themselves when it
// fails.
std::string Joined(const std::vector<std::string>& v)
{
    std::string s;
    for (const std::string& p : v)
        s += p + "\n";
    return s;
}

// Matches whole lines only: "orvelle_alarm_code 1" would not be found in "orvelle_alarm_code 131".
// The second test covers the first line of the text, which has no line feed before it.
bool Has(const std::string& text, const std::string& line)
{
    return text.find("\n" + line + "\n") != std::string::npos || text.rfind(line + "\n", 0) == 0;
}

// The render tests rely on this checker being strict, so it is tested itself, with one text for
// each fault.
TEST(ExpositionCheckTest, FindsTheFaultsItIsThereFor)
{
    // A correct text must come back without problems first; a checker that refused everything
    // would pass the loop below.
    const std::string good = "# HELP a_total A.\n# TYPE a_total counter\na_total 1\n";
    EXPECT_EQ(Joined(CheckExposition(good)), "");
    const char* const bad[] = {
        "# HELP a_total A.\n# TYPE a_total counter\na_total 1",              // no final line feed
        "# HELP a A.\n# TYPE a counter\na 1\n",                              // counter without _total
        "# HELP a_total A.\n# TYPE a_total gauge\na_total 1\n",              // gauge with _total
        "# TYPE a gauge\na 1\n",                                             // no HELP
        "# HELP a A.\na 1\n",                                                // no TYPE
        "# HELP a A.\n# TYPE a gauge\na one\n",                              // bad value
        "# HELP a A.\n# TYPE a gauge\na{t=\"x} 1\n",                         // label not closed
        "# HELP a A.\n# TYPE a gauge\na{t=\"x\\q\"} 1\n",                    // bad escape
        "# HELP a A.\n# TYPE a gauge\na{t=\"x\",t=\"y\"} 1\n",               // label twice
        "# HELP a A.\n# TYPE a gauge\na 1\na 2\n",                           // series twice
        "# HELP a A.\n# TYPE a gauge\na{x=\"1\"} 1\n# HELP b B.\n# TYPE b gauge\nb 1\na{x=\"2\"} 1\n", // apart
        "# HELP aB A.\n# TYPE aB gauge\naB 1\n",                             // not snake_case
        "# HELP a A.\n# TYPE a gauge\na\xff 1\n",                            // not UTF-8
        "# HELP a A.\n# TYPE a gauge\na 0x1F\n",                             // hex value
        "# HELP a A.\n# TYPE a gauge\na 1 12.5\n",                           // bad timestamp
        "# HELP a A.\n# TYPE a gauge\n# TYPE a gauge\na 1\n",                // TYPE twice
        "# HELP a_count A.\n# TYPE a_count gauge\na_count 1\n",             // a histogram's suffix
        "# HELP a_gauge A.\n# TYPE a_gauge gauge\na_gauge 1\n",             // the type in the name
    };
    for (const char* text : bad)
        EXPECT_FALSE(CheckExposition(text).empty()) << text;
}

TEST(MetricsRender, ARoundWithTheController)
{
    MetricsSettings settings;
    settings.dTemperatureLimit = 32.5;
    // The expected lines show the conversions: code 0x83 is 131, 5 minutes are 300 seconds, -27500
    // is -2.7500, and the limit of 32.5 is written with four decimals.
    const std::string text = CMetricsTextfile::Render(Round(true, "温度超限紧急警报", 0x83), 1767226020, settings);
    EXPECT_EQ(Joined(CheckExposition(text)), "") << text;
    for (const char* line : {"orvelle_cabinet_temperature_celsius 27", "orvelle_cabinet_humidity_percent 61",
                             "orvelle_refrigerant_temperature_celsius -5",
                             "orvelle_auxiliary_temperature_celsius -2.7500", "orvelle_mains_present 1",
                             "orvelle_door_open 1", "orvelle_damper_open 0", "orvelle_watchdog_events 3",
                             "orvelle_call_status 1", "orvelle_alarm{text=\"温度超限紧急警报\"} 1",
                             "orvelle_alarm_code 131", "orvelle_controller_up 1",
                             "orvelle_last_poll_timestamp_seconds 1767226020", "orvelle_poll_rounds_total 7",
                             "orvelle_failed_exchanges_total 4", "orvelle_rediscoveries_total 1",
                             "orvelle_poll_interval_seconds 300",
                             "orvelle_cabinet_temperature_limit_celsius 32.5000",
                             "# TYPE orvelle_poll_rounds_total counter",
                             "# TYPE orvelle_outdoor_temperature_celsius gauge"})
        EXPECT_TRUE(Has(text, line)) << line << "\n" << text;
    // An unknown reading ("未知") has no sample.
    EXPECT_EQ(text.find("\norvelle_outdoor_temperature_celsius "), std::string::npos);
    EXPECT_NE(text.find("# HELP orvelle_cabinet_temperature_celsius "), std::string::npos);
}

// Goes through the cases in which a sample must be missing, not zero: a reader could not tell a
// made-up 0 from a real reading.
TEST(MetricsRender, NoAlarmLostControllerAndTextsThatNeedEscaping)
{
    // With the normal text and code 0 there is no alarm series at all, but the code is still
    // written as 0.
    const std::string normal = CMetricsTextfile::Render(Round(true), 1767226020);
    EXPECT_EQ(Joined(CheckExposition(normal)), "");
    EXPECT_EQ(normal.find("orvelle_alarm{"), std::string::npos);
    EXPECT_TRUE(Has(normal, "orvelle_alarm_code 0"));

    // Without the controller nothing it said last is shown as current.
    const std::string lost = CMetricsTextfile::Render(Round(false, "温度超限紧急警报", 0x83, 9), 1767226020);
    EXPECT_EQ(Joined(CheckExposition(lost)), "") << lost;
    EXPECT_TRUE(Has(lost, "orvelle_controller_up 0"));
    // The second argument of Render is the time of the last good round; it stays in the file while
    // the controller is lost.
    EXPECT_TRUE(Has(lost, "orvelle_last_poll_timestamp_seconds 1767226020"));
    EXPECT_TRUE(Has(lost, "orvelle_poll_rounds_total 9"));
    EXPECT_TRUE(Has(lost, "orvelle_poll_interval_seconds 300")); // the stale rule needs it most now
    // The line feed in front of the name limits the search to sample lines; in HELP and TYPE lines
    // the name follows a blank.
    EXPECT_EQ(lost.find("\norvelle_cabinet_temperature_celsius "), std::string::npos);
    EXPECT_EQ(lost.find("orvelle_alarm{"), std::string::npos);

    // Before the first good round there is no last poll time.
    const std::string first = CMetricsTextfile::Render(Round(false), 0);
    EXPECT_EQ(Joined(CheckExposition(first)), "");
    EXPECT_EQ(first.find("\norvelle_last_poll_timestamp_seconds "), std::string::npos);
    // No limit set, none in the file; a nonsense interval reads as no pause.
    EXPECT_EQ(first.find("\norvelle_cabinet_temperature_limit_celsius "), std::string::npos);
    // A negative number of minutes must come out as 0 and not as -180 seconds.
    PollRoundReport negative = Round(true);
    negative.nPollIntervalMinutes = -3;
    EXPECT_TRUE(Has(CMetricsTextfile::Render(negative, 1), "orvelle_poll_interval_seconds 0"));

    // The alarm text holds the three characters that need an escape in a label value: quote,
    // backslash and line feed. A raw line feed would break the sample into two lines.
    const std::string odd = CMetricsTextfile::Render(Round(true, "a\"b\\c\nd", 0xC5), 1);
    EXPECT_EQ(Joined(CheckExposition(odd)), "") << odd;
    EXPECT_TRUE(Has(odd, "orvelle_alarm{text=\"a\\\"b\\\\c\\nd\"} 1")) << odd;
}

TEST(MetricsRender, PromtoolAcceptsTheFileWhereItIsInstalled)
{
    const std::string promtool = orvtest::FindPromtool();
    if (promtool.empty())
        GTEST_SKIP() << "promtool is not installed (Debian package prometheus); the strict check above stands in";
    orvtest::TempDir dir;
    // One round with an alarm, one normal and one without the controller, so promtool sees the
    // file with and without the optional samples.
    for (const PollRoundReport& r : {Round(true, "温度超限紧急警报", 0x83), Round(true), Round(false)}) {
        const std::string file = dir.File("orvelle.prom");
        ASSERT_TRUE(orvtest::WriteAll(file, CMetricsTextfile::Render(r, 1767226020)));
        orvtest::Child child;
        orvtest::ChildIo io;
        // promtool check metrics reads the text from its standard input.
        io.inPath = file;
        io.outPath = dir.File("promtool.out");
        ASSERT_TRUE(child.Start({promtool, "check", "metrics"}, io));
        EXPECT_EQ(child.WaitOrKill(30000), 0) << orvtest::ReadAll(dir.File("promtool.out"));
    }
}

// Lists the names that begin with a dot, the form in which a leftover temporary file would show.
// With the error_code a folder that cannot be read gives an empty list instead of an exception.
std::vector<std::string> TempFilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.path().filename().string()[0] == '.')
            names.push_back(e.path().filename().string());
    return names;
}

TEST(MetricsAtomicWrite, AReaderSeesTheOldFileOrTheNewOneNeverAPart)
{
    orvtest::TempDir dir;
    const std::string path = dir.File("orvelle.prom");
    // Two contents of different sizes, so a torn read would show.
    const std::string a = CMetricsTextfile::Render(Round(true, "温度超限紧急警报", 0x83), 1);
    // The row of '#' is a comment line, so the text stays valid while it becomes more than 20000
    // bytes longer.
    const std::string b = CMetricsTextfile::Render(Round(false), 0) + std::string(20000, '#') + "\n";
    std::string error;
    // The first file is in place before the reader starts; otherwise an early read would find
    // nothing and count as torn.
    ASSERT_TRUE(CMetricsTextfile::WriteAtomically(path, a, &error)) << error;

    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, torn{0};
    // Reads without a pause while the file is replaced 300 times. Anything but one of the two full
    // texts, an empty read included, counts as torn.
    std::thread reader([&] {
        while (!done) {
            const std::string seen = orvtest::ReadAll(path);
            if (seen != a && seen != b)
                ++torn;
            ++reads;
        }
    });
    // Begins with b, since a is already there, so each write changes the content.
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(CMetricsTextfile::WriteAtomically(path, i % 2 ? a : b, &error)) << error;
    done = true;
    reader.join();
    // Without a single read the zero in `torn` would prove nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    EXPECT_TRUE(TempFilesIn(dir.Path()).empty());
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u); // the collector runs as another user

    // A folder that is not there: an error, and nothing written anywhere.
    EXPECT_FALSE(CMetricsTextfile::WriteAtomically(dir.File("missing/orvelle.prom"), a, &error));
    // The temporary file is created in the target folder, so a missing folder already fails at
    // that step and the message says so.
    EXPECT_NE(error.find("temporary"), std::string::npos) << error;
}

// gtest builds a new fixture for each test, so the log searched and the folder written to hold
// nothing of another test.
class MetricsWriter : public ::testing::Test {
protected:
    std::string LogText() const { return m_log.Text(); }
    orvtest::LogCapture m_log;
    orvtest::TempDir m_dir;
};

TEST_F(MetricsWriter, FollowsTheRoundsOnItsOwnThread)
{
    const std::string path = m_dir.File("orvelle.prom");
    CMetricsTextfile metrics(MetricsSettings{path});
    ASSERT_TRUE(metrics.Start());
    // A second Start while the thread runs is refused; one object has one writer.
    EXPECT_FALSE(metrics.Start());

    PollRoundReport r1 = Round(true, "温差警报", 0xC5, 1);
    metrics.Submit(r1);
    // Submit hands the round to the thread, and the file follows later, so the test has to wait
    // for the content.
    ASSERT_TRUE(orvtest::WaitFor([&] { return orvtest::ReadAll(path) == CMetricsTextfile::Render(r1, r1.tTime); }));

    // A lost controller keeps the time of the last good round.
    PollRoundReport r2 = Round(false, "正常", 0, 2);
    metrics.Submit(r2);
    // Expected is the time of round 1, 1767225660, although the lost round carries 1767225720
    // itself.
    ASSERT_TRUE(orvtest::WaitFor([&] { return orvtest::ReadAll(path) == CMetricsTextfile::Render(r2, r1.tTime); }));

    // Stop writes the round still waiting, and takes no more after it.
    PollRoundReport r3 = Round(true, "正常", 0, 3);
    metrics.Submit(r3);
    metrics.Stop();
    // No waiting here: when Stop returns, the last round must already be in the file.
    EXPECT_EQ(orvtest::ReadAll(path), CMetricsTextfile::Render(r3, r3.tTime));
    metrics.Submit(Round(true, "正常", 0, 4));
    // The round submitted after Stop must leave the file as it was.
    EXPECT_EQ(orvtest::ReadAll(path), CMetricsTextfile::Render(r3, r3.tTime));
    EXPECT_TRUE(TempFilesIn(m_dir.Path()).empty());
}

TEST_F(MetricsWriter, WritesTheSitesLimitAndLogsOneThatIsNoTemperature)
{
    const std::string path = m_dir.File("orvelle.prom");
    // As the settings reader leaves them for temperaturelimit=31 and =hot.
    for (const char* limit : {"31", "hot"}) {
        const bool good = std::string(limit) == "31";
        // A good limit comes as a number with an empty text; a bad one comes as no number, with
        // the text kept so that the log can quote it.
        CMetricsTextfile metrics(MetricsSettings{path, good ? std::optional<double>(31.0) : std::nullopt,
                                                 good ? "" : limit});
        ASSERT_TRUE(metrics.Start());
        metrics.Submit(Round(true));
        // Stop completes the pending write, so the file can be read at once.
        metrics.Stop();
        const bool hasLimit = Has(orvtest::ReadAll(path), "orvelle_cabinet_temperature_limit_celsius 31.0000");
        EXPECT_EQ(hasLimit, std::string(limit) == "31") << limit;
    }
    // Both rounds of the loop log into the same capture, so this is checked once at the end.
    EXPECT_NE(LogText().find("temperaturelimit=hot is no temperature"), std::string::npos) << LogText();
}

TEST_F(MetricsWriter, AFailingFolderIsLoggedOnceAndTheWriterRecovers)
{
    // Only the path is made here. The folder does not exist yet, so the writer fails until it is
    // created below.
    const std::string folder = m_dir.File("textfiles");
    const std::string path = folder + "/orvelle.prom";
    CMetricsTextfile metrics(MetricsSettings{path});
    ASSERT_TRUE(metrics.Start());
    for (uint64_t i = 1; i <= 3; ++i) {
        metrics.Submit(Round(true, "正常", 0, i));
        // The pause gives the writer time to try and fail on each round; submitted back to back,
        // several rounds might lead to one attempt.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    ASSERT_TRUE(orvtest::WaitFor([&] { return LogText().find("cannot create the temporary file") != std::string::npos; }));
    std::filesystem::create_directories(folder);
    metrics.Submit(Round(true, "正常", 0, 4));
    // Written counts successful writes only: three failed rounds and one good one give 1.
    ASSERT_TRUE(orvtest::WaitFor([&] { return metrics.Written() == 1; }));
    // The log line is waited for separately, as it may come after the count has changed.
    ASSERT_TRUE(orvtest::WaitFor([&] { return LogText().find("written again") != std::string::npos; }));
    const std::string log = LogText();
    // The first and the last match are at the same place, so the message occurs exactly once for
    // three failures.
    EXPECT_EQ(log.find("cannot create"), log.rfind("cannot create")); // once, not once a round
    EXPECT_TRUE(Has(orvtest::ReadAll(path), "orvelle_poll_rounds_total 4"));
}

// Submit and Stop run at the same time on different threads, and neither may hang nor leave a
// damaged file.
TEST_F(MetricsWriter, RoundsMayKeepComingWhileTheServiceStops)
{
    CMetricsTextfile metrics(MetricsSettings{m_dir.File("orvelle.prom")});
    ASSERT_TRUE(metrics.Start());
    std::atomic<bool> done{false};
    std::thread poll([&] {
        // Good and lost rounds take turns, so the files written differ in their samples and not
        // only in numbers.
        for (uint64_t i = 1; !done; ++i)
            metrics.Submit(Round(i % 2 == 0, "正常", 0, i));
    });
    // Stop is called only after a write has happened, so the file exists for the check at the end.
    ASSERT_TRUE(orvtest::WaitFor([&] { return metrics.Written() > 0; }));
    metrics.Stop();
    // Set after Stop has returned, so rounds keep arriving during the stop and for a while after
    // it.
    done = true;
    poll.join();
    EXPECT_EQ(Joined(CheckExposition(orvtest::ReadAll(m_dir.File("orvelle.prom")))), "");
}

// Default settings have no path, which turns the feature off: Start returns false, and a Submit
// without a thread must be harmless, so the caller needs no check of its own.
TEST(MetricsOff, NoFileNoThread)
{
    CMetricsTextfile metrics(MetricsSettings{});
    EXPECT_FALSE(metrics.Enabled());
    EXPECT_FALSE(metrics.Start());
    metrics.Submit(Round(true));
    EXPECT_EQ(metrics.Written(), 0u);
}

} // namespace
