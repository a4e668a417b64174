/*
 * Applies the kernel options a TCP connection runs with, sorts errno values into a dead connection
 * or another error, and gives the transport its clock and thread join. Failures of setsockopt are
 * not reported, so a connection goes on with whatever the kernel accepted.
 */
#include "lumacast/src/TcpTransfer/SocketOptions.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace lumacast {

namespace {

// Seconds: a silent peer is given up after 10 + 3 * 5 = 25, and the user time-out below is built
// from the same three values.
constexpr int kKeepIdleS = 10;
constexpr int kKeepIntervalS = 5;
constexpr int kKeepProbes = 3;

void SetTimeOutOption(int fd, int option, int ms)
{
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us.
    timeval tv {ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof(tv));
}

} // namespace

bool SetNonBlocking(int fd)
{
    int flags = ::fcntl(fd, F_GETFL, 0);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// EAGAIN and EINTR are left out because the connection is still usable after them.
bool IsBrokenErrno(int e)
{
    return e == EPIPE || e == ECONNRESET || e == ECONNABORTED || e == ENOTCONN || e == EBADF || e == ENOTSOCK ||
           e == ESHUTDOWN || e == ETIMEDOUT || e == EHOSTUNREACH;
}

void ConfigureConnection(int fd, int wakeMs, int sendTimeOutMs)
{
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    // Blocking mode is needed for the two time-outs below: a non-blocking call returns at once and
    // ignores them.
    int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    SetTimeOutOption(fd, SO_RCVTIMEO, wakeMs);
    // With zero or less the option stays unset, and a send may block without limit.
    if (sendTimeOutMs > 0)
        SetTimeOutOption(fd, SO_SNDTIMEO, sendTimeOutMs);
    int backlog = kSendBacklogBytes;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &backlog, sizeof(backlog));
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof(one));
    const int idle = kKeepIdleS, interval = kKeepIntervalS, probes = kKeepProbes;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle));
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof(interval));
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof(probes));
    // Sent data that stays unacknowledged as long ends the connection too.
    const unsigned userTimeOutMs = (kKeepIdleS + kKeepIntervalS * kKeepProbes) * 1000;
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeOutMs, sizeof(userTimeOutMs));
}

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void JoinUnlessSelf(std::thread& t)
{
    if (!t.joinable())
        return;
    // A thread that joins itself would deadlock, so it is detached and ends by itself.
    if (t.get_id() == std::this_thread::get_id())
        t.detach();
    else
        t.join();
}

} // namespace lumacast
