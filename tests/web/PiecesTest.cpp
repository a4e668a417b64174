// The browser view's pieces that need no service: its settings, the room
// state from readings, the last poll of the parameter record, the event text.
#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "tests/support/Files.h"
#include "tests/support/QueryParamSample.h"
#include "tests/support/TempDir.h"
#include "web/Page.h"
#include "web/ParamLogTail.h"
#include "web/Room.h"
#include "web/Streams.h"
#include "web/WebConfig.h"

using namespace orv::web;

namespace {

// Hosts must be numeric: localhost is refused, and an IPv6 address needs brackets, which are gone
// from the returned host. Port 0 is accepted and 65536 is not.
TEST(WebConfigTest, ListenAddresses)
{
    const struct {
        const char* text;
        bool ok;
        const char* host;
        int port;
    } cases[] = {
        {"127.0.0.1:8080", true, "127.0.0.1", 8080}, {"0.0.0.0:0", true, "0.0.0.0", 0},
        {"[::1]:8443", true, "::1", 8443},           {"[::]:80", true, "::", 80},
        {"localhost:8080", false, "", 0},            {"127.0.0.1", false, "", 0},
        {"127.0.0.1:65536", false, "", 0},           {"127.0.0.1:-1", false, "", 0},
        {"[::1]8080", false, "", 0},                 {"[nonsense]:1", false, "", 0},
        {":8080", false, "", 0},                     {"127.0.0.1:80a", false, "", 0},
    };
    for (const auto& c : cases) {
        std::string host;
        int port = -1;
        EXPECT_EQ(ParseListen(c.text, &host, &port), c.ok) << c.text;
        // The outputs are compared only for accepted text; a refused line makes no promise about
        // them here.
        if (c.ok) {
            EXPECT_EQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

// ParseRoomLine answers with an error text, so an empty string is success. The part after the
// comma is a second port, which may be left out.
TEST(WebConfigTest, RoomLines)
{
    RoomTarget room;
    EXPECT_EQ(ParseRoomLine("机房A", "10.0.1.5:5602,5603", &room), "");
    EXPECT_EQ(room.strName, "机房A");
    EXPECT_EQ(room.strHost, "10.0.1.5");
    EXPECT_EQ(room.nPort, 5602);
    EXPECT_EQ(room.nBasePort, 5603);
    // The same room object is used again, so the 0 below shows that the 5603 of the first line was
    // reset and not left behind.
    EXPECT_EQ(ParseRoomLine("B", "10.0.1.6:5602", &room), "");
    EXPECT_EQ(room.nBasePort, 0) << "no picture without a camera port";
    // Unlike a listen address, a room's port may not be 0. A comma must be followed by a valid
    // port, and a host name is refused just as it is for listening.
    for (const char* bad : {"10.0.1.5", "10.0.1.5:", "10.0.1.5:0", "10.0.1.5:99999", "host.example:5602",
                            "10.0.1.5:5602,", "10.0.1.5:5602,x", ":5602"})
        EXPECT_NE(ParseRoomLine("A", bad, &room), "") << bad;
    EXPECT_NE(ParseRoomLine("", "10.0.1.5:5602", &room), "");
    // One character over the limit is enough to be refused.
    EXPECT_NE(ParseRoomLine(std::string(kMaxRoomName + 1, 'x'), "10.0.1.5:5602", &room), "");
}

TEST(WebConfigTest, TheFileGivesOneLocalRoomOrTheRoomsInOrder)
{
    orvtest::TempDir dir;
    WebConfig c;
    ASSERT_EQ(LoadWebConfig(dir.Path(), &c), "") << "no file: the defaults";
    EXPECT_EQ(c.strListenHost, "127.0.0.1");
    EXPECT_EQ(c.nListenPort, 8080);
    EXPECT_EQ(c.nRefreshSeconds, 30);
    // An assertion that stops the test, because the lines below index the vector.
    ASSERT_EQ(c.rooms.size(), 1u);
    EXPECT_EQ(c.rooms[0].strName, "本机");
    EXPECT_EQ(c.rooms[0].strParamLog, dir.Path() + "/data/log/QueryParam.log");

    const std::string ini = dir.Path() + "/conf/config.ini";
    // The file is written in GBK while the names expected below are UTF-8, so the comparison also
    // covers the conversion on loading.
    ASSERT_TRUE(orvtest::WriteAll(ini, platform::Utf8ToGbk("[serverparam]\r\nserverip=10.0.1.5\r\nserverport=5602\r\n"
                                                           "[web]\r\nrefresh=0\r\nparamlog=/var/q.log\r\n"
                                                           "[rooms]\r\n机房B=10.0.1.6:5602\r\n; a comment\r\n"
                                                           "机房A=10.0.1.5:5602,5603\r\n")));
    ASSERT_EQ(LoadWebConfig(dir.Path(), &c), "");
    EXPECT_EQ(c.nRefreshSeconds, 30) << "out of range: the default";
    // The file names 机房B before 机房A, so a loader that sorted the rooms by name would fail here.
    ASSERT_EQ(c.rooms.size(), 2u);
    EXPECT_EQ(c.rooms[0].strName, "机房B");
    EXPECT_EQ(c.rooms[0].strParamLog, "") << "another PC's record is not here";
    // This line's host and port equal serverip and serverport above, which is what ties paramlog
    // to this room and not to the other.
    EXPECT_EQ(c.rooms[1].strName, "机房A");
    EXPECT_EQ(c.rooms[1].strParamLog, "/var/q.log") << "the service of [serverparam] is this PC's";

    // Each text replaces the whole file, so every case is judged alone. The error is compared in
    // full, including section and room or key, so a change of wording in the loader has to be made
    // here too.
    const struct {
        const char* text;
        const char* error;
    } bad[] = {
        {"[rooms]\r\nA=10.0.1.5:5602\r\nA=10.0.1.6:5602\r\n", "[rooms] room A is named twice"},
        {"[rooms]\r\nA=somewhere\r\n", "[rooms] room A: HOST:PORT[,BASEPORT] expected"},
        {"[web]\r\nlisten=everywhere\r\n", "[web] listen=everywhere: HOST:PORT expected"},
        {"[web]\r\ncertificate=c.pem\r\n", "[web] certificate= and key= go together"},
    };
    for (const auto& b : bad) {
        ASSERT_TRUE(orvtest::WriteAll(ini, b.text));
        EXPECT_EQ(LoadWebConfig(dir.Path(), &c), b.error) << b.text;
    }
}

// Builds the snapshot of a query that succeeded; the tests then change single flags to get the
// other states. A value counts as numeric by its first character alone: "24" and "-3" do, while an
// empty value or a word does not.
RoomSnapshot Good(std::vector<std::pair<const char*, std::string>> values, std::string alarm = "正常")
{
    RoomSnapshot s;
    s.bQueried = s.bLastOk = s.bReachable = true;
    s.strAlarm = std::move(alarm);
    for (auto& [key, value] : values) {
        orv::client::Reading r;
        r.szKey = key;
        r.strValue = value;
        r.bNumeric = !value.empty() && (value[0] == '-' || (value[0] >= '0' && value[0] <= '9'));
        s.readings.push_back(r);
    }
    return s;
}

// The alarm text and the abnormal flag are separate causes, and either one is enough for "alarm".
// An empty text counts as no alarm, just like 正常.
TEST(RoomStateTest, AlarmTextsAbnormalReadingsAndFailures)
{
    const struct {
        const char* alarm;
        bool abnormal;
        const char* state;
    } cases[] = {
        {"正常", false, "ok"},
        {"", false, "ok"}, // no record on this PC: the readings alone tell
        {"市电停止电话警报", false, "alarm"},
        {"正常", true, "alarm"},
        {"", true, "alarm"},
    };
    for (const auto& c : cases) {
        RoomSnapshot s = Good({{"mainTemp", "24"}}, c.alarm);
        s.bAbnormal = c.abnormal;
        EXPECT_STREQ(RoomStateName(s), c.state) << c.alarm << " " << c.abnormal;
    }
    // This snapshot still carries an alarm text, so the checks show the order of judgement:
    // unreachable comes before stale, and stale before alarm.
    RoomSnapshot failed = Good({{"mainTemp", "24"}}, "市电停止电话警报");
    failed.bLastOk = false;
    EXPECT_STREQ(RoomStateName(failed), "stale") << "connected, but the query failed: no alarm claimed from old data";
    failed.bReachable = false;
    EXPECT_STREQ(RoomStateName(failed), "unreachable");
    EXPECT_STREQ(RoomStateName(RoomSnapshot()), "stale") << "no query finished yet";
}

TEST(RoomStateTest, TheReadingsBodyMarksAFailedQueryStale)
{
    RoomSnapshot s = Good({{"mainTemp", "24"}});
    s.strTime = "2026-03-01 10:00:00";
    // Expecting position 0 pins the start of the body, so time, alarm and readings must come first
    // and in this order.
    EXPECT_EQ(ReadingsJson(s).find(R"({"time":"2026-03-01 10:00:00","alarm":"正常","readings":[)"), 0u);
    EXPECT_NE(ReadingsJson(s).find(R"("stale":false,"failedAt":"","error":"")"), std::string::npos);
    // The time of the good query stays in strTime while the failure has its own strFailedAt, so a
    // reader can tell how old the readings are.
    s.bLastOk = false;
    s.strFailedAt = "2026-03-01 10:00:30";
    s.strError = "与控制器连接失败";
    EXPECT_NE(ReadingsJson(s).find(R"("stale":true,"failedAt":"2026-03-01 10:00:30","error":"与控制器连接失败")"),
              std::string::npos);
}

TEST(LastPollTest, TheLastLineOfTheRecordGivesTheAlarm)
{
    orvtest::TempDir dir;
    const std::string path = dir.Path() + "/QueryParam.log";
    LastPoll poll;
    EXPECT_FALSE(ReadLastPoll(path, &poll)) << "no file";
    const orv::QueryParamResult calm = orvtest::SampleResult();
    // The two results differ only in the alarm code, and their lines also in time, so a reader
    // that took the first line would fail both checks below.
    orv::QueryParamResult cut = calm;
    cut.nAlarmCode = 0xC9; // "市电停止电话警报"
    const std::string first = orvtest::SampleQueryParamLine(calm, "2026-03-01 10:00:00");
    const std::string last = orvtest::SampleQueryParamLine(cut, "2026-03-01 10:01:00");
    ASSERT_TRUE(orvtest::WriteAll(path, first + last));
    ASSERT_TRUE(ReadLastPoll(path, &poll));
    EXPECT_EQ(poll.strTime, "2026-03-01 10:01:00");
    EXPECT_EQ(poll.strAlarm, "市电停止电话警报");

    // A long history: only its tail is read, and it still ends in a poll line.
    std::string many;
    for (int i = 0; i < 200; ++i)
        many += first;
    // The last two characters are cut off, so the file stops short of the line's full text, and
    // the poll must still be read.
    ASSERT_TRUE(orvtest::WriteAll(path, many + last.substr(0, last.size() - 2)));
    ASSERT_TRUE(ReadLastPoll(path, &poll));
    EXPECT_EQ(poll.strAlarm, "市电停止电话警报");

    // In the second case a good line comes before the fragment, and the call still fails: it does
    // not fall back to an older poll. The third is 10000 characters without a line break, so there
    // is no line start to find.
    for (const std::string& bad : {std::string("garbage\r\n"), first + "half a li",
                                   std::string(10000, 'x')})
    {
        ASSERT_TRUE(orvtest::WriteAll(path, bad));
        EXPECT_FALSE(ReadLastPoll(path, &poll)) << bad.substr(0, 40);
    }
}

// In an event stream each line of the payload needs its own data: prefix, and the receiver joins
// them with line breaks again. An empty line ends the event, so a bare line break inside the JSON
// would break it up.
TEST(EventTextTest, EveryLineOfTheJsonIsADataLine)
{
    EXPECT_EQ(ReadingsEvent("{\"a\":[\n  1,\n  2\n]}"), "event: readings\ndata: {\"a\":[\ndata:   1,\ndata:   2\ndata: ]}\n\n");
    EXPECT_EQ(ReadingsEvent("{}"), "event: readings\ndata: {}\n\n");
}

TEST(PageTest, TheRoomNamesAreWrittenInAndCannotEndTheirElement)
{
    const std::string page = PageWithRooms({"机房A", "x</script><script>alert(1)//", "q\"uote"});
    const size_t at = page.find("id=\"room-names\">");
    ASSERT_NE(at, std::string::npos);
    // The first closing tag after the list. If a name could end the element, this would stop
    // inside the second name and the comparison would fail.
    const size_t end = page.find("</script>", at);
    EXPECT_EQ(page.substr(at, end - at),
              "id=\"room-names\">[\"机房A\",\"x\\u003c/script>\\u003cscript>alert(1)//\",\"q\\\"uote\"]");
    EXPECT_EQ(page.find("id=\"room-names\">", at + 1), std::string::npos) << "one list";
    EXPECT_EQ(page.find("<script>alert"), std::string::npos);
}

} // namespace
