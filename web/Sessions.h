#pragma once
// The browsers' sessions: a random 128-bit id (the cookie) with, for each
// room the browser signed in to, the controller user it signed in as.
// A session unused for the idle time is gone; logout kills it at once.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace orv::web {

using SteadyClock = std::chrono::steady_clock;

class CSessionTable {
public:
    static constexpr std::chrono::minutes kIdle {15};
    // Most sessions kept; a new one beyond that pushes out the least recently used.
    static constexpr size_t kMaxSessions = 4096;

    // now: the clock (tests move it).
    explicit CSessionTable(std::function<SteadyClock::time_point()> now = SteadyClock::now);

    // A fresh id signed in to room as user, carrying over the rooms of the
    // session `previous` (which ends: an id never survives a login). Empty
    // when no random id could be had.
    std::string SignIn(const std::string& previous, int room, int user);
    // The rooms and users of a live session; touches it (the idle time starts again).
    std::optional<std::map<int, int>> Use(const std::string& id);
    // The user a live session signed in to room as; touches it when touch is set.
    std::optional<int> UserIn(const std::string& id, int room, bool touch = true);
    void Kill(const std::string& id);
    // Whether any live session is signed in to room.
    bool AnyIn(int room);

private:
    struct Session {
        std::map<int, int> rooms;
        SteadyClock::time_point lastUse;
    };
    bool Live(const Session& s, SteadyClock::time_point now) const { return now - s.lastUse < kIdle; }
    void DropExpired(SteadyClock::time_point now);

    std::function<SteadyClock::time_point()> m_now;
    std::mutex m_cs;
    std::unordered_map<std::string, Session> m_sessions;
};

// 32 hexadecimal digits from the kernel's random source; empty on failure.
std::string RandomSessionId();

// Failed logins from one address: after the n-th failure that address waits
// 1, 2, 4, ... up to 30 seconds before its next try counts; other addresses
// are not affected.
class CLoginThrottle {
public:
    static constexpr int kMaxDelaySeconds = 30;
    static constexpr size_t kMaxAddresses = 4096;

    explicit CLoginThrottle(std::function<SteadyClock::time_point()> now = SteadyClock::now);

    // Seconds the address still has to wait (rounded up), 0 when it may try.
    int WaitSeconds(const std::string& address);
    void Failed(const std::string& address);
    void Succeeded(const std::string& address);

private:
    struct Entry {
        int failures = 0;
        SteadyClock::time_point until;
    };
    std::function<SteadyClock::time_point()> m_now;
    std::mutex m_cs;
    std::unordered_map<std::string, Entry> m_entries;
};

} // namespace orv::web
