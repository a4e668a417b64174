/*
 * Polls one service on a thread of its own and publishes each result as a numbered snapshot, which
 * the free functions turn into a state name and JSON. Run sleeps until the refresh time or a
 * PollNow, then PollOnce queries and stores the result under m_cs and wakes the callers of
 * WaitNewer. Login, Update and Query run on the caller's thread with a new client each, and leave
 * the snapshot alone.
 */
#include "web/Room.h"

#include <ctime>
#include <utility>

#include "client/core/ReadingsJson.h"
#include "web/ParamLogTail.h"

namespace orv::web {

namespace {

// A poll's query may wait this long for the service (its own default is a
// minute); a dead room costs its own thread this, never the others'.
constexpr int kQueryTimeOutSeconds = 20;

const client::Reading* FindReading(const RoomSnapshot& s, const char* key)
{
    for (const client::Reading& r : s.readings)
        if (std::string_view(r.szKey) == key)
            return &r;
    return nullptr;
}

bool ValueIs(const RoomSnapshot& s, const char* key, const char* text)
{
    const client::Reading* r = FindReading(s, key);
    return r != nullptr && r->strValue == text;
}

// Takes the leading number of the value and ignores what follows it, so "23.5 C" would give 23.5.
// False when the reading is missing, not numeric or has no digits to start with.
bool Number(const RoomSnapshot& s, const char* key, double* value)
{
    const client::Reading* r = FindReading(s, key);
    if (r == nullptr || !r->bNumeric)
        return false;
    char* end = nullptr;
    *value = std::strtod(r->strValue.c_str(), &end);
    return end != r->strValue.c_str();
}

} // namespace

std::string NowText()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

bool ShowsAlarm(const RoomSnapshot& s)
{
    if (!s.strAlarm.empty() && s.strAlarm != "正常")
        return true;
    if (ValueIs(s, "mainsStatus", "停电") || ValueIs(s, "doorStatus", "开启") || ValueIs(s, "damperStatus", "开启"))
        return true;
    double main = 0;
    double set = 0;
    // With a set temperature of 22, 27 is still fine and 27.1 is an alarm. If either reading is
    // missing, the temperatures raise none.
    return Number(s, "mainTemp", &main) && Number(s, "roomSetTemp", &set) && main > set + 5;
}

const char* RoomStateName(const RoomSnapshot& s)
{
    // Alarm and ok need a good last query, so old readings never colour the room. A query that
    // failed after connecting, or none yet, falls through to stale.
    if (s.bQueried && s.bLastOk)
        return ShowsAlarm(s) ? "alarm" : "ok";
    if (s.bQueried && !s.bReachable)
        return "unreachable";
    return "stale";
}

std::string ReadingsJson(const RoomSnapshot& s)
{
    // Unlike the state name, this is false before the first query. The snapshot keeps the time and
    // text of a failure, so they are blanked here unless the last query failed.
    const bool stale = s.bQueried && !s.bLastOk;
    return "{\"time\":" + client::JsonString(s.strTime) + ",\"alarm\":" + client::JsonString(s.strAlarm) +
           ",\"readings\":" + client::ReadingsJsonArray(s.readings) + ",\"stale\":" + (stale ? "true" : "false") +
           ",\"failedAt\":" + client::JsonString(stale ? s.strFailedAt : std::string()) +
           ",\"error\":" + client::JsonString(stale ? s.strError : std::string()) + "}";
}

CRoom::CRoom(int index, RoomTarget target, uint8_t passwordMask, int refreshSeconds, SignedIn signedIn)
    : m_nIndex(index), m_target(std::move(target)), m_byPasswordMask(passwordMask), m_refresh(refreshSeconds),
      m_signedIn(std::move(signedIn))
{
}

CRoom::~CRoom()
{
    Stop();
}

void CRoom::Start()
{
    m_thread = std::thread([this] { Run(); });
}

void CRoom::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_cs);
        // Set under the lock although it is atomic: a waiter that has just tested its condition
        // but not yet slept would otherwise miss the notify.
        m_bStop = true;
    }
    m_cvWake.notify_all();
    m_cvChanged.notify_all();
    // The join waits for a query in progress. A second Stop, as from the destructor, finds nothing
    // to join.
    if (m_thread.joinable())
        m_thread.join();
}

RoomSnapshot CRoom::Snapshot() const
{
    std::lock_guard<std::mutex> lock(m_cs);
    return m_snapshot;
}

void CRoom::PollNow(int user)
{
    {
        std::lock_guard<std::mutex> lock(m_cs);
        m_bPollWanted = true;
        m_nPollUser = user;
    }
    m_cvWake.notify_all();
}

RoomSnapshot CRoom::WaitNewer(uint64_t seq, std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock<std::mutex> lock(m_cs);
    // Returns at once if a newer snapshot is already there. After a timeout the result's nSeq is
    // not above seq, which is how a caller can tell.
    m_cvChanged.wait_until(lock, deadline, [&] { return m_bStop || m_snapshot.nSeq > seq; });
    return m_snapshot;
}

client::COperatorClient CRoom::Client() const
{
    return client::COperatorClient(m_target.strHost, m_target.nPort, m_byPasswordMask);
}

client::RequestResult CRoom::Login(int user, const std::string& password) const
{
    return Client().Login(user, password);
}

client::RequestResult CRoom::Update(int user, const std::string& temperature, const std::string& humidity,
                                    const std::string& telephone) const
{
    return Client().UpdateParam(user, temperature, humidity, telephone);
}

client::RequestResult CRoom::Query(int user, client::CReadingBoard* board) const
{
    client::COperatorClient c = Client();
    c.SetTimeOutOverride(kQueryTimeOutSeconds);
    return c.QueryParam(user, false, board);
}

void CRoom::Run()
{
    // Due immediately, so the first pass does not wait a whole period.
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        bool wanted = false;
        int user = 0;
        {
            std::unique_lock<std::mutex> lock(m_cs);
            m_cvWake.wait_until(lock, next, [&] { return m_bStop || m_bPollWanted; });
            if (m_bStop)
                return;
            wanted = m_bPollWanted;
            // Several PollNow calls made during one query merge into a single further query, as
            // the last user given.
            m_bPollWanted = false;
            user = m_nPollUser;
        }
        // Counted from the start of the query: with a refresh of 5 seconds, one that takes 8 is
        // followed by the next at once. A wanted poll restarts the period too.
        next = std::chrono::steady_clock::now() + m_refresh;
        if (!wanted && !m_signedIn(m_nIndex)) {
            // Nobody looks: no queries, and nothing old kept to be shown as new later.
            std::lock_guard<std::mutex> lock(m_cs);
            const uint64_t seq = m_snapshot.nSeq;
            m_snapshot = RoomSnapshot();
            // The number must not go back: a waiter holding 7 would sleep through the next seven
            // queries if counting restarted at 0.
            m_snapshot.nSeq = seq;
            continue;
        }
        PollOnce(user);
    }
}

void CRoom::PollOnce(int user)
{
    client::CReadingBoard board;
    // The query and the log are read without m_cs, so Snapshot and PollNow are not held up by a
    // slow service.
    const client::RequestResult r = Query(user, &board);
    LastPoll last;
    const bool haveRecord = !m_target.strParamLog.empty() && ReadLastPoll(m_target.strParamLog, &last);
    {
        std::lock_guard<std::mutex> lock(m_cs);
        RoomSnapshot& s = m_snapshot;
        ++s.nSeq;
        s.bQueried = true;
        s.bLastOk = r.bOk;
        s.bReachable = r.bOk || (r.eStep != client::RequestStep::Init && r.eStep != client::RequestStep::Connect);
        if (r.bOk) {
            s.strTime = NowText();
            s.readings = board.Readings();
            s.nUser = user;
            s.strError.clear();
        } else {
            // The time and readings of the last good query stay, to be shown as stale.
            s.strFailedAt = NowText();
            s.strError = r.TextUtf8();
        }
        // Replaced after a failed query as well, and emptied without a record, so an earlier alarm
        // text does not linger.
        s.strAlarm = haveRecord ? last.strAlarm : std::string();
    }
    m_cvChanged.notify_all();
}

} // namespace orv::web
