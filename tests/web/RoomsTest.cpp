// Several rooms: orvweb in front of three real services, one of which loses
// its controller and one of which is stopped; and orvweb's own stop.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>

#include "HttpClient.h"
#include "TestSupport.h"
#include "WebRig.h"
#include "platform/CodePage.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

using namespace webtest;

namespace {

// One room's object of /api/rooms, by its name.
std::string RoomObject(const std::string& rooms, const std::string& name)
{
    // The closing quote is part of the search, so a name that is only the beginning of another
    // does not match it.
    const size_t at = rooms.find("{\"name\":\"" + name + "\"");
    if (at == std::string::npos)
        return std::string();
    // The object runs up to the line that starts the next room; the last room takes the rest of
    // the text.
    const size_t next = rooms.find("\n{\"name\":", at + 1);
    return rooms.substr(at, next == std::string::npos ? std::string::npos : next - at);
}

std::string Field(const std::string& object, const std::string& key)
{
    std::smatch m;
    const std::regex re("\"" + key + "\":\"([^\"]*)\"");
    return std::regex_search(object, m, re) ? m[1].str() : std::string("<none>");
}

TEST(RoomsTest, TheOverviewTellsEachRoomsStateWithinItsRefresh)
{
    if (!WebProgram::Available())
        GTEST_SKIP() << "orvweb, Service or ctlsim not built";
    orvtest::TempDir dir;
    clienttest::ServiceProcessRig a, b, c;
    // Each service gets a directory of its own, which has to exist before its Start.
    for (const char* name : {"a", "b", "c"})
        std::filesystem::create_directories(dir.File(name));
    ASSERT_TRUE(a.Start(dir.File("a")));
    ASSERT_TRUE(b.Start(dir.File("b")));
    ASSERT_TRUE(c.Start(dir.File("c")));
    auto line = [](const char* name, const clienttest::ServiceProcessRig& rig) {
        return platform::Utf8ToGbk(name) + "=127.0.0.1:" + std::to_string(rig.Port()) + "\r\n";
    };
    WebProgram web;
    // 机房D points to the same service as 机房A but is not signed in to. Its state below therefore
    // comes from the session and not from a service that is down.
    ASSERT_TRUE(web.Start(dir.Path(), "[web]\r\nrefresh=1\r\n[rooms]\r\n" + line("机房A", a) + line("机房B", b) +
                                          line("机房C", c) + line("机房D", a)));

    std::string session;
    for (const char* room : {"机房A", "机房B", "机房C"}) {
        // Passing the previous id on lets one session collect all three rooms. Each sign-in
        // returns the id to use next, so only the last one is kept.
        session = SignIn(web.Port(), room, "127.0.0.1", session);
        ASSERT_FALSE(session.empty()) << room;
    }
    HttpOptions with;
    with.cookie = session;
    const HttpReply first = Http(web.Port(), "GET", "/api/rooms", "", with);
    ASSERT_EQ(first.status, 200);
    for (const char* room : {"机房A", "机房B", "机房C"})
        EXPECT_EQ(Field(RoomObject(first.body, room), "state"), "ok") << first.body;
    const std::string signedOut = RoomObject(first.body, "机房D");
    EXPECT_EQ(Field(signedOut, "state"), "signed-out");
    EXPECT_NE(signedOut.find("\"readings\":[]"), std::string::npos) << "nothing of a room not signed in to";
    EXPECT_LT(first.body.find("机房A"), first.body.find("机房B")) << "in the order of the section";
    // Taken before the faults, as the mark that both A's and B's later times are measured against.
    const std::string lastGoodB = Field(RoomObject(first.body, "机房B"), "time");

    // Two different failures: B's service keeps running but its controller falls silent, which
    // gives "stale", while C's service itself is gone, which gives "unreachable".
    b.Sim("fault silent 100000");
    EXPECT_EQ(c.Stop(), 0);
    std::string rooms;
    // Each room shows what happened within its refresh and its own query time.
    const bool settled = orvtest::WaitFor(
        [&] {
            // Stored outside the lambda, so the checks after the wait read the very answer that
            // ended it, and a timeout can print the last one seen.
            rooms = Http(web.Port(), "GET", "/api/rooms", "", with).body;
            return Field(RoomObject(rooms, "机房B"), "state") == "stale" &&
                   Field(RoomObject(rooms, "机房C"), "state") == "unreachable";
        },
        20000, 200);
    EXPECT_TRUE(settled) << rooms;
    const std::string roomA = RoomObject(rooms, "机房A");
    const std::string roomB = RoomObject(rooms, "机房B");
    const std::string roomC = RoomObject(rooms, "机房C");
    EXPECT_EQ(Field(roomA, "state"), "ok");
    // The times are compared as text, which follows their order as long as they run from year down
    // to second in fixed widths.
    EXPECT_GT(Field(roomA, "time"), lastGoodB) << "room A went on being queried";
    EXPECT_EQ(Field(roomB, "time"), lastGoodB) << "B's last good query";
    EXPECT_NE(Field(roomB, "error"), "");
    EXPECT_NE(Field(roomB, "failedAt"), "");
    EXPECT_EQ(Field(roomC, "error"), "与服务器连接失败!");
    // An empty list is written as "[]", as for 机房D above, so a line break after the bracket means
    // at least one reading.
    EXPECT_NE(roomC.find("\"readings\":[\n"), std::string::npos) << "the last good readings stay, marked by the state";

    // A room's own readings path tells the same.
    const HttpReply readingsC = Http(web.Port(), "GET", "/api/readings?room=%E6%9C%BA%E6%88%BFC", "", with);
    EXPECT_EQ(readingsC.status, 200);
    EXPECT_NE(readingsC.body.find("\"stale\":true"), std::string::npos) << readingsC.body;
    // The escapes are 机房 in UTF-8. A configured room that this session has not signed in to gives
    // 401, while a name that is not configured gives 404.
    EXPECT_EQ(Http(web.Port(), "GET", "/api/readings?room=%E6%9C%BA%E6%88%BFD", "", with).status, 401);
    EXPECT_EQ(Http(web.Port(), "GET", "/api/readings?room=nowhere", "", with).status, 404);

    // A main temperature more than 5 degrees over the set-point (25) is an alarm of the room.
    EXPECT_EQ(a.Sim("set 68 33"), "ok");
    // The new value shows only after another query, so the state is polled for up to ten seconds
    // instead of being read once.
    EXPECT_TRUE(orvtest::WaitFor(
        [&] {
            rooms = Http(web.Port(), "GET", "/api/rooms", "", with).body;
            return Field(RoomObject(rooms, "机房A"), "state") == "alarm";
        },
        10000, 200))
        << RoomObject(rooms, "机房A");
    // Service c was already stopped above as part of the test.
    a.Stop();
    b.Stop();
}

TEST(RoomsTest, ASignalEndsItWithinTwoSecondsWhileStreamsAreOpen)
{
    if (!WebProgram::Available())
        GTEST_SKIP() << "orvweb, Service or ctlsim not built";
    SignedInRoom room;
    ASSERT_TRUE(room.Start(Feed::None));
    WebProgram& web = room.web;
    const std::string& session = room.session;
    HttpStream events(web.Port(), "/api/events", session);
    HttpStream picture(web.Port(), "/video.mjpeg", session);
    // Waiting for the first event proves that the stream is being served before the stop. Without
    // it the program might end before it had taken up the request.
    ASSERT_TRUE(events.ReadUntil("event: readings", 5000));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(web.Stop(2000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // Data still queued on the socket is read first; the close shows only after it.
    EXPECT_TRUE(events.WaitClosed(1000));
    room.service.Stop();
}

} // namespace
