// The camera side's listen thread: accepts every connection as it comes,
// holds it until its video request is in, and starts one session at a time.
#include "common/log/Log.h"
#include "lumacast/src/TcpTransfer/PendingConnections.h"
#include "lumacast/src/TcpTransfer/SocketOptions.h"
#include "lumacast/src/TcpTransfer/TcpTransfer.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace lumacast {

using orv::LOG_ERROR;
using orv::LOG_INFO;

namespace {

// Connections held while they send their request or wait for their turn.
constexpr size_t kMaxPendingConnections = 16;
// How often the thread looks whether the running session has ended.
constexpr int kSessionLookMs = 100;

} // namespace

CTcpTransfer::ConnPtr CTcpTransfer::StartSession(int fd)
{
    int error = TR_OK;
    ConnPtr conn = StartConnection(fd, 1, &error);
    if (error != TR_OK) {
        ORV_LOG(LOG_ERROR, "Create Server Recv Data Thread Failed.");
        Reap(conn);
        return nullptr;
    }
    m_bConnect = true;
    if (m_pfnAcceptCallBack) {
        try {
            m_pfnAcceptCallBack(conn->Token());
        } catch (...) {
            ORV_LOG(LOG_ERROR, "ServerProcContent Except.");
        }
    }
    return conn;
}

void CTcpTransfer::ListenThreadContent()
{
    ORV_LOG(LOG_INFO, "Start ListenThreadContent.");
    const int listenFd = m_hListenSocket;
    const int wakeFd = m_hWakeFd;
    CPendingConnections pending(kMaxPendingConnections, m_nRequestTimeOutMs);
    ConnPtr current;
    std::vector<pollfd> fds;
    while (m_bListen) {
        if (current && current->Closed()) {
            Reap(current);
            current.reset();
            m_bConnect = false;
        }
        // One session at a time: the next viewer whose request is in.
        for (int fd; !current && (fd = pending.TakeReady()) >= 0;)
            current = StartSession(fd);
        fds.assign({{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}});
        pending.AddPollFds(fds);
        int wait = pending.NextDeadlineMs();
        if (current)
            wait = wait < 0 ? kSessionLookMs : std::min(wait, kSessionLookMs);
        // Counts of refused connections are reported at least once a second.
        wait = wait < 0 ? 1000 : std::min(wait, 1000);
        int r = ::poll(fds.data(), fds.size(), wait);
        if (!m_bListen || (r > 0 && (fds[1].revents & POLLIN)))
            break;
        if (r < 0 && errno != EINTR) {
            ORV_LOG(LOG_ERROR, "poll Error.ErrorCode = %u.", static_cast<unsigned>(errno));
            pollfd w {wakeFd, POLLIN, 0};
            ::poll(&w, 1, 100);
            continue;
        }
        if (r > 0)
            pending.OnPoll(fds, 2);
        pending.Expire();
        if (r <= 0 || !(fds[0].revents & POLLIN))
            continue;
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                ORV_LOG(LOG_ERROR, "accept Error.ErrorCode = %u.", static_cast<unsigned>(errno));
                // Out of descriptors, for example: try again shortly, not in a tight loop.
                pollfd w {wakeFd, POLLIN, 0};
                ::poll(&w, 1, 100);
            }
            continue;
        }
        ORV_LOG(LOG_INFO, "Accept One Connect.hSocket = %d", fd);
        ConfigureConnection(fd, 1000, TimeOutMs());
        pending.Add(fd);
    }
    m_bListen = false;
    ORV_LOG(LOG_INFO, "End ListenThreadContent.");
}

} // namespace lumacast
