// The site's alert rules (packaging/prometheus/orvelle-rules.yml) under
// `promtool test rules`, on series made from the real service's textfiles:
// seven rooms, each through its own trouble, and which alerts fire when,
// with the summaries the people on duty read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RoomTextfiles.h"
#include "tests/support/Files.h"
#include "tests/support/Promtool.h"
#include "tests/support/TempDir.h"

namespace {

using monitoringtest::Textfiles;
using orvtest::Segment;

const std::string kRules = std::string(ORV_SOURCE_DIR) + "/packaging/prometheus/orvelle-rules.yml";

struct Room {
    std::string letter;               // pc-<letter>:9100, 机房<letter>
    std::vector<Segment> history;     // 40 minutes

    std::string Labels() const
    {
        return "instance=\"pc-" + letter + ":9100\",job=\"orvelle-rooms\",room=\"机房" + letter + "\"";
    }
    // An expected alert of this room: its labels (severity and more) and summary.
    std::string Alert(const std::string& labels, const std::string& summary) const
    {
        return "          - exp_labels: {instance: \"pc-" + letter + ":9100\", job: orvelle-rooms, room: 机房" + letter +
               ", " + labels + "}\n            exp_annotations:\n              summary: \"" + summary + "\"\n";
    }
};

std::vector<Room> Rooms()
{
    const auto& t = Textfiles();
    return {
        {"A", {{&t.normal, 40, Segment::Live}}},
        {"B", {{&t.normal, 5, Segment::Live}, {&t.alarm, 10, Segment::Live}, {&t.normal, 25, Segment::Live}}},
        {"C", {{&t.normal, 5, Segment::Live}, {&t.hot, 15, Segment::Live}, {&t.normal, 20, Segment::Live}}},
        {"D", {{&t.normal, 5, Segment::Live}, {&t.watchdog, 35, Segment::Live}}},
        {"E", {{&t.normal, 5, Segment::Live}, {&t.lost, 35, Segment::Frozen}}},
        // The service stops after its first round; its file stays.
        {"F", {{&t.slow, 5, Segment::Live}, {&t.slow, 35, Segment::Frozen}}},
        {"G", {{&t.normal, 5, Segment::Live}, {nullptr, 35, Segment::Unreachable}}},
    };
}

// Go's humanizeDuration for a minute up to an hour.
std::string Minutes(long long seconds)
{
    return std::to_string(seconds / 60) + "m " + std::to_string(seconds % 60) + "s";
}

// One alert_rule_test entry: the alerts firing at minute `at` (none: "").
std::string Expect(int at, const char* alert, const std::string& alerts)
{
    return "      - eval_time: " + std::to_string(at) + "m\n        alertname: " + alert + "\n        exp_alerts:" +
           (alerts.empty() ? " []\n" : "\n" + alerts);
}

std::string Expectations(const std::vector<Room>& r)
{
    const auto& t = Textfiles();
    const std::string crit = "severity: critical";
    const std::string warn = "severity: warning";
    std::string e;
    e += Expect(10, "OrvelleAlarm",
                r[1].Alert(crit + ", text: " + monitoringtest::kDoorAlarmText,
                           std::string("机房B 报警：") + monitoringtest::kDoorAlarmText));
    e += Expect(20, "OrvelleAlarm", "");
    // Ten minutes above the limit, not fewer; gone once it is below again.
    e += Expect(13, "OrvelleTemperatureHigh", "");
    e += Expect(17, "OrvelleTemperatureHigh",
                r[2].Alert(crit, "机房C 机箱温度 41 ℃，超过限值 " + std::to_string(monitoringtest::kTemperatureLimit) +
                                     " ℃ 已 10 分钟"));
    e += Expect(25, "OrvelleTemperatureHigh", "");
    e += Expect(3, "OrvelleWatchdogRising", "");
    e += Expect(10, "OrvelleWatchdogRising", r[3].Alert(warn, "机房D 的控制器看门狗动作：一小时内计数变化 1 次"));
    e += Expect(4, "OrvelleControllerLost", "");
    e += Expect(10, "OrvelleControllerLost", r[4].Alert(crit, "机房E 的环境控制器不应答，温湿度和报警都读不到"));
    // Three poll intervals: E polls without pause (one minute is its least), F every five minutes.
    const std::string stale = " 没有读到控制器（服务停止或轮询停滞）";
    e += Expect(6, "OrvellePollStale", "");
    e += Expect(10, "OrvellePollStale", r[4].Alert(warn, "机房E 已有 " + Minutes(300 + t.lost.ageSeconds) + stale));
    e += Expect(21, "OrvellePollStale",
                r[4].Alert(warn, "机房E 已有 " + Minutes(960 + t.lost.ageSeconds) + stale) +
                    r[5].Alert(warn, "机房F 已有 " + Minutes(960 + t.slow.ageSeconds) + stale));
    e += Expect(8, "OrvelleRoomUnreachable", "");
    e += Expect(12, "OrvelleRoomUnreachable", r[6].Alert(crit, "机房G 的监控电脑不应答，机房状态未知"));
    return e;
}

TEST(AlertRules, PromtoolAcceptsTheFile)
{
    if (orvtest::FindPromtool().empty())
        GTEST_SKIP() << "promtool is not installed (scripts/deps installs prometheus)";
    std::string out;
    EXPECT_EQ(orvtest::RunPromtool({"check", "rules", kRules}, &out), 0) << out;
    EXPECT_NE(out.find("SUCCESS: 6 rules found"), std::string::npos) << out;
}

TEST(AlertRules, FireForTheRoomsInTroubleOnTheServicesOwnTextfiles)
{
    if (orvtest::FindPromtool().empty())
        GTEST_SKIP() << "promtool is not installed (scripts/deps installs prometheus)";
    ASSERT_EQ(Textfiles().error, "");
    const std::vector<Room> rooms = Rooms();
    std::string series;
    for (const Room& room : rooms)
        series += orvtest::InputSeries(room.history, room.Labels());
    const std::string test = "rule_files:\n  - " + kRules +
                             "\nevaluation_interval: 1m\ntests:\n  - interval: 1m\n    input_series:\n" + series +
                             "    alert_rule_test:\n" + Expectations(rooms);
    orvtest::TempDir dir;
    ASSERT_TRUE(orvtest::WriteAll(dir.File("rooms-test.yml"), test));
    std::string out;
    EXPECT_EQ(orvtest::RunPromtool({"test", "rules", dir.File("rooms-test.yml")}, &out), 0) << out << "\n" << test;
}

// The test above can fail: a rule that misses its room is caught.
TEST(AlertRules, AnAlertThatDoesNotFireFailsTheTest)
{
    if (orvtest::FindPromtool().empty())
        GTEST_SKIP() << "promtool is not installed (scripts/deps installs prometheus)";
    ASSERT_EQ(Textfiles().error, "");
    const Room quiet{"A", {{&Textfiles().normal, 20, Segment::Live}}};
    const std::string test = "rule_files:\n  - " + kRules +
                             "\nevaluation_interval: 1m\ntests:\n  - interval: 1m\n    input_series:\n" +
                             orvtest::InputSeries(quiet.history, quiet.Labels()) + "    alert_rule_test:\n" +
                             Expect(10, "OrvelleAlarm", quiet.Alert("severity: critical, text: x", "x"));
    orvtest::TempDir dir;
    ASSERT_TRUE(orvtest::WriteAll(dir.File("quiet-test.yml"), test));
    std::string out;
    EXPECT_EQ(orvtest::RunPromtool({"test", "rules", dir.File("quiet-test.yml")}, &out), 1) << out;
}

} // namespace
