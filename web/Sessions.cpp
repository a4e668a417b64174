/*
 * Keeps in memory which user each session has in each room, and makes an address wait longer after
 * each failed login. A session id is replaced at every sign-in, while Use and UserIn look it up
 * and can extend its life. Both classes take the time from a clock function given to them and
 * guard their map with a mutex of their own.
 */
#include "web/Sessions.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>

namespace orv::web {

// Sixteen random bytes become 32 hex digits, a byte of 167 giving "a7". An empty result means the
// system gave no random bytes, and SignIn passes it on before touching the table.
std::string RandomSessionId()
{
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::string();
        got += static_cast<size_t>(n);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string id;
    for (unsigned char b : bytes) {
        id += kHex[b >> 4];
        id += kHex[b & 15];
    }
    return id;
}

CSessionTable::CSessionTable(std::function<SteadyClock::time_point()> now) : m_now(std::move(now)) {}

// Takes no lock itself: the caller must hold m_cs, as SignIn does.
void CSessionTable::DropExpired(SteadyClock::time_point now)
{
    std::erase_if(m_sessions, [&](const auto& entry) { return !Live(entry.second, now); });
}

std::string CSessionTable::SignIn(const std::string& previous, int room, int user)
{
    const std::string id = RandomSessionId();
    if (id.empty())
        return id;
    std::lock_guard<std::mutex> lock(m_cs);
    const SteadyClock::time_point now = m_now();
    Session fresh;
    auto old = m_sessions.find(previous);
    if (old != m_sessions.end()) {
        // A live session's rooms move to the new id: {0: 3} followed by a sign-in to room 1 as
        // user 5 becomes {0: 3, 1: 5}. An expired one passes nothing on.
        if (Live(old->second, now))
            fresh.rooms = old->second.rooms;
        m_sessions.erase(old);
    }
    fresh.rooms[room] = user;
    fresh.lastUse = now;
    // The previous session is already gone here, so renewing one in a full table pushes nobody
    // out. Otherwise expired sessions go first, then the one unused for longest.
    if (m_sessions.size() >= kMaxSessions) {
        DropExpired(now);
        if (m_sessions.size() >= kMaxSessions) {
            auto oldest = std::min_element(m_sessions.begin(), m_sessions.end(), [](const auto& a, const auto& b) {
                return a.second.lastUse < b.second.lastUse;
            });
            m_sessions.erase(oldest);
        }
    }
    m_sessions.emplace(id, std::move(fresh));
    return id;
}

std::optional<std::map<int, int>> CSessionTable::Use(const std::string& id)
{
    std::lock_guard<std::mutex> lock(m_cs);
    auto it = m_sessions.find(id);
    const SteadyClock::time_point now = m_now();
    if (it == m_sessions.end())
        return std::nullopt;
    if (!Live(it->second, now)) {
        m_sessions.erase(it);
        return std::nullopt;
    }
    it->second.lastUse = now;
    return it->second.rooms;
}

std::optional<int> CSessionTable::UserIn(const std::string& id, int room, bool touch)
{
    std::lock_guard<std::mutex> lock(m_cs);
    auto it = m_sessions.find(id);
    const SteadyClock::time_point now = m_now();
    if (it == m_sessions.end() || !Live(it->second, now))
        return std::nullopt;
    auto signedIn = it->second.rooms.find(room);
    if (signedIn == it->second.rooms.end())
        return std::nullopt;
    // Without touch the lookup leaves the session's age as it was, so a repeated check need not
    // keep it alive.
    if (touch)
        it->second.lastUse = now;
    return signedIn->second;
}

void CSessionTable::Kill(const std::string& id)
{
    std::lock_guard<std::mutex> lock(m_cs);
    m_sessions.erase(id);
}

// Leaves lastUse alone, so asking about a room never prolongs a session.
bool CSessionTable::AnyIn(int room)
{
    std::lock_guard<std::mutex> lock(m_cs);
    const SteadyClock::time_point now = m_now();
    for (const auto& [id, s] : m_sessions)
        if (Live(s, now) && s.rooms.count(room) != 0)
            return true;
    return false;
}

CLoginThrottle::CLoginThrottle(std::function<SteadyClock::time_point()> now) : m_now(std::move(now)) {}

int CLoginThrottle::WaitSeconds(const std::string& address)
{
    std::lock_guard<std::mutex> lock(m_cs);
    auto it = m_entries.find(address);
    if (it == m_entries.end())
        return 0;
    const auto left = it->second.until - m_now();
    if (left <= SteadyClock::duration::zero())
        return 0;
    // Rounded up, so 0.2 seconds left gives 1 and 0 means the wait is over. The entry stays after
    // that, and the next failure counts on from it.
    return static_cast<int>(std::chrono::ceil<std::chrono::seconds>(left).count());
}

void CLoginThrottle::Failed(const std::string& address)
{
    std::lock_guard<std::mutex> lock(m_cs);
    const SteadyClock::time_point now = m_now();
    // An address already listed adds no entry, so it needs no room made.
    if (m_entries.size() >= kMaxAddresses && m_entries.count(address) == 0) {
        // Addresses whose wait is over and that failed long ago go first.
        std::erase_if(m_entries, [&](const auto& e) {
            return now - e.second.until > std::chrono::seconds(kMaxDelaySeconds);
        });
        if (m_entries.size() >= kMaxAddresses)
            m_entries.erase(m_entries.begin());
    }
    Entry& e = m_entries[address];
    // The delay doubles from 1 second: 1, 2, 4, 8, up to kMaxDelaySeconds. Stopping the count at
    // 16 keeps the shift at 15 or less, so it cannot overflow.
    e.failures = std::min(e.failures + 1, 16);
    const int delay = std::min(kMaxDelaySeconds, 1 << (e.failures - 1));
    e.until = now + std::chrono::seconds(delay);
}

void CLoginThrottle::Succeeded(const std::string& address)
{
    std::lock_guard<std::mutex> lock(m_cs);
    m_entries.erase(address);
}

} // namespace orv::web
