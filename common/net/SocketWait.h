#pragma once
// Waiting on one socket, shared by the two halves of the message connection
// (every connection's reads and writes, and the server's accept loop): a
// time-out that survives signals, and the switch to non-blocking mode.
#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <climits>

#include "common/net/TcpConn.h"

namespace orv::tcpwait {

using Clock = std::chrono::steady_clock;

// Every message starts with this many bytes: its length and its type.
constexpr int kHeadLength = 8;

// Time left before the deadline in milliseconds; -1 without limit.
inline int Remaining(bool unlimited, Clock::time_point deadline)
{
    if (unlimited)
        return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
        return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// poll() on one socket, restarted after a signal. Returns poll's result and
// the events seen.
inline int PollOne(SOCKET s, short events, int timeoutMs, short* revents, bool unlimited, Clock::time_point deadline)
{
    for (;;) {
        pollfd p{};
        p.fd = s;
        p.events = events;
        int rc = poll(&p, 1, timeoutMs);
        if (rc < 0 && errno == EINTR) {
            if (!unlimited) {
                timeoutMs = Remaining(unlimited, deadline);
            }
            continue;
        }
        *revents = p.revents;
        return rc;
    }
}

inline BOOL SetNonBlocking(SOCKET s)
{
    int flags = fcntl(s, F_GETFL, 0);
    if (flags < 0)
        return 0;
    return fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0 ? 1 : 0;
}

} // namespace orv::tcpwait
