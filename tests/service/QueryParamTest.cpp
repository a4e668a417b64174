// The poll: readings decoded into one parameter line, the line appended to
// "QueryParam.log", and the daily retention pass.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/LocalTime.h"
#include "platform/CodePage.h"
#include "tests/support/LogFiles.h"
#include "tests/support/QueryParamSample.h"
#include "tests/support/ServiceFixture.h"

namespace {

using orvtest::ReadAll;
using orvtest::WriteAll;

using orvtest::LocalTime;

// The sample readings with main 24, humidity 55 and call status 1, and the fields a case is about.
orv::QueryParamResult Readings(int refrigerant, int aux, int auxSixteenths, int outdoor, int mains, int door,
                               int damper, int alarm)
{
    // Fields not set below keep the sample's values, among them the watchdog count that appears as
    // 3 in each expected line.
    orv::QueryParamResult r = orvtest::SampleResult();
    r.nChassisTemp = 24;
    r.nChassisHumidity = 55;
    r.nCallStatus = 1;
    r.nRefrigerantSixteenths = 9; // read, never recorded
    r.nRefrigerantTemp = refrigerant;
    r.nAuxTemp = aux;
    r.nAuxSixteenths = auxSixteenths;
    r.nOutdoorTemp = outdoor;
    r.nMainsStatus = mains;
    r.nDoorStatus = door;
    r.nDamperStatus = damper;
    r.nAlarmCode = alarm;
    return r;
}

TEST(QueryParamLine, ReadingsBecomeTheRecordedLine)
{
    // The rows sit on the edges of the decoding: 99 is still a temperature and 100 is unknown, for
    // both the refrigerant and the outdoor value. The auxiliary value is the signed degrees plus
    // the sixteenths, so -3 and 4 give -3 + 0.25 = -2.7500.
    const struct {
        orv::QueryParamResult r;
        const char* expected; // UTF-8; the file holds GBK
    } cases[] = {
        {Readings(100, 24, 8, 99, 0x10, 0x00, 0x00, 0),
         "2013-01-15 08:30:05 参数查询结果:冷媒温度:未知,辅温度传感器温度:24.5000,机箱温度:24,机箱湿度:55,"
         "狗计数:3,通话状态控制器:1,室外机温度:99,停电状态:有电,柜门状态:关闭,风门状态:关闭,当前警告:正常\n"},
        {Readings(-5, -3, 4, 100, 0x00, 0x20, 0x40, 201),
         "2013-01-15 08:30:05 参数查询结果:冷媒温度:-5,辅温度传感器温度:-2.7500,机箱温度:24,机箱湿度:55,"
         "狗计数:3,通话状态控制器:1,室外机温度:未知,停电状态:停电,柜门状态:开启,风门状态:开启,"
         "当前警告:市电停止电话警报\n"},
        // Only the named bit counts; the other bits of a status byte do not.
        {Readings(-128, 0, 0, 255, 0xEF, 0xDF, 0xBF, 0x84),
         "2013-01-15 08:30:05 参数查询结果:冷媒温度:-128,辅温度传感器温度:0.0000,机箱温度:24,机箱湿度:55,"
         "狗计数:3,通话状态控制器:1,室外机温度:未知,停电状态:停电,柜门状态:关闭,风门状态:关闭,"
         "当前警告:空调温度已最低,温度向上失控警报温度\n"},
        // Between -1 and 0 the sign stays, though the whole degrees read 0.
        {Readings(0, -1, 12, 30, 0x10, 0x00, 0x00, 0),
         "2013-01-15 08:30:05 参数查询结果:冷媒温度:0,辅温度传感器温度:-0.2500,机箱温度:24,机箱湿度:55,"
         "狗计数:3,通话状态控制器:1,室外机温度:30,停电状态:有电,柜门状态:关闭,风门状态:关闭,当前警告:正常\n"},
        {Readings(99, 127, 15, 0, 0x10, 0x20, 0x40, 0xCA),
         "2013-01-15 08:30:05 参数查询结果:冷媒温度:99,辅温度传感器温度:127.9375,机箱温度:24,机箱湿度:55,"
         "狗计数:3,通话状态控制器:1,室外机温度:0,停电状态:有电,柜门状态:开启,风门状态:开启,"
         "当前警告:空调注册失败警告\n"},
    };
    orvtest::TempDir dir;
    orv::CWatchService svc(dir.Path());
    const std::time_t when = LocalTime(2013, 1, 15, 8, 30, 5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(svc.BuildQueryParamLine(orv::MakeRoundReport(&c.r, when)), platform::Utf8ToGbk(c.expected));
    }
}

TEST(QueryParamLine, AlarmTexts)
{
    // 128, 133 and 203 lie just outside the two ranges of known codes and read as normal, like 0.
    // The remaining codes 132 (0x84) and 202 (0xCA) appear in the line test above.
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {129, "温度超限电源自动保护警报"}, {130, "温度超限特级警报"}, {131, "温度超限紧急警报"},
        {197, "温差警报"},                 {198, "制冷力不足警报"},   {199, "传感器故障警报"},
        {200, "柜门已打开电话警报"},       {201, "市电停止电话警报"}, {0, "正常"},
        {128, "正常"},                     {133, "正常"},             {203, "正常"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(orv::CWatchService::GetAlarmText(c.code), platform::Utf8ToGbk(c.text));
    }
}

class QueryPoll : public orvtest::ServiceOnSim {
protected:
    std::string ParamLog() const { return dir.File("data/log/QueryParam.log"); }
};

TEST_F(QueryPoll, RoundReadsThirteenValuesAndAppendsTheirLine)
{
    // Signed readings as the controller stores them.
    port.Sim().SetRegister(0x3C, 0xFB); // refrigerant -5
    // The byte is a two's complement number: 0xFD is 253, and 253 - 256 = -3.
    port.Sim().SetRegister(0x7A, 0xFD); // auxiliary -3
    port.Sim().SetRegister(0x7B, 4);
    port.Sim().SetRegister(0x68, 0x80); // chassis -128
    port.Sim().SetRegister(0x78, 200);  // humidity is unsigned
    port.Sim().SetRegister(0x3B, 0xF0); // outdoor is unsigned
    port.Sim().SetRegister(0x22, 0xC8);
    port.Sim().SetRegister(0x25, 0x20);
    // The damper bit is set through the simulator's status command, unlike the register values
    // above.
    port.Sim().Command("status 0x40");

    orv::QueryParamResult r;
    // This direct read supplies the readings from which the expected lines are built further down.
    ASSERT_TRUE(svc->ReadQueryParams(&r));
    EXPECT_EQ(r.nRefrigerantTemp, -5);
    EXPECT_EQ(r.nAuxTemp, -3);
    EXPECT_EQ(r.nAuxSixteenths, 4);
    EXPECT_EQ(r.nChassisTemp, -128);
    EXPECT_EQ(r.nChassisHumidity, 200);
    // 0xF0 stays 240; read as signed it would be -16.
    EXPECT_EQ(r.nOutdoorTemp, 0xF0);
    EXPECT_EQ(r.nAlarmCode, 0xC8);
    EXPECT_EQ(r.nDoorStatus, 0x20);
    EXPECT_EQ(r.nDamperStatus, 0x40);

    const std::time_t first = LocalTime(2013, 5, 20, 9, 0, 0);
    const std::time_t second = LocalTime(2013, 5, 20, 9, 1, 0);
    // A fixed clock for each round makes the time in its line predictable.
    svc->SetClock([&] { return first; });
    // The direct read above has already made requests, so only the difference belongs to the
    // round.
    const uint64_t before = port.Sim().GetStats().requests;
    ASSERT_TRUE(svc->QueryParamRound());
    EXPECT_EQ(port.Sim().GetStats().requests - before, 13u);
    svc->SetClock([&] { return second; });
    ASSERT_TRUE(svc->QueryParamRound());

    // Text mode: each line ends with CR LF.
    std::string expected = svc->BuildQueryParamLine(orv::MakeRoundReport(&r, first)) +
                           svc->BuildQueryParamLine(orv::MakeRoundReport(&r, second));
    // After the insert at p the line feed stands at p + 1, so the search goes on at p + 2. A
    // smaller step would find the same line feed again and never finish.
    for (size_t p = 0; (p = expected.find('\n', p)) != std::string::npos; p += 2)
        expected.insert(p, 1, '\r');
    EXPECT_EQ(ReadAll(ParamLog()), expected);
}

TEST_F(QueryPoll, FailedRoundWritesNothingAndTheNextRoundRecovers)
{
    // A count of 1 spoils a single exchange, which is enough to drop the whole round; the later
    // rounds are answered normally.
    port.Sim().InjectFault(ctlsim::Fault::BadChecksum, 1);
    EXPECT_FALSE(svc->QueryParamRound());
    EXPECT_FALSE(std::filesystem::exists(ParamLog()));

    // A file that cannot be opened loses the line, nothing more.
    std::filesystem::create_directories(ParamLog());
    // A folder now stands at the log's path, so the readings succeed but opening the file fails,
    // and the round reports false.
    EXPECT_FALSE(svc->QueryParamRound());
    // Removes the empty folder, so the next round can create the file.
    std::filesystem::remove(ParamLog());
    EXPECT_TRUE(svc->QueryParamRound());
    EXPECT_NE(ReadAll(ParamLog()).find("\r\n"), std::string::npos);
}

TEST_F(QueryPoll, ThreadPollsAtOnceAndEndsAtStopDuringItsWait)
{
    // One minute between polls, far longer than the 10 s allowed for the stop below.
    svc->ApplyRecordSettings(orv::RecordSettings{}, orv::PollSettings{1});
    std::thread poll([this] { orv::CWatchService::QueryParamThread(svc); });
    // The result is not asserted here. A fatal failure would leave the test with a joinable
    // thread, and destroying that calls std::terminate; the check after it only records the
    // failure, so the stop and join still run.
    orvtest::WaitFor([&] { return ReadAll(ParamLog()).find("\r\n") != std::string::npos; }, 10000);
    EXPECT_NE(ReadAll(ParamLog()).find("\r\n"), std::string::npos);

    // The thread now waits a minute; a stop must end it well before that.
    const auto stopAt = std::chrono::steady_clock::now();
    svc->Stop();
    poll.join();
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::seconds(10));
    // Without a service the thread function returns -1 at once.
    EXPECT_EQ(orv::CWatchService::QueryParamThread(nullptr), -1);
}

TEST_F(QueryPoll, StopDuringARoundIsLoggedAsAStopNotAsAFailedExchange)
{
    // Stopping before the round makes the result certain: the round has to notice the stop by
    // itself and send nothing to the controller.
    svc->Stop();
    const uint64_t before = port.Sim().GetStats().requests;
    EXPECT_FALSE(svc->QueryParamRound());
    EXPECT_EQ(port.Sim().GetStats().requests, before);
    // A marker written after the round. Once it is in the file, a missing "WriteAndReadFile
    // Failed." is not just a record still on its way.
    orv::Log().WriteLogStr("end of the dropped round", orv::LOG_ERROR, __FILE__, __LINE__);
    ASSERT_TRUE(orvtest::WaitForLogText(LogFolder(), "end of the dropped round"));
    const std::string log = orvtest::LogText(LogFolder());
    EXPECT_EQ(log.find("WriteAndReadFile Failed."), std::string::npos);
    const size_t at = log.find("QueryParam round dropped: the service is stopping.");
    ASSERT_NE(at, std::string::npos);
    // If the record is on the first line, rfind gives npos, and npos + 1 wraps to 0, the start of
    // the text.
    const size_t lineStart = log.rfind('\n', at) + 1;
    // The level stands before the message on its line, so only that part is searched.
    EXPECT_NE(log.substr(lineStart, at - lineStart).find("INFO"), std::string::npos);
}

// Needs no simulator: the retention pass works on the log files and the clock alone.
class QueryRetention : public ::testing::Test {
protected:
    std::string ParamLog() const { return dir.File("data/log/QueryParam.log"); }
    std::string CopyLog() const { return dir.File("data/log/QueryParam1.log"); }
    // Builds lines as the log holds them, GBK text ended by CR LF, so results can be compared byte
    // for byte.
    static std::string Lines(const std::vector<std::string>& dates)
    {
        std::string text;
        for (const std::string& d : dates)
            text += d + platform::Utf8ToGbk(" 08:00:00 参数查询结果:冷媒温度:18") + "\r\n";
        return text;
    }

    orvtest::TempDir dir;
    // Declared after dir because it is built from the folder's path; it is also destroyed first,
    // while the folder still exists.
    orv::CWatchService svc{dir.Path()};
};

TEST_F(QueryRetention, CutoffIsOneMonthBackWithTheDayKept)
{
    // Only the month moves, and January goes back to December of the year before. "2013-02-31" is
    // no real date, but as text it sorts after every day of February and before March.
    const struct {
        int y, m, d;
        const char* cutoff;
    } cases[] = {
        {2013, 1, 15, "2012-12-15"},
        {2013, 3, 31, "2013-02-31"},
        {2013, 5, 20, "2013-04-20"},
        {2013, 12, 1, "2013-11-01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cutoff);
        // Each row is a different day. On the same day a second pass would do nothing and the
        // cutoff would stay as it was.
        const std::time_t t = LocalTime(c.y, c.m, c.d);
        svc.SetClock([t] { return t; });
        svc.UpdateQueryParamLogFile();
        EXPECT_EQ(svc.QueryLogCutoff(), c.cutoff);
    }
}

TEST_F(QueryRetention, PassRemovesExactlyTheLinesBeforeTheCutoff)
{
    // The clock stands at 2013-01-15, so the cutoff is 2012-12-15: a line of the 14th goes and one
    // of the 15th stays. The result is 0 only for the file whose lines are all old.
    const struct {
        const char* what;
        std::vector<std::string> before;
        std::vector<std::string> after;
        int result;
    } cases[] = {
        {"old lines go", {"2012-12-10", "2012-12-14", "2012-12-15", "2013-01-15"}, {"2012-12-15", "2013-01-15"}, 1},
        {"nothing old", {"2012-12-15", "2013-01-01"}, {"2012-12-15", "2013-01-01"}, 1},
        // Every line old: the file is left alone and the pass says so.
        {"all old", {"2012-11-30", "2012-12-14"}, {"2012-11-30", "2012-12-14"}, 0},
        {"empty file", {}, {}, 1},
        // A later line older than the cutoff stays: the file is in time order.
        {"stops at the first kept line", {"2012-12-01", "2012-12-20", "2012-12-02"}, {"2012-12-20", "2012-12-02"},
         1},
    };
    const std::time_t now = LocalTime(2013, 1, 15);
    svc.SetClock([now] { return now; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteAll(ParamLog(), Lines(c.before));
        // All rows share one date, so without forgetting the cutoff only the first row would
        // really run the pass.
        svc.ForgetQueryLogCutoff();
        EXPECT_EQ(svc.UpdateQueryParamLogFile(), c.result);
        EXPECT_EQ(ReadAll(ParamLog()), Lines(c.after));
        // The pass works through a second file, which must be gone afterwards whatever the result.
        EXPECT_FALSE(std::filesystem::exists(CopyLog()));
    }
}

TEST_F(QueryRetention, RunsOncePerDay)
{
    std::time_t now = LocalTime(2013, 1, 15, 0, 5);
    // Captured by reference, so assigning to now moves the service's clock forward.
    svc.SetClock([&now] { return now; });
    WriteAll(ParamLog(), Lines({"2012-12-01", "2013-01-15"}));
    EXPECT_EQ(svc.UpdateQueryParamLogFile(), 1);
    EXPECT_EQ(ReadAll(ParamLog()), Lines({"2013-01-15"}));

    // Later the same day the pass does nothing, even with old lines.
    const std::string planted = Lines({"2012-12-02", "2013-01-15"});
    WriteAll(ParamLog(), planted);
    now = LocalTime(2013, 1, 15, 23, 50);
    // A skipped pass also returns 1, so only the unchanged file shows that nothing was done.
    EXPECT_EQ(svc.UpdateQueryParamLogFile(), 1);
    EXPECT_EQ(ReadAll(ParamLog()), planted);

    // The next day it runs again.
    now = LocalTime(2013, 1, 16, 0, 1);
    EXPECT_EQ(svc.UpdateQueryParamLogFile(), 1);
    // The cutoff is now 2012-12-16, so the planted line of 2012-12-02 goes.
    EXPECT_EQ(ReadAll(ParamLog()), Lines({"2013-01-15"}));
}

TEST_F(QueryRetention, LeftoverCopyOfAnEarlierPassDoesNotLeakIn)
{
    const std::time_t now = LocalTime(2013, 1, 15);
    svc.SetClock([now] { return now; });
    // Stands for a pass that ended before it could remove its copy.
    WriteAll(CopyLog(), "stale line of an interrupted pass\r\n");
    WriteAll(ParamLog(), Lines({"2012-12-01", "2013-01-10"}));
    EXPECT_EQ(svc.UpdateQueryParamLogFile(), 1);
    // The old line of 2012-12-01 makes the pass rewrite the log. It has to begin with an empty
    // copy, or the stale line would end up in the result.
    EXPECT_EQ(ReadAll(ParamLog()), Lines({"2013-01-10"}));
}

} // namespace
