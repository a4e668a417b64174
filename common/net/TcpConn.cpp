#include "common/net/TcpConn.h"

#include "common/net/SocketWait.h"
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

using tcpwait::Clock;
using tcpwait::kHeadLength;
using tcpwait::PollOne;
using tcpwait::Remaining;
using tcpwait::SetNonBlocking;

// While part of a head is in, look again this often for the rest.
constexpr int kPartialHeadPollMs = 10;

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

// Waits until the whole head is in (it may come in pieces) and copies it
// out without taking it from the socket.
bool CTcpConn::PeekHead(SOCKET socket, unsigned char* head, bool unlimited, Clock::time_point deadline)
{
    bool partial = false;
    for (;;) {
        short revents = 0;
        bool closed = false;
        if (!partial) {
            int rc = PollOne(socket, POLLIN, Remaining(unlimited, deadline), &revents, unlimited, deadline);
            if (rc < 0) {
                SetErrorCode("Recv Data TimeOut.ErrorCode = %d", errno);
                return false;
            }
            if (rc == 0) {
                SetError("Recv Data TimeOut");
                return false;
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
                return false;
            }
            closed = rc > 0 && (revents & (POLLRDHUP | POLLHUP | POLLERR));
        }
        if (revents & POLLNVAL) {
            SetErrorCode("Recv Data TimeOut.ErrorCode = %d", EBADF);
            return false;
        }
        ssize_t n = recv(socket, head, kHeadLength, MSG_PEEK);
        if (n == kHeadLength)
            return true;
        if (n == 0 || (n > 0 && closed)) {
            // The peer has closed the connection before a whole head came.
            SetErrorCode("Recv Package Header Failed.ErrorCode = %d", 0);
            return false;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            SetErrorCode("Recv Package Header Failed.ErrorCode = %d", errno);
            return false;
        }
        if (n > 0)
            partial = true;
        if (partial && Remaining(unlimited, deadline) == 0) {
            SetError("Recv Data TimeOut");
            return false;
        }
    }
}

// Reads a message of `length` bytes whose head is known to be in.
bool CTcpConn::RecvBody(char* buffer, SOCKET socket, size_t length, bool unlimited, Clock::time_point deadline)
{
    size_t got = 0;
    while (got < length) {
        ssize_t n = recv(socket, buffer + got, length - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
            continue;
        }
        if (n == 0) {
            SetErrorCode("Recv Package Failed.ErrorCode = %d", 0);
            return false;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            SetErrorCode("Recv Package Failed.ErrorCode = %d", errno);
            return false;
        }
        short revents = 0;
        int rc = PollOne(socket, POLLIN, Remaining(unlimited, deadline), &revents, unlimited, deadline);
        if (rc < 0) {
            SetErrorCode("Recv Package Failed.ErrorCode = %d", errno);
            return false;
        }
        if (rc == 0) {
            SetError("Recv Data TimeOut");
            return false;
        }
        if (revents & POLLNVAL) {
            SetErrorCode("Recv Package Failed.ErrorCode = %d", EBADF);
            return false;
        }
    }
    return true;
}

BOOL CTcpConn::RecvMsg(char* buffer, SOCKET socket, int bufferLength, int* messageLength)
{
    return RecvMsgWithin(buffer, socket, bufferLength, messageLength, TimeOutMs());
}

BOOL CTcpConn::RecvMsgWithin(char* buffer, SOCKET socket, int bufferLength, int* messageLength, int timeoutMs)
{
    // A server connection that waits for the next request's head may make
    // room for a newcomer at the connection limit; once the head is in, not.
    const bool lengthQuery = bufferLength == -1;
    if (lengthQuery)
        MarkWaiting(socket, true);
    // However the wait ends, the connection no longer waits for a head.
    class Busy {
    public:
        Busy(CTcpConn* conn, SOCKET socket, bool active) : m_conn(conn), m_socket(socket), m_active(active) {}
        ~Busy()
        {
            if (m_active)
                m_conn->MarkWaiting(m_socket, false);
        }

    private:
        CTcpConn* m_conn;
        SOCKET m_socket;
        bool m_active;
    } busy{this, socket, lengthQuery};
    const bool unlimited = timeoutMs < 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(unlimited ? 0 : timeoutMs);

    // A socket that is no socket fails the wait, as select() fails on it
    // (poll() would skip a negative one and wait).
    if (socket < 0) {
        SetErrorCode("Recv Data TimeOut.ErrorCode = %d", EBADF);
        return 0;
    }

    unsigned char head[kHeadLength];
    if (!PeekHead(socket, head, unlimited, deadline))
        return 0;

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
    return RecvBody(buffer, socket, length, unlimited, deadline);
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

} // namespace orv
