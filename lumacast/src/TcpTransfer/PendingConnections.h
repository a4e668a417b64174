#pragma once
// Connections to the camera side that wait for their turn. The camera side
// serves one session at a time; meanwhile new connections are held here
// (no thread of their own, only their descriptors in the listen thread's
// wait) until their video request is in. One that has not sent it within
// the request time-out, sends anything else first or goes away is closed,
// so idle or slow connections never keep a viewer from the picture.
#include <chrono>
#include <cstddef>
#include <poll.h>
#include <string>
#include <vector>

#include "lumacast/src/TcpTransfer/RateCount.h"

namespace lumacast {

class CPendingConnections {
public:
    CPendingConnections(size_t capacity, int requestTimeOutMs)
        : m_nCapacity(capacity), m_nRequestTimeOutMs(requestTimeOutMs)
    {
    }
    ~CPendingConnections();
    CPendingConnections(const CPendingConnections&) = delete;
    CPendingConnections& operator=(const CPendingConnections&) = delete;

    // Holds a new connection. When all places are taken a connection still
    // without its request gives way: the oldest of the peer address that
    // holds most such places (the newcomer counted), so that one host's
    // connections push out only each other, never a viewer elsewhere that
    // is still sending its request. With none such the new one is closed.
    void Add(int fd);
    // Appends the wait entries of the held connections to fds.
    void AddPollFds(std::vector<pollfd>& fds) const;
    // Acts on the wait's result for the entries appended by AddPollFds at `first`.
    void OnPoll(const std::vector<pollfd>& fds, size_t first);
    // Closes the connections past the request time-out.
    void Expire();
    // Milliseconds until the next request time-out, -1 with none pending.
    int NextDeadlineMs() const;
    // The connection whose request came first, -1 when none; it is no longer held.
    int TakeReady();
    size_t Size() const { return m_entries.size(); }

private:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        int fd;
        Clock::time_point since;
        bool ready;
        std::string peer; // the peer's address, without its port
    };
    // The place to give up for a newcomer from `peer`, or size() with none.
    size_t PlaceToGiveUp(const std::string& peer) const;
    // Looks at what the connection has sent; false when it is to be closed.
    bool Examine(Entry& e);
    void Drop(size_t i);
    void ReportCounts();

    const size_t m_nCapacity;
    const int m_nRequestTimeOutMs;
    std::vector<Entry> m_entries;
    CRateCount m_refused, m_timedOut, m_badRequest;
};

} // namespace lumacast
