#include "common/net/TcpConn.h"

#include "platform/ByteOrder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

namespace orv {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kHeadLength = 8;
constexpr int kAcceptPauseMs = 1000;
// While part of a head is in, look again this often for the rest.
constexpr int kPartialHeadPollMs = 10;

// Time left before the deadline in milliseconds; -1 without limit.
int Remaining(bool unlimited, Clock::time_point deadline)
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
int PollOne(SOCKET s, short events, int timeoutMs, short* revents, bool unlimited, Clock::time_point deadline)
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

BOOL SetNonBlocking(SOCKET s)
{
    int flags = fcntl(s, F_GETFL, 0);
    if (flags < 0)
        return 0;
    return fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0 ? 1 : 0;
}

} // namespace

CTcpConn::CTcpConn()
    : m_hSocket(INVALID_SOCKET), m_hConnSocket(INVALID_SOCKET), m_bListen(true), m_tvTimeOut{-1, 0}
{
}

CTcpConn::~CTcpConn()
{
    StopServer();
    EndConnections();
    if (m_hConnSocket != INVALID_SOCKET) {
        close(m_hConnSocket);
        m_hConnSocket = INVALID_SOCKET;
    }
}

void CTcpConn::SetError(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_csError);
    m_strError = text;
}

void CTcpConn::SetErrorCode(const char* format, int code)
{
    char text[128];
    std::snprintf(text, sizeof text, format, code);
    SetError(text);
}

std::string CTcpConn::GetErrorText() const
{
    std::lock_guard<std::mutex> lock(m_csError);
    return m_strError;
}

void CTcpConn::SetTimeOut(long seconds, long microseconds)
{
    std::lock_guard<std::mutex> lock(m_csTimeOut);
    m_tvTimeOut.tv_sec = seconds;
    m_tvTimeOut.tv_usec = microseconds;
}

int CTcpConn::TimeOutMs() const
{
    timeval tv;
    {
        std::lock_guard<std::mutex> lock(m_csTimeOut);
        tv = m_tvTimeOut;
    }
    if (tv.tv_sec < 0)
        return -1;
    long long ms = static_cast<long long>(tv.tv_sec) * 1000 + (tv.tv_usec > 0 ? (tv.tv_usec + 999) / 1000 : 0);
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

BOOL CTcpConn::Init()
{
    if (m_hConnSocket != INVALID_SOCKET) {
        shutdown(m_hConnSocket, SHUT_RD);
        close(m_hConnSocket);
        m_hConnSocket = INVALID_SOCKET;
    }
    // A second Init before any use would otherwise leak the first socket; a
    // listening socket belongs to the accept thread and stays.
    if (m_hSocket != INVALID_SOCKET && !m_hListenThread.joinable()) {
        close(m_hSocket);
        m_hSocket = INVALID_SOCKET;
    }
    if (m_hSocket != INVALID_SOCKET) {
        SetErrorCode("Create socket Failed,ErrorCode = %d", EBUSY);
        return 0;
    }
    m_hSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_hSocket == INVALID_SOCKET) {
        SetErrorCode("Create socket Failed,ErrorCode = %d", errno);
        return 0;
    }
    return 1;
}

BOOL CTcpConn::ConnectToServer(const std::string& ip, int port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (port < 0 || port > 65535 || inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1) {
        SetErrorCode("Connect To Server Failed.ErrorCode = %d", EINVAL);
        return 0;
    }
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(m_hSocket, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        SetErrorCode("Connect To Server Failed.ErrorCode = %d", errno);
        return 0;
    }
    m_hConnSocket = m_hSocket;
    m_hSocket = INVALID_SOCKET;
    SetNonBlocking(m_hConnSocket);
    return 1;
}

BOOL CTcpConn::SendMsg(const char* data, SOCKET socket, int length)
{
    if (data == nullptr)
        return 0;
    if (length < 0) {
        SetErrorCode("Send Data Failed.ErrorCode = %d", EINVAL);
        return 0;
    }
    // poll() skips a negative descriptor instead of failing as select() does.
    if (socket < 0) {
        SetErrorCode("Send Data Failed.ErrorCode = %d", EBADF);
        return 0;
    }
    const int timeoutMs = TimeOutMs();
    const bool unlimited = timeoutMs < 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(unlimited ? 0 : timeoutMs);

    // The socket is non-blocking, so a send may take only part of the
    // message: wait for room again and send the rest, all within the time-out.
    int sent = 0;
    do {
        short revents = 0;
        int rc = PollOne(socket, POLLOUT, Remaining(unlimited, deadline), &revents, unlimited, deadline);
        if (rc < 0) {
            SetErrorCode("Send Data Failed.ErrorCode = %d", errno);
            return 0;
        }
        if (rc == 0) {
            SetError("Send Data TimeOut.");
            return 0;
        }
        if (revents & POLLNVAL) {
            SetErrorCode("Send Data Failed.ErrorCode = %d", EBADF);
            return 0;
        }
        // A closed peer must fail the send, not raise SIGPIPE.
        ssize_t n = send(socket, data + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            SetErrorCode("Send Data Failed.ErrorCode = %d", errno);
            return 0;
        }
        sent += static_cast<int>(n);
    } while (sent < length);
    return 1;
}

BOOL CTcpConn::RecvMsg(char* buffer, SOCKET socket, int bufferLength, int* messageLength)
{
    const int timeoutMs = TimeOutMs();
    const bool unlimited = timeoutMs < 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(unlimited ? 0 : timeoutMs);

    // A socket that is no socket fails the wait, as select() fails on it
    // (poll() would skip a negative one and wait).
    if (socket < 0) {
        SetErrorCode("Recv Data TimeOut.ErrorCode = %d", EBADF);
        return 0;
    }

    // Wait until the whole head is in; it may come in pieces.
    unsigned char head[kHeadLength];
    bool partial = false;
    for (;;) {
        short revents = 0;
        bool closed = false;
        if (!partial) {
            int rc = PollOne(socket, POLLIN, Remaining(unlimited, deadline), &revents, unlimited, deadline);
            if (rc < 0) {
                SetErrorCode("Recv Data TimeOut.ErrorCode = %d", errno);
                return 0;
            }
            if (rc == 0) {
                SetError("Recv Data TimeOut");
                return 0;
            }
        } else {
            // Part of the head is readable already, so POLLIN would not wait;
            // look again shortly, at once when the peer has closed.
            int wait = Remaining(unlimited, deadline);
            if (wait < 0 || wait > kPartialHeadPollMs)
                wait = kPartialHeadPollMs;
            int rc = PollOne(socket, POLLRDHUP, wait, &revents, unlimited, deadline);
            if (rc < 0) {
                SetErrorCode("Recv Data TimeOut.ErrorCode = %d", errno);
                return 0;
            }
            closed = rc > 0 && (revents & (POLLRDHUP | POLLHUP | POLLERR));
        }
        if (revents & POLLNVAL) {
            SetErrorCode("Recv Data TimeOut.ErrorCode = %d", EBADF);
            return 0;
        }
        ssize_t n = recv(socket, head, sizeof head, MSG_PEEK);
        if (n == kHeadLength)
            break;
        if (n == 0 || (n > 0 && closed)) {
            // The peer has closed the connection before a whole head came.
            SetErrorCode("Recv Package Header Failed.ErrorCode = %d", 0);
            return 0;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            SetErrorCode("Recv Package Header Failed.ErrorCode = %d", errno);
            return 0;
        }
        if (n > 0)
            partial = true;
        if (partial && Remaining(unlimited, deadline) == 0) {
            SetError("Recv Data TimeOut");
            return 0;
        }
    }

    const uint32_t length = orv::GetBe32(head);
    // The length counts the head; anything shorter, or too long to report,
    // cannot be a message.
    if (length < kHeadLength || length > static_cast<uint32_t>(INT_MAX)) {
        SetErrorCode("Recv Package Header Failed.ErrorCode = %d", EINVAL);
        return 0;
    }
    if (bufferLength == -1) {
        if (messageLength != nullptr)
            *messageLength = static_cast<int>(length);
        return 1;
    }
    if (buffer == nullptr)
        return 0;
    if (bufferLength < 0 || length > static_cast<uint32_t>(bufferLength)) {
        // Left unread: the caller's buffer cannot hold it.
        SetErrorCode("Recv Package Failed.ErrorCode = %d", EMSGSIZE);
        return 0;
    }

    std::memset(buffer, 0, static_cast<size_t>(bufferLength));
    size_t got = 0;
    while (got < length) {
        ssize_t n = recv(socket, buffer + got, length - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
            continue;
        }
        if (n == 0) {
            SetErrorCode("Recv Package Failed.ErrorCode = %d", 0);
            return 0;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            SetErrorCode("Recv Package Failed.ErrorCode = %d", errno);
            return 0;
        }
        short revents = 0;
        int rc = PollOne(socket, POLLIN, Remaining(unlimited, deadline), &revents, unlimited, deadline);
        if (rc < 0) {
            SetErrorCode("Recv Package Failed.ErrorCode = %d", errno);
            return 0;
        }
        if (rc == 0) {
            SetError("Recv Data TimeOut");
            return 0;
        }
        if (revents & POLLNVAL) {
            SetErrorCode("Recv Package Failed.ErrorCode = %d", EBADF);
            return 0;
        }
    }
    return 1;
}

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
    return 1;
}

void CTcpConn::AcceptThread(SOCKET listenSocket)
{
    while (m_bListen) {
        AcceptConnect(listenSocket);
        ReapConnections();
        // At most one new connection a second; a stop cuts the pause short.
        m_evStop.Wait(kAcceptPauseMs);
    }
}

BOOL CTcpConn::AcceptConnect(SOCKET listenSocket)
{
    SOCKET s = accept4(listenSocket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (s == INVALID_SOCKET) {
        // The failure that ends the loop on a stop is no failure.
        if (m_bListen)
            SetErrorCode("Create Socket Connect Failed,accept Failed,ErrorCode = %d", errno);
        return 0;
    }
    if (!m_pfnHandleMsg) {
        close(s);
        return 0;
    }
    // The handler gets a duplicate and closes it; the original stays
    // registered until the handler returned, so EndConnections can always
    // shut it down safely.
    SOCKET handlerSocket = fcntl(s, F_DUPFD_CLOEXEC, 0);
    if (handlerSocket == INVALID_SOCKET) {
        SetErrorCode("Create Socket Connect Failed,accept Failed,ErrorCode = %d", errno);
        close(s);
        return 0;
    }
    std::lock_guard<std::mutex> lock(m_csConns);
    const uint64_t id = m_nNextConn++;
    ConnEntry& entry = m_mapConns[id];
    entry.socket = s;
    try {
        // The thread marks its entry done under m_csConns, so it cannot get
        // there before the entry is complete.
        entry.thread = std::thread(&CTcpConn::ConnectThread, this, id, handlerSocket, m_pfnHandleMsg);
    } catch (const std::system_error& e) {
        m_mapConns.erase(id);
        close(handlerSocket);
        close(s);
        SetErrorCode("Create Socket Connect Failed,accept Failed,ErrorCode = %d", e.code().value());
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
    if (it != m_mapConns.end()) {
        if (it->second.socket != INVALID_SOCKET)
            close(it->second.socket);
        it->second.socket = INVALID_SOCKET;
        it->second.done = true;
    }
}

void CTcpConn::ReapConnections()
{
    std::vector<std::thread> finished;
    {
        std::lock_guard<std::mutex> lock(m_csConns);
        for (auto it = m_mapConns.begin(); it != m_mapConns.end();) {
            if (it->second.done) {
                if (it->second.thread.joinable())
                    finished.push_back(std::move(it->second.thread));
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
                // Wakes a handler waiting in RecvMsg: it sees the connection end.
                if (entry.socket != INVALID_SOCKET)
                    shutdown(entry.socket, SHUT_RDWR);
                if (entry.thread.joinable())
                    running.push_back(std::move(entry.thread));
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

BOOL CTcpConn::Close()
{
    if (m_hConnSocket != INVALID_SOCKET) {
        shutdown(m_hConnSocket, SHUT_RD);
        close(m_hConnSocket);
        m_hConnSocket = INVALID_SOCKET;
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
