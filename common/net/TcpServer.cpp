// The server half of the message connection: listening, taking connections
// as they come with a thread each, the limit of connections served at once,
// and ending them.
#include "common/net/TcpConn.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <vector>

#include "common/net/SocketWait.h"

namespace orv {

namespace {

using tcpwait::Clock;
using tcpwait::kHeadLength;
using tcpwait::PollOne;
using tcpwait::SetNonBlocking;

// The accept loop looks this often at finished connections and refusals to report.
constexpr int kAcceptPollMs = 1000;
// After a failed accept (no descriptors left, say) the loop waits this long, not spinning.
constexpr int kAcceptFailurePauseMs = 100;
// Connections on their way out after being shut down still hold a thread;
// at most this many times the limit exist at once.
constexpr size_t kLiveConnsPerLimit = 2;

} // namespace

BOOL CTcpConn::StartServer(int port, MsgHandler handler)
{
    if (m_hListenThread.joinable()) {
        SetErrorCode("Bind Socket Failed.ErrorCode = %d", EALREADY);
        return 0;
    }
    m_bListen = true;
    m_pfnHandleMsg = std::move(handler);
    if (!BindAndListen(port))
        return 0;
    m_evStop.Reset();
    const SOCKET listenSocket = m_hSocket;
    try {
        m_hListenThread = std::thread(&CTcpConn::AcceptThread, this, listenSocket);
    } catch (const std::system_error& e) {
        close(m_hSocket);
        m_hSocket = INVALID_SOCKET;
        SetErrorCode("Socket Listen Failed.ErrorCode = %d", e.code().value());
        return 0;
    }
    return 1;
}

BOOL CTcpConn::BindAndListen(int port)
{
    if (port < 0 || port > 65535) {
        if (m_hSocket != INVALID_SOCKET)
            close(m_hSocket);
        m_hSocket = INVALID_SOCKET;
        SetErrorCode("Bind Socket Failed.ErrorCode = %d", EINVAL);
        return 0;
    }
    // A restarted service must not wait for old connections in TIME_WAIT.
    int on = 1;
    if (m_hSocket != INVALID_SOCKET)
        setsockopt(m_hSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = m_ulListenAddress;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(m_hSocket, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        int code = errno;
        if (m_hSocket != INVALID_SOCKET)
            close(m_hSocket);
        m_hSocket = INVALID_SOCKET;
        SetErrorCode("Bind Socket Failed.ErrorCode = %d", code);
        return 0;
    }
    if (listen(m_hSocket, SOMAXCONN) != 0) {
        int code = errno;
        close(m_hSocket);
        m_hSocket = INVALID_SOCKET;
        SetErrorCode("Socket Listen Failed.ErrorCode = %d", code);
        return 0;
    }
    // The accept loop polls, then takes what is there without blocking.
    SetNonBlocking(m_hSocket);
    return 1;
}

void CTcpConn::AcceptThread(SOCKET listenSocket)
{
    // Connections are taken as they come: a read deadline per message, not a
    // pace, keeps a slow peer from holding the port.
    m_tmLastNotice = Clock::now();
    while (m_bListen) {
        short revents = 0;
        const int rc = PollOne(listenSocket, POLLIN, kAcceptPollMs, &revents, false,
                               Clock::now() + std::chrono::milliseconds(kAcceptPollMs));
        if (rc > 0 && m_bListen && !AcceptConnect(listenSocket) && m_bListen && errno != EAGAIN &&
            errno != EWOULDBLOCK)
            m_evStop.Wait(kAcceptFailurePauseMs);
        ReapConnections();
        ReportRefusals();
    }
}

void CTcpConn::SetMaxConnections(size_t limit)
{
    m_nMaxConns = limit > 0 ? limit : 1;
}

void CTcpConn::SetRefusalNotice(std::function<void(unsigned long)> notice)
{
    m_fnRefusalNotice = std::move(notice);
}

void CTcpConn::ReportRefusals()
{
    if (m_nRefused == 0 || Clock::now() - m_tmLastNotice < std::chrono::seconds(1))
        return;
    if (m_fnRefusalNotice)
        m_fnRefusalNotice(m_nRefused);
    m_nRefused = 0;
    m_tmLastNotice = Clock::now();
}

void CTcpConn::ConnEntry::Accepted(SOCKET socket, SOCKET handlerSocket)
{
    m_socket = socket;
    m_handlerSocket = handlerSocket;
    m_waitingSince = Clock::now();
}

void CTcpConn::ConnEntry::MarkWaiting(bool waiting)
{
    m_waiting = waiting;
    if (waiting)
        m_waitingSince = Clock::now();
}

bool CTcpConn::ConnEntry::RequestInSight() const
{
    unsigned char head[kHeadLength];
    return recv(m_socket, head, sizeof head, MSG_PEEK | MSG_DONTWAIT) == kHeadLength;
}

void CTcpConn::ConnEntry::Evict()
{
    shutdown(m_socket, SHUT_RDWR);
    m_evicted = true;
}

void CTcpConn::ConnEntry::ShutDown() const
{
    if (m_socket != INVALID_SOCKET)
        shutdown(m_socket, SHUT_RDWR);
}

void CTcpConn::ConnEntry::Finish()
{
    if (m_socket != INVALID_SOCKET)
        close(m_socket);
    m_socket = INVALID_SOCKET;
    m_done = true;
}

void CTcpConn::MarkWaiting(SOCKET handlerSocket, bool waiting)
{
    std::lock_guard<std::mutex> lock(m_csConns);
    // Newest first: a number closed by a finished handler may be in use again.
    for (auto it = m_mapConns.rbegin(); it != m_mapConns.rend(); ++it)
        if (it->second.Serves(handlerSocket)) {
            it->second.MarkWaiting(waiting);
            return;
        }
}

bool CTcpConn::MakeRoom()
{
    size_t live = 0;
    size_t served = 0;
    ConnEntry* idlest = nullptr;
    for (auto& [id, entry] : m_mapConns) {
        if (entry.Done())
            continue;
        ++live;
        if (entry.Evicted())
            continue;
        ++served;
        if (!entry.Waiting() || (idlest != nullptr && idlest->WaitingSince() <= entry.WaitingSince()))
            continue;
        // A request already waiting in the socket is about to be served.
        if (entry.RequestInSight())
            continue;
        idlest = &entry;
    }
    if (live >= kLiveConnsPerLimit * m_nMaxConns)
        return false;
    if (served < m_nMaxConns)
        return true;
    if (idlest == nullptr)
        return false;
    // Its handler sees the connection end and lets it go.
    idlest->Evict();
    return true;
}

BOOL CTcpConn::AcceptConnect(SOCKET listenSocket)
{
    SOCKET s = accept4(listenSocket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (s == INVALID_SOCKET) {
        const int code = errno;
        // The failure that ends the loop on a stop is no failure, nor is a
        // connection that was gone before we took it.
        if (m_bListen && code != EAGAIN && code != EWOULDBLOCK)
            SetErrorCode("Create Socket Connect Failed,accept Failed,ErrorCode = %d", code);
        errno = code;
        return 0;
    }
    if (!m_pfnHandleMsg) {
        close(s);
        return 0;
    }
    std::lock_guard<std::mutex> lock(m_csConns);
    if (!MakeRoom()) {
        close(s);
        ++m_nRefused;
        errno = EAGAIN;
        return 0;
    }
    // The handler gets a duplicate and closes it; the original stays
    // registered until the handler returned, so EndConnections can always
    // shut it down safely.
    SOCKET handlerSocket = fcntl(s, F_DUPFD_CLOEXEC, 0);
    if (handlerSocket == INVALID_SOCKET) {
        const int code = errno;
        SetErrorCode("Create Socket Connect Failed,accept Failed,ErrorCode = %d", code);
        close(s);
        errno = code;
        return 0;
    }
    const uint64_t id = m_nNextConn++;
    ConnEntry& entry = m_mapConns[id];
    entry.Accepted(s, handlerSocket);
    try {
        // The thread marks its entry done under m_csConns, so it cannot get
        // there before the entry is complete.
        entry.SetThread(std::thread(&CTcpConn::ConnectThread, this, id, handlerSocket, m_pfnHandleMsg));
    } catch (const std::system_error& e) {
        m_mapConns.erase(id);
        close(handlerSocket);
        close(s);
        SetErrorCode("Create Socket Connect Failed,accept Failed,ErrorCode = %d", e.code().value());
        errno = e.code().value();
        return 0;
    }
    return 1;
}

void CTcpConn::ConnectThread(uint64_t id, SOCKET handlerSocket, MsgHandler handler)
{
    try {
        handler(handlerSocket);
    } catch (...) {
        // A handler's exception must not end the process from this thread.
    }
    std::lock_guard<std::mutex> lock(m_csConns);
    auto it = m_mapConns.find(id);
    if (it != m_mapConns.end())
        it->second.Finish();
}

void CTcpConn::ReapConnections()
{
    std::vector<std::thread> finished;
    {
        std::lock_guard<std::mutex> lock(m_csConns);
        for (auto it = m_mapConns.begin(); it != m_mapConns.end();) {
            if (it->second.Done()) {
                std::thread thread = it->second.TakeThread();
                if (thread.joinable())
                    finished.push_back(std::move(thread));
                it = m_mapConns.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& t : finished)
        t.join();
}

void CTcpConn::EndConnections()
{
    std::lock_guard<std::mutex> endLock(m_csEnd);
    for (;;) {
        std::vector<std::thread> running;
        {
            std::lock_guard<std::mutex> lock(m_csConns);
            if (m_mapConns.empty())
                break;
            for (auto& [id, entry] : m_mapConns) {
                entry.ShutDown();
                std::thread thread = entry.TakeThread();
                if (thread.joinable())
                    running.push_back(std::move(thread));
            }
        }
        for (auto& t : running)
            t.join();
        ReapConnections();
    }
}

BOOL CTcpConn::StopServer()
{
    m_bListen = false;
    m_evStop.Set();
    // On Linux close() alone does not wake a thread blocked in accept();
    // shutdown does, and the socket is closed only after the thread ended.
    if (m_hSocket != INVALID_SOCKET)
        shutdown(m_hSocket, SHUT_RDWR);
    if (m_hListenThread.joinable())
        m_hListenThread.join();
    if (m_hSocket != INVALID_SOCKET) {
        close(m_hSocket);
        m_hSocket = INVALID_SOCKET;
    }
    return 1;
}

int CTcpConn::GetBoundPort() const
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (m_hSocket == INVALID_SOCKET || getsockname(m_hSocket, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return -1;
    return ntohs(addr.sin_port);
}

} // namespace orv
