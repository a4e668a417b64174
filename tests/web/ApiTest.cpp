// The HTTP API and its sessions, through a real HTTP client against orvweb
// in front of a real Service on ctlsim.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "HttpClient.h"
#include "TestSupport.h"
#include "WebRig.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

using namespace webtest;

namespace {

// Checks orvweb from the outside: HTTP requests go in over loopback, and status, headers, body and
// event stream are compared with fixed texts or with what orvctl prints. One temporary folder, one
// service rig and one orvweb are started for the whole suite and shared through static members, so
// a setting changed or a login failed in one test is still in effect in the next. Tests that need
// a session therefore sign in from a loopback address of their own, because a failed login slows
// down its address. SetUp keeps a test from touching the shared programs unless both have started.
class ApiTest : public ::testing::Test {
protected:
    // Runs once before the first test. It returns early when a program is missing, which leaves
    // the three pointers null and s_ready false; the teardown and SetUp both cope with that state.
    static void SetUpTestSuite()
    {
        if (!WebProgram::Available()) {
            s_why = "orvweb, Service or ctlsim missing when the suite set up";
            return;
        }
        s_dir = new orvtest::TempDir();
        s_rig = new clienttest::ServiceProcessRig();
        s_web = new WebProgram();
        // The reason of a failed start is kept for every test to tell.
        ::testing::AssertionResult started = s_rig->Start(s_dir->Path());
        // The rig has to be up first, because orvweb's configuration is built from it. When the
        // rig fails, orvweb is not started and the rig's own message stays in started.
        if (started)
            started = s_web->Start(s_dir->Path(), OneRoomConfig(*s_rig, 0, 1));
        s_ready = static_cast<bool>(started);
        s_why = started.message();
    }
    // Also runs after an early return or a failed start, so only the call through s_rig needs a
    // null check; deleting null does nothing. orvweb goes before the service it talks to, and the
    // folder goes last, since both programs were started on it.
    static void TearDownTestSuite()
    {
        delete s_web;
        if (s_rig)
            s_rig->Stop();
        delete s_rig;
        delete s_dir;
        s_web = nullptr;
        s_rig = nullptr;
        s_dir = nullptr;
    }
    void SetUp() override
    {
        // Programs that are not built skip the test, while programs that are there but did not
        // start fail it with the stored reason. If they appear only after the suite was set up,
        // the test fails too, which is why that message speaks of the set-up time.
        if (!WebProgram::Available())
            GTEST_SKIP() << "orvweb, Service or ctlsim not built";
        ASSERT_TRUE(s_ready) << s_why;
    }
    int Port() const { return s_web->Port(); }
    // Options for a request inside a session. The source address stays at its default, so a
    // session opened from one address is also used from another.
    HttpOptions With(const std::string& cookie, std::vector<std::string> headers = {}) const
    {
        HttpOptions o;
        o.cookie = cookie;
        o.headers = std::move(headers);
        return o;
    }
    // A whole header line, ready for With. The port belongs in it because an origin is scheme,
    // host and port together, and orvweb's port is known only once it runs.
    std::string Origin() const { return "Origin: http://127.0.0.1:" + std::to_string(Port()); }

    // Plain pointers, so that TearDownTestSuite decides when and in which order the programs end,
    // and not the destruction of statics at exit.
    static inline orvtest::TempDir* s_dir = nullptr;
    static inline clienttest::ServiceProcessRig* s_rig = nullptr;
    static inline WebProgram* s_web = nullptr;
    static inline bool s_ready = false;
    static inline std::string s_why;
};

TEST_F(ApiTest, LoginIsRefusedWithTheSystemsTextAndAcceptedWithACookie)
{
    HttpOptions from;
    from.source = "127.0.0.11";
    const HttpReply refused = Http(Port(), "POST", "/api/login", R"({"user":0,"password":"654321"})", from);
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.body, R"({"error":"密码错误,登录失败!"})");
    EXPECT_EQ(refused.SessionCookie(), "");

    // The failure slows this address down; wait it out.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // One failure costs this address one second, so the pause of 1100 ms leaves 100 ms to spare.
    // Without it the right password would get 429 here.
    const HttpReply ok = Http(Port(), "POST", "/api/login", R"({"user":0,"password":"123456"})", from);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, R"({"user":0,"room":"本机"})");
    const std::string cookie = ok.Header("set-cookie");
    EXPECT_EQ(ok.SessionCookie().size(), 32u) << cookie;
    EXPECT_NE(cookie.find("; HttpOnly"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("; SameSite=Strict"), std::string::npos) << cookie;
    EXPECT_EQ(cookie.find("Secure"), std::string::npos) << "no TLS here: " << cookie;
    // Shows that the value handed out really opens a session, beyond having the right length and
    // attributes.
    EXPECT_EQ(Http(Port(), "GET", "/api/readings", "", With(ok.SessionCookie())).status, 200);
}

TEST_F(ApiTest, EveryApiPathButLoginAndThePictureNeedALiveSession)
{
    // No cookie, one as long as a real session value but never handed out, and one with the cookie
    // separator inside it.
    for (const std::string& cookie : {std::string(), std::string(32, 'a'), std::string("x;y")}) {
        for (const char* path : {"/api/readings", "/api/events", "/api/history", "/api/rooms", "/api/video",
                                 "/video.mjpeg"})
            EXPECT_EQ(Http(Port(), "GET", path, "", With(cookie)).status, 401) << path << " cookie " << cookie;
        EXPECT_EQ(Http(Port(), "POST", "/api/settings", R"({"roomSetTemp":25})", With(cookie)).status, 401);
        EXPECT_EQ(Http(Port(), "POST", "/api/logout", "", With(cookie)).status, 401);
    }
    // Asked without a cookie: the health check has to answer a caller that has no session.
    const HttpReply health = Http(Port(), "GET", "/healthz");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.body, "ok");
}

TEST_F(ApiTest, APostFromAnotherSiteIsRefused)
{
    const std::string cookie = SignIn(Port(), "", "127.0.0.12");
    ASSERT_FALSE(cookie.empty());
    // A foreign host, the "null" a browser sends for an opaque origin, and the right host with
    // another scheme and port. The last one fails if only the host is compared.
    for (const char* origin : {"Origin: http://evil.example", "Origin: null", "Origin: https://127.0.0.1:1"}) {
        EXPECT_EQ(Http(Port(), "POST", "/api/settings", R"({"roomSetTemp":25})", With(cookie, {origin})).status,
                  403) << origin;
        EXPECT_EQ(Http(Port(), "POST", "/api/logout", "", With(cookie, {origin})).status, 403) << origin;
        // The password is right, so the 403 can only come from the origin; a login is held to the
        // same rule as requests inside a session.
        EXPECT_EQ(Http(Port(), "POST", "/api/login", R"({"user":0,"password":"123456"})", With("", {origin})).status,
                  403) << origin;
    }
    // The refused logout left the session alive; the page's own origin may end it.
    EXPECT_EQ(Http(Port(), "GET", "/api/readings", "", With(cookie)).status, 200);
    EXPECT_EQ(Http(Port(), "POST", "/api/logout", "", With(cookie, {Origin()})).status, 204);
}

TEST_F(ApiTest, TheCookieIsDeadAfterLogoutAndAnEventStreamEnds)
{
    const std::string cookie = SignIn(Port(), "", "127.0.0.13");
    ASSERT_FALSE(cookie.empty());
    HttpStream events(Port(), "/api/events", cookie);
    // Waiting for a first event proves that the stream was live before the logout, so that its end
    // later means something.
    ASSERT_TRUE(events.ReadUntil("event: readings", 5000)) << events.Data();

    const HttpReply out = Http(Port(), "POST", "/api/logout", "", With(cookie));
    EXPECT_EQ(out.status, 204);
    EXPECT_NE(out.Header("set-cookie").find("Max-Age=0"), std::string::npos);
    // Max-Age=0 only asks the browser to drop the cookie. This client sends it again regardless,
    // so 401 shows that the server has ended the session itself; a second logout finds none
    // either.
    EXPECT_EQ(Http(Port(), "GET", "/api/readings", "", With(cookie)).status, 401);
    EXPECT_EQ(Http(Port(), "POST", "/api/logout", "", With(cookie)).status, 401);
    // The stream notices at its next wake (a reading or its keep-alive).
    EXPECT_TRUE(events.WaitClosed(20000));
}

// Logins right, wrong, cut short, too long and for no such user: no password
// comes back in a reply, and none is in orvweb's log.
TEST_F(ApiTest, APasswordIsInNoReplyAndNoLog)
{
    // In order: right, wrong, closing brace missing, twenty digits, unknown user, user given as
    // text. The five wrong passwords share their first five digits, so one search finds any of
    // them, even when a reply or log holds only the start of one.
    const std::vector<std::string> bodies = {
        R"({"user":0,"password":"123456"})",
        R"({"user":0,"password":"987650"})",
        R"({"user":0,"password":"987651")",
        R"({"user":0,"password":"98765298765298765298"})",
        R"({"user":12,"password":"987653"})",
        R"({"user":"0","password":"987654"})",
    };
    for (size_t i = 0; i < bodies.size(); ++i) {
        HttpOptions from;
        from.source = "127.0.0." + std::to_string(40 + i); // each its own address: no wait between them
        const HttpReply reply = Http(Port(), "POST", "/api/login", bodies[i], from);
        EXPECT_NE(reply.status, 0) << bodies[i];
        // Headers are searched along with the body, since a password could also come back in a
        // cookie or an error header.
        std::string all = reply.body;
        for (const auto& [name, value] : reply.headers)
            all += name + ": " + value + "\n";
        EXPECT_EQ(all.find("98765"), std::string::npos) << all;
        EXPECT_EQ(all.find("123456"), std::string::npos) << all;
    }
    const std::string logs = s_dir->Path() + "/web/data/log";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(logs)) {
        const std::string text = orvtest::ReadAll(entry.path().string());
        ++files;
        EXPECT_EQ(text.find("98765"), std::string::npos) << entry.path();
        EXPECT_EQ(text.find("123456"), std::string::npos) << entry.path();
    }
    // With no file in the folder the loop above would check nothing and pass.
    EXPECT_GE(files, 1) << "orvweb writes its log in " << logs;
}

TEST_F(ApiTest, FailedLoginsSlowDownTheirAddressOnly)
{
    HttpOptions bad;
    bad.source = "127.0.0.14";
    const std::string wrong = R"({"user":0,"password":"000000"})";
    EXPECT_EQ(Http(Port(), "POST", "/api/login", wrong, bad).status, 401);
    // Sent within the second that the first failure costs. The answer must not depend on the
    // password, so there is no cookie either.
    const HttpReply early = Http(Port(), "POST", "/api/login", R"({"user":0,"password":"123456"})", bad);
    EXPECT_EQ(early.status, 429) << "even the right password waits: the try does not count";
    EXPECT_EQ(early.Header("retry-after"), "1");
    EXPECT_EQ(early.SessionCookie(), "");

    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(Http(Port(), "POST", "/api/login", wrong, bad).status, 401);
    // Only the two 401 answers count as failures: the first costs 1 second, the second 2. Had the
    // 429 try in between counted as well, the wait would have grown further by now.
    const HttpReply second = Http(Port(), "POST", "/api/login", wrong, bad);
    EXPECT_EQ(second.status, 429);
    EXPECT_EQ(second.Header("retry-after"), "2") << "the wait doubles";

    // Meanwhile another address logs in at once.
    EXPECT_FALSE(SignIn(Port(), "", "127.0.0.15").empty());
}

TEST_F(ApiTest, ReadingsAreThoseOfOrvctlWithTheTimeAndAlarm)
{
    const std::string cookie = SignIn(Port(), "", "127.0.0.16");
    ASSERT_FALSE(cookie.empty());
    const HttpReply r = Http(Port(), "GET", "/api/readings", "", With(cookie));
    ASSERT_EQ(r.status, 200);
    const clienttest::ProgramResult q = clienttest::RunProgram(
        std::string(ORV_BIN_DIR) + "/orvctl", {"--server", "127.0.0.1:" + std::to_string(s_rig->Port()), "query", "--json"});
    ASSERT_EQ(q.exitCode, 0) << q.err;
    // orvctl prints {"readings":[...]}; orvweb's body carries the same array.
    const std::string array = q.out.substr(q.out.find('['), q.out.rfind(']') - q.out.find('[') + 1);
    // The array is cut from the first '[' to the last ']', both included, and looked up byte for
    // byte. Key order, number format and labels must therefore agree between the two programs, and
    // the readings must not change between the two calls.
    EXPECT_NE(r.body.find("\"readings\":" + array), std::string::npos) << r.body << "\n" << q.out;
    EXPECT_EQ(r.body.find("{\"time\":\""), 0u);
    EXPECT_NE(r.body.find("\"alarm\":\"正常\""), std::string::npos) << "the service's record is readable here";
    EXPECT_NE(r.body.find("\"stale\":false"), std::string::npos);
}

TEST_F(ApiTest, SettingsAreCheckedWithTheClientsTextsAndAChangeArrivesAsAnEvent)
{
    const std::string cookie = SignIn(Port(), "", "127.0.0.17");
    ASSERT_FALSE(cookie.empty());
    // Values may come as text or number, so both forms are tried: "2a" and 25.5 are not whole
    // numbers, and the empty text has a message of its own. The last three fail on their JSON
    // shape: a boolean, an array in place of the object, and an object cut short.
    const struct {
        const char* body;
        int status;
        const char* text;
    } cases[] = {
        {R"({"roomSetTemp":"2a"})", 400, "输入的机房设定温度不合法!"},
        {R"({"roomSetTemp":"-5"})", 400, "输入的机房设定温度不合法!"},
        {R"({"roomSetTemp":25.5})", 400, "输入的机房设定温度不合法!"},
        {R"({"roomSetTemp":""})", 400, "输入的机房设定温度不能为空!"},
        {R"({"humidityLimit":20})", 400, "输入的机箱设定湿度不合法!"},
        {R"({"telephone":"123"})", 400, "输入的电话号码只能为4到13位,请重新输入!"},
        {R"({"roomSetTemp":true})", 400, "roomSetTemp must be a number or a text"},
        {R"([25])", 400, "a JSON object expected"},
        {R"({"roomSetTemp":)", 400, "a JSON object expected"},
    };
    for (const auto& c : cases) {
        const HttpReply r = Http(Port(), "POST", "/api/settings", c.body, With(cookie));
        EXPECT_EQ(r.status, c.status) << c.body;
        // Compares the whole body, so a refusal holds the error text and nothing else.
        EXPECT_EQ(r.body, std::string("{\"error\":\"") + c.text + "\"}") << c.body;
    }

    HttpStream events(Port(), "/api/events", cookie);
    ASSERT_TRUE(events.ReadUntil("event: readings", 5000));
    // Marks the end of what has arrived so far. The searches below start there, so the first
    // event, sent before the change, cannot satisfy them.
    const size_t seen = events.Data().size();
    // One setting as a number and one as text, both accepted in a single request.
    const HttpReply set = Http(Port(), "POST", "/api/settings", R"({"roomSetTemp":27,"humidityLimit":"65"})",
                               With(cookie));
    EXPECT_EQ(set.status, 200);
    EXPECT_EQ(set.body, R"({"text":"参数设置成功!"})");
    EXPECT_TRUE(events.ReadUntil("\"key\":\"roomSetTemp\",\"index\":12,\"control\":1008,"
                                 "\"label\":\"机房设定温度：\",\"value\":27,",
                                 10000, seen))
        << events.Data().substr(seen);
    // The telephone, not given, stayed as it was.
    EXPECT_NE(events.Data().find("\"value\":\"13800138000\"", seen), std::string::npos);
}

TEST_F(ApiTest, BadInputGetsAClearAnswerAndTheServerServesOn)
{
    // Headers larger than a request may have.
    const std::string huge = "GET /healthz HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(100000, 'a') + "\r\n\r\n";
    const std::string bigAnswer = RawExchange(Port(), huge, 5000);
    // The server may close the connection while the client is still sending, and its answer can
    // then be lost, so an empty result counts as well. Twelve characters cover the version and the
    // status code.
    EXPECT_TRUE(bigAnswer.empty() || bigAnswer.compare(0, 12, "HTTP/1.1 431") == 0) << bigAnswer.substr(0, 80);
    // A body larger than any request takes, announced or chunked.
    const HttpReply announced = Http(Port(), "POST", "/api/login", std::string(20000, '{'));
    EXPECT_EQ(announced.status, 413);
    // Chunk sizes are hexadecimal: 4000 is 16384 bytes and 10 is 16, so 16400 bytes arrive without
    // any length announced beforehand.
    const std::string chunked = "POST /api/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                std::string("4000\r\n") + std::string(0x4000, ' ') + "\r\n" + "10\r\n" +
                                std::string(16, ' ') + "\r\n0\r\n\r\n";
    const std::string chunkedAnswer = RawExchange(Port(), chunked, 5000);
    // Rules out success only; a refusal with another status or a closed connection will do.
    EXPECT_EQ(chunkedAnswer.find("HTTP/1.1 200"), std::string::npos) << chunkedAnswer.substr(0, 80);
    // Bad JSON and bad fields of a login.
    for (const char* body : {"", "nonsense", "{\"user\":0", "[0]", "{\"user\":10,\"password\":\"123456\"}",
                             "{\"user\":\"x\",\"password\":\"123456\"}", "{\"user\":0,\"password\":123456}",
                             "{\"user\":0,\"password\":\"123456\",\"room\":\"nowhere\"}"})
        EXPECT_EQ(Http(Port(), "POST", "/api/login", body).status, 400) << body;
    // Deeply nested JSON within the body limit parses without harm.
    const std::string deep = "{\"x\":" + std::string(7000, '[') + std::string(7000, ']') + "}";
    // The body is 14006 bytes long. The complaint about the user number shows that the parser got
    // through all 7000 levels and only then missed the field. It also shows that the malformed
    // logins before it, sent without waiting, have not slowed this address down.
    EXPECT_EQ(Http(Port(), "POST", "/api/login", deep).body, R"({"error":"用户号不合法!"})");
    // Paths that lead nowhere: nothing is served from files.
    for (const char* path : {"/../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/web/page/index.html",
                             "/api/../healthz/x", "//api/readings", "/api/readings/", "/index.html/..",
                             "/video.mjpeg.bak", "/conf/config.ini"}) {
        const HttpReply r = Http(Port(), "GET", path);
        // Near misses of real paths, such as a doubled or trailing slash, must not reach the API
        // either: that would give 401 here, as no cookie is sent.
        EXPECT_TRUE(r.status == 404 || r.status == 400) << path << " " << r.status;
        EXPECT_EQ(r.body.find("root:"), std::string::npos) << path;
    }
    // The path exists but not for this method, hence 405 and not 404. The health check after it
    // shows that the server has survived everything above.
    EXPECT_EQ(Http(Port(), "DELETE", "/api/login").status, 405);
    EXPECT_EQ(Http(Port(), "GET", "/healthz").body, "ok");
}

TEST_F(ApiTest, ThePageIsTheBuiltInFile)
{
    const HttpReply page = Http(Port(), "GET", "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.Header("content-type"), "text/html; charset=utf-8");
    // The file itself, with the one room's name written in for the login form.
    std::string file = orvtest::ReadAll(std::string(ORV_SOURCE_DIR) + "/web/page/index.html");
    const std::string empty = "id=\"room-names\">[]</script>";
    // Stops the test when the page no longer holds this exact text; replacing at npos would throw.
    ASSERT_NE(file.find(empty), std::string::npos);
    file.replace(file.find(empty), empty.size(), "id=\"room-names\">[\"本机\"]</script>");
    EXPECT_EQ(page.body, file);
    EXPECT_EQ(page.Header("x-content-type-options"), "nosniff");
    // Keeps other sites from showing the page inside a frame.
    EXPECT_NE(page.Header("content-security-policy").find("frame-ancestors 'none'"), std::string::npos);
}

TEST_F(ApiTest, TheHistoryIsThatOfOrvctl)
{
    const std::string cookie = SignIn(Port(), "", "127.0.0.18");
    ASSERT_FALSE(cookie.empty());
    const std::string log = s_rig->ServiceFolder() + "/data/log/QueryParam.log";
    const clienttest::ProgramResult h =
        clienttest::RunProgram(std::string(ORV_BIN_DIR) + "/orvctl", {"history", "--json", "--since", "2000-01-01", log});
    ASSERT_EQ(h.exitCode, 0) << h.err;
    // Same start date as the orvctl call above, which reads the service's log file directly. The
    // bodies are equal down to the final newline only if no record is added between the two reads.
    const HttpReply r = Http(Port(), "GET", "/api/history?since=2000-01-01", "", With(cookie));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, h.out);
    // Two empty histories would be equal too; this makes sure that at least one record was
    // compared.
    EXPECT_NE(r.body.find("\"alarm\":\"正常\""), std::string::npos);
    EXPECT_EQ(Http(Port(), "GET", "/api/history?since=yesterday", "", With(cookie)).status, 400);
    // An end date before any record gives an empty array with its newline, not an error.
    EXPECT_EQ(Http(Port(), "GET", "/api/history?until=2000-01-01", "", With(cookie)).body, "[]\n");
}

} // namespace
