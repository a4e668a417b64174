#pragma once
// One room: a Service (and its camera feed) that orvweb speaks to. Its own
// poll thread queries the service every refresh period while a browser is
// signed in to the room, once for all of them, and keeps the last result;
// waiters (the event streams) are woken by each new one.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/core/OperatorClient.h"
#include "client/core/Readings.h"
#include "web/WebConfig.h"

namespace orv::web {

struct RoomSnapshot {
    uint64_t nSeq = 0;             // counts finished queries
    bool bQueried = false;         // a query has finished since the room was signed in to
    bool bLastOk = false;
    bool bReachable = false;       // the last query reached the service
    std::string strTime;           // of the last good query, "YYYY-MM-DD HH:MM:SS"
    std::string strFailedAt;       // of the last failed query
    std::string strError;          // UTF-8 text of the last failure (the client's texts)
    std::string strAlarm;          // the service's current alarm text (its record), or empty
    std::vector<client::Reading> readings; // of the last good query
    int nUser = 0;                 // who the last good query named (the telephone is that user's)
};

// "ok", "alarm", "stale" or "unreachable" for a room signed in to.
const char* RoomStateName(const RoomSnapshot& s);
// Whether the readings or the alarm text call for the alarm colour: an alarm
// other than "正常", a power cut, an open door or damper, the main
// temperature more than 5 degrees above the room set temperature.
bool ShowsAlarm(const RoomSnapshot& s);
// The body of /api/readings (and of each readings event).
std::string ReadingsJson(const RoomSnapshot& s);

class CRoom {
public:
    using SignedIn = std::function<bool(int room)>;

    CRoom(int index, RoomTarget target, uint8_t passwordMask, int refreshSeconds, SignedIn signedIn);
    ~CRoom();
    CRoom(const CRoom&) = delete;
    CRoom& operator=(const CRoom&) = delete;

    void Start();
    // Ends the poll thread and wakes every waiter.
    void Stop();

    int Index() const { return m_nIndex; }
    const RoomTarget& Target() const { return m_target; }
    RoomSnapshot Snapshot() const;

    // A query as soon as the poll thread is free, as user (the last one
    // signed in names the poll's user).
    void PollNow(int user);
    // Waits until a query newer than seq has finished, the deadline passes or
    // the room stops. The latest snapshot.
    RoomSnapshot WaitNewer(uint64_t seq, std::chrono::steady_clock::time_point deadline);
    bool Stopping() const { return m_bStop; }

    // Requests of the signed-in users, one connection each.
    client::RequestResult Login(int user, const std::string& password) const;
    client::RequestResult Update(int user, const std::string& temperature, const std::string& humidity,
                                 const std::string& telephone) const;
    // A full query as that user (its telephone), outside the poll.
    client::RequestResult Query(int user, client::CReadingBoard* board) const;

private:
    void Run();
    void PollOnce(int user);
    client::COperatorClient Client() const;

    const int m_nIndex;
    const RoomTarget m_target;
    const uint8_t m_byPasswordMask;
    const std::chrono::seconds m_refresh;
    const SignedIn m_signedIn;

    mutable std::mutex m_cs;
    std::condition_variable m_cvWake;    // the poll thread: a stop or a query wanted
    std::condition_variable m_cvChanged; // waiters: a new snapshot or a stop
    RoomSnapshot m_snapshot;
    bool m_bPollWanted = false;
    int m_nPollUser = 0;
    std::atomic<bool> m_bStop {false};
    std::thread m_thread;
};

// Local time now as "YYYY-MM-DD HH:MM:SS".
std::string NowText();

} // namespace orv::web
