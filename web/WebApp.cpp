/*
 * Answers the browser's requests by joining four parts: the rooms that talk to the controllers,
 * the video feeds, the session table and the login throttle. Handle sorts a request by path,
 * refuses foreign POSTs, and for room routes finds the room and the signed-in user before it calls
 * the route's method. A room is known by its index in the configuration, which is the same in
 * m_rooms, m_feeds and the sessions. The two stream routes return at once with a stream object
 * that the server reads later, so that object carries its own check of the session and the socket.
 */
#include "web/WebApp.h"

#include <nlohmann/json.hpp>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "client/core/ReadingsJson.h"
#include "common/log/Log.h"
#include "common/msg/Messages.h"
#include "platform/CodePage.h"
#include "web/HistoryResponse.h"
#include "web/Page.h"

namespace orv::web {

namespace {

using Json = nlohmann::json;

// A login waits this long for the room's first readings, so the page has them at once.
constexpr std::chrono::seconds kFirstReadingsWait {10};
// A picture stream's socket send buffer (the system doubles it): enough for a 640 x 480 picture rate
// over a 100-ms link, some twenty pictures of 320 x 240.
constexpr int kVideoSendBuffer = 64 * 1024;
constexpr const char* kBadUser = "用户号不合法!";
constexpr const char* kSignIn = "not signed in to this room";

// The log is GBK like every log of the system.
void LogUtf8(const std::string& text)
{
    ORV_LOG_STR(LOG_INFO, platform::Utf8ToGbk(text));
}

HttpResponse NotFound()
{
    return ErrorResponse(404, "not found");
}

// A JSON body that is an object, or a discarded value.
Json ParseObject(const std::string& body)
{
    // With exceptions turned off, bad JSON comes back as a discarded value. Arrays and plain
    // values are turned into the same, so callers need a single check.
    Json j = Json::parse(body, nullptr, false);
    if (!j.is_object())
        return Json(Json::value_t::discarded);
    return j;
}

// A user number 0..9 given as a number or a one-digit text; -1 otherwise.
int UserNumber(const Json& v)
{
    if (v.is_number_integer()) {
        // The range is checked before narrowing: 4294967301 cut to 32 bits would pass as user 5.
        const long long n = v.get<long long>();
        return n >= 0 && n <= 9 ? static_cast<int>(n) : -1;
    }
    if (v.is_string()) {
        const std::string s = v.get<std::string>();
        // Exactly one character is accepted, so "07" and " 7" are refused.
        return s.size() == 1 && s[0] >= '0' && s[0] <= '9' ? s[0] - '0' : -1;
    }
    return -1;
}

// A settings field as the text the desktop client's field would hold.
bool FieldText(const Json& v, std::string* text)
{
    if (v.is_string())
        *text = v.get<std::string>();
    else if (v.is_number_integer())
        *text = std::to_string(v.get<long long>());
    else if (v.is_number())
        *text = v.dump(); // 25.5: refused by the checks like any other text
    else
        return false;
    return true;
}

// Gives an empty text when no reading has the key. The string_view makes this a comparison of
// characters, not of pointers.
std::string FieldOf(const std::vector<client::Reading>& readings, const char* key)
{
    for (const client::Reading& r : readings)
        if (std::string_view(r.szKey) == key)
            return r.strValue;
    return std::string();
}

// A failed request to the service: its text, and whether the service refused
// it (as opposed to not being reached, or its controller not answering).
bool Refused(const client::RequestResult& r)
{
    // Login counts only refusals towards the throttle, and RET_NO_CONTROLLER is a result that says
    // nothing about the password.
    return r.eStep == client::RequestStep::Validation ||
           (r.eStep == client::RequestStep::Result && r.nResult != msg::RET_NO_CONTROLLER);
}

} // namespace

CWebApp::CWebApp(WebConfig config) : m_config(std::move(config))
{
    for (size_t i = 0; i < m_config.rooms.size(); ++i) {
        const RoomTarget& t = m_config.rooms[i];
        // Room i and feed i are added in the same pass, which keeps their indexes equal. The
        // callback lets the room ask whether anyone is signed in to it.
        m_rooms.push_back(std::make_unique<CRoom>(static_cast<int>(i), t, m_config.byPasswordMask,
                                                  m_config.nRefreshSeconds,
                                                  [this](int room) { return m_sessions.AnyIn(room); }));
        m_feeds.push_back(std::make_unique<CVideoFeed>(static_cast<int>(i), t.strHost, t.nBasePort,
                                                       m_config.nVideoLogLevel));
    }
    std::vector<std::string> names;
    for (const RoomTarget& t : m_config.rooms)
        names.push_back(t.strName);
    // The page depends only on the room names, so it is built once and copied into each answer.
    m_page = PageWithRooms(names);
}

CWebApp::~CWebApp()
{
    Stop();
}

std::string CWebApp::Start(const std::string& certificatePem, const std::string& keyPem)
{
    // Rooms and feeds run before the server accepts requests, since a handler may use them at
    // once.
    for (auto& room : m_rooms)
        room->Start();
    for (auto& feed : m_feeds)
        feed->Start();
    return m_server.Start(m_config.strListenHost, m_config.nListenPort, certificatePem, keyPem,
                          [this](const HttpRequest& r) { return Handle(r); });
}

std::string CWebApp::Url() const
{
    const bool v6 = m_config.strListenHost.find(':') != std::string::npos;
    const std::string host = v6 ? "[" + m_config.strListenHost + "]" : m_config.strListenHost;
    return std::string(m_server.Tls() ? "https://" : "http://") + host + ":" + std::to_string(m_server.Port()) + "/";
}

void CWebApp::Stop()
{
    // The streams wait on the rooms and feeds: those wake them first.
    for (auto& room : m_rooms)
        room->Stop();
    for (auto& feed : m_feeds)
        feed->Stop();
    m_server.Stop();
}

// Without a room in the query the first room is meant, so a setup with one room needs no
// parameter. A name that matches no room gives -1, which callers must check before indexing.
int CWebApp::RoomOf(const HttpRequest& request) const
{
    auto it = request.query.find("room");
    if (it == request.query.end())
        return 0;
    for (size_t i = 0; i < m_rooms.size(); ++i)
        if (m_rooms[i]->Target().strName == it->second)
            return static_cast<int>(i);
    return -1;
}

bool CWebApp::SameOrigin(const HttpRequest& request) const
{
    // Browsers send Origin with every POST; a request without one is no page's.
    if (request.origin.empty())
        return true;
    return request.origin == (request.tls ? "https://" : "http://") + request.host;
}

std::string CWebApp::SessionCookie(const std::string& id, bool tls) const
{
    std::string cookie = std::string(kSessionCookie) + "=" + id + "; Path=/; HttpOnly; SameSite=Strict";
    // An empty id is how Logout removes the cookie: Max-Age=0 makes the browser drop it. The name
    // and path stay the same, as otherwise the browser would take it for another cookie.
    if (id.empty())
        cookie += "; Max-Age=0";
    if (tls)
        cookie += "; Secure";
    return cookie;
}

StreamAlive CWebApp::Alive(const HttpRequest& request, int room)
{
    // A stream lives while its session does and its browser has not gone away.
    return [this, session = request.session, socket = request.socket, room] {
        // touch is false because this check repeats as long as the stream is open; touching would
        // keep the session of a forgotten page from ever going idle. The lambda holds copies of
        // the id and the socket, as it outlives the request.
        return m_sessions.UserIn(session, room, false).has_value() && !PeerGone(socket);
    };
}

// The order matters: the page and the health check need no session, unknown paths get 404 before
// anything else is looked at, and login, logout and the room list do their own session handling.
// Only the paths that remain belong to one room and need a user signed in to it.
HttpResponse CWebApp::Handle(const HttpRequest& request)
{
    const std::string& path = request.path;
    const bool get = request.method == "GET" || request.method == "HEAD";
    const bool post = request.method == "POST";
    if (path == "/" || path == "/index.html")
        return get ? Page() : ErrorResponse(405, "GET only");
    if (path == "/healthz") {
        HttpResponse r;
        r.contentType = "text/plain; charset=utf-8";
        r.body = "ok";
        return r;
    }
    // A new route has to be listed here as well as given a branch below; without the entry it is
    // answered with 404.
    static const char* const kRoutes[] = {"/api/login", "/api/logout",  "/api/rooms", "/api/settings",
                                          "/api/readings", "/api/events", "/api/history", "/api/video",
                                          "/video.mjpeg"};
    if (std::find(std::begin(kRoutes), std::end(kRoutes), path) == std::end(kRoutes))
        return NotFound();
    if (post && !SameOrigin(request))
        return ErrorResponse(403, "cross-site request refused");
    if (path == "/api/login")
        return post ? Login(request) : ErrorResponse(405, "POST only");
    if (path == "/api/logout")
        return post ? Logout(request) : ErrorResponse(405, "POST only");
    if (path == "/api/rooms")
        return get ? Rooms(request) : ErrorResponse(405, "GET only");

    const int room = RoomOf(request);
    if (room < 0)
        return ErrorResponse(404, "no such room");
    // This touches the session, so each request for a room restarts the idle time. An open stream
    // does so just once, when it is requested.
    const std::optional<int> user = m_sessions.UserIn(request.session, room);
    if (!user)
        return ErrorResponse(401, kSignIn);
    if (path == "/api/settings")
        return post ? Settings(request, room, *user) : ErrorResponse(405, "POST only");
    if (!get)
        return ErrorResponse(405, "GET only");
    if (path == "/api/readings")
        return Readings(room);
    if (path == "/api/events")
        return Events(request, room);
    if (path == "/api/history")
        return History(request, room);
    if (path == "/api/video")
        return VideoStatus(room);
    // Only /video.mjpeg is left here. A path added to kRoutes without a branch of its own would
    // also end up in the picture stream.
    return Video(request, room);
}

// The body is checked first, then the throttle, and only then is the controller asked, so a
// malformed request neither waits nor counts as a failed login.
HttpResponse CWebApp::Login(const HttpRequest& request)
{
    const Json body = ParseObject(request.body);
    if (body.is_discarded())
        return ErrorResponse(400, "a JSON object expected");
    int room = 0;
    if (body.contains("room")) {
        if (!body["room"].is_string())
            return ErrorResponse(400, "room must be a text");
        // A request holding just the room name lets RoomOf do the lookup, so a name means the same
        // room in the body as in a query.
        HttpRequest named;
        named.query["room"] = body["room"].get<std::string>();
        room = RoomOf(named);
        if (room < 0)
            return ErrorResponse(400, "no such room");
    }
    const int user = body.contains("user") ? UserNumber(body["user"]) : -1;
    if (user < 0)
        return ErrorResponse(400, kBadUser);
    if (!body.contains("password") || !body["password"].is_string())
        return ErrorResponse(400, "password must be a text");

    // The wait is kept by client address and not by room or user, so changing either does not
    // shorten it.
    const int wait = m_throttle.WaitSeconds(request.clientAddress);
    if (wait > 0) {
        HttpResponse r = ErrorResponse(429, "登录失败次数过多,请" + std::to_string(wait) + "秒后再试!");
        r.headers.emplace_back("Retry-After", std::to_string(wait));
        return r;
    }
    CRoom& target = *m_rooms[static_cast<size_t>(room)];
    const client::RequestResult result = target.Login(user, body["password"].get<std::string>());
    if (!result.bOk) {
        LogUtf8("login of user " + std::to_string(user) + " to room " + target.Target().strName + " from " +
                request.clientAddress + " failed: " + result.TextUtf8());
        // When the service or the controller could not be reached, the password was not judged:
        // the browser gets 502 and the address is not made to wait.
        if (!Refused(result))
            return ErrorResponse(502, result.TextUtf8());
        m_throttle.Failed(request.clientAddress);
        return ErrorResponse(401, result.TextUtf8());
    }
    m_throttle.Succeeded(request.clientAddress);
    const std::string id = m_sessions.SignIn(request.session, room, user);
    if (id.empty())
        return ErrorResponse(500, "no session id could be made");
    LogUtf8("user " + std::to_string(user) + " signed in to room " + target.Target().strName + " from " +
            request.clientAddress);
    // The number is read before the poll is asked for. Read afterwards, it could already include
    // that poll, and the wait would then last the full ten seconds for a change that had come.
    const uint64_t seq = target.Snapshot().nSeq;
    target.PollNow(user);
    // The result is not looked at: if no readings come in time, the login still succeeds and the
    // page gets them later.
    target.WaitNewer(seq, std::chrono::steady_clock::now() + kFirstReadingsWait);

    HttpResponse r = JsonResponse(
        200, "{\"user\":" + std::to_string(user) + ",\"room\":" + client::JsonString(target.Target().strName) + "}");
    r.headers.emplace_back("Set-Cookie", SessionCookie(id, request.tls));
    return r;
}

HttpResponse CWebApp::Logout(const HttpRequest& request)
{
    if (!m_sessions.Use(request.session))
        return ErrorResponse(401, "not signed in");
    // Streams opened with this session end at their next check, since UserIn no longer finds it.
    m_sessions.Kill(request.session);
    HttpResponse r;
    r.status = 204;
    r.contentType = "text/plain";
    r.headers.emplace_back("Set-Cookie", SessionCookie(std::string(), request.tls));
    return r;
}

HttpResponse CWebApp::Readings(int room)
{
    return JsonResponse(200, ReadingsJson(m_rooms[static_cast<size_t>(room)]->Snapshot()));
}

HttpResponse CWebApp::Events(const HttpRequest& request, int room)
{
    HttpResponse r;
    r.contentType = "text/event-stream; charset=utf-8";
    r.headers.emplace_back("Cache-Control", "no-store");
    // Tells an nginx proxy not to collect the events in its buffer, which would hold them back
    // from the browser.
    r.headers.emplace_back("X-Accel-Buffering", "no");
    r.stream = MakeEventStream(*m_rooms[static_cast<size_t>(room)], Alive(request, room));
    return r;
}

HttpResponse CWebApp::Settings(const HttpRequest& request, int room, int user)
{
    const Json body = ParseObject(request.body);
    if (body.is_discarded())
        return ErrorResponse(400, "a JSON object expected");
    // The order is that of the values handed to Update below; both must change together.
    static const char* const kKeys[] = {"roomSetTemp", "humidityLimit", "telephone"};
    std::string values[3];
    bool missing = false;
    for (int i = 0; i < 3; ++i) {
        if (!body.contains(kKeys[i])) {
            missing = true;
            continue;
        }
        if (!FieldText(body[kKeys[i]], &values[i]))
            return ErrorResponse(400, std::string(kKeys[i]) + " must be a number or a text");
    }
    CRoom& target = *m_rooms[static_cast<size_t>(room)];
    if (missing) {
        // What is not given stays as the controller has it: the last poll's
        // values, or a query of this user's own (the telephone is per user).
        const RoomSnapshot s = target.Snapshot();
        std::vector<client::Reading> readings = s.readings;
        // Stored readings will do only if the last poll worked and, when the telephone is missing,
        // was made as this user. If user 5 sends just humidityLimit and the last poll was user
        // 2's, a fresh query runs as user 5.
        if (!s.bLastOk || (!body.contains("telephone") && s.nUser != user)) {
            client::CReadingBoard board;
            const client::RequestResult current = target.Query(user, &board);
            // Stopping here keeps blank texts from being sent in place of the settings the browser
            // left out.
            if (!current.bOk)
                return ErrorResponse(502, current.TextUtf8());
            readings = board.Readings();
        }
        for (int i = 0; i < 3; ++i)
            if (!body.contains(kKeys[i]))
                values[i] = FieldOf(readings, kKeys[i]);
    }
    const client::RequestResult r = target.Update(user, values[0], values[1], values[2]);
    // A value refused by the checks is the browser's error and gives 400; any other failure lies
    // with the service and gives 502.
    if (r.eStep == client::RequestStep::Validation)
        return ErrorResponse(400, r.TextUtf8());
    if (!r.bOk)
        return ErrorResponse(502, r.TextUtf8());
    // The poll brings the new values into the room's snapshot, from where open event streams pass
    // them on. The answer does not wait for it.
    target.PollNow(user);
    return JsonResponse(200, "{\"text\":" + client::JsonString(r.TextUtf8()) + "}");
}

HttpResponse CWebApp::History(const HttpRequest& request, int room)
{
    return HistoryResponse(m_rooms[static_cast<size_t>(room)]->Target().strParamLog, request.Query("since"),
                           request.Query("until"));
}

HttpResponse CWebApp::Rooms(const HttpRequest& request)
{
    // The map goes from room index to user. Use touches the session, so asking for this list also
    // restarts the idle time.
    const std::optional<std::map<int, int>> signedIn = m_sessions.Use(request.session);
    if (!signedIn)
        return ErrorResponse(401, "not signed in");
    std::string out = "[";
    for (size_t i = 0; i < m_rooms.size(); ++i) {
        const CRoom& room = *m_rooms[i];
        out += i ? ",\n" : "\n";
        out += "{\"name\":" + client::JsonString(room.Target().strName);
        // A room the browser has not signed in to shows its name and nothing else: the other
        // fields are empty and its snapshot is not read.
        if (signedIn->count(static_cast<int>(i)) == 0) {
            out += ",\"state\":\"signed-out\",\"time\":\"\",\"alarm\":\"\",\"error\":\"\",\"readings\":[]}";
            continue;
        }
        const RoomSnapshot s = room.Snapshot();
        // The error and its time are blanked once a poll has worked again, so an old failure is
        // not shown beside good readings.
        out += std::string(",\"state\":\"") + RoomStateName(s) + "\",\"time\":" + client::JsonString(s.strTime) +
               ",\"alarm\":" + client::JsonString(s.strAlarm) +
               ",\"error\":" + client::JsonString(s.bLastOk ? std::string() : s.strError) +
               ",\"failedAt\":" + client::JsonString(s.bLastOk ? std::string() : s.strFailedAt) +
               ",\"readings\":" + client::ReadingsJsonArray(s.readings) + "}";
    }
    return JsonResponse(200, out + "\n]");
}

HttpResponse CWebApp::VideoStatus(int room)
{
    const CVideoFeed::Status s = m_feeds[static_cast<size_t>(room)]->GetStatus();
    return JsonResponse(200, "{\"watchers\":" + std::to_string(s.nWatchers) + ",\"open\":" +
                                 (s.bOpen ? "true" : "false") + ",\"time\":" + client::JsonString(s.strTime) +
                                 ",\"error\":" + client::JsonString(s.strError) + "}");
}

HttpResponse CWebApp::Video(const HttpRequest& request, int room)
{
    HttpResponse r;
    // The boundary is the constant that MjpegPart writes before each picture; the browser can
    // split the stream only if the two are equal.
    r.contentType = std::string("multipart/x-mixed-replace; boundary=") + kMjpegBoundary;
    r.headers.emplace_back("Cache-Control", "no-store");
    // The system lets a socket's send buffer grow to megabytes: hundreds of old pictures that a slow
    // watcher would be shown one after the other. Kept to a few, the newest wins at once when it reads.
    if (request.socket >= 0)
        ::setsockopt(request.socket, SOL_SOCKET, SO_SNDBUF, &kVideoSendBuffer, sizeof kVideoSendBuffer);
    r.stream = MakeMjpegStream(*m_feeds[static_cast<size_t>(room)], Alive(request, room));
    return r;
}

HttpResponse CWebApp::Page() const
{
    HttpResponse r;
    r.contentType = "text/html; charset=utf-8";
    r.body = m_page;
    // The browser may store the page but has to ask again before using it, so a changed room list
    // shows up on the next load.
    r.headers.emplace_back("Cache-Control", "no-cache");
    return r;
}

} // namespace orv::web
