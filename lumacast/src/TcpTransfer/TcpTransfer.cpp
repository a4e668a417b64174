#include "lumacast/src/TcpTransfer/TcpTransfer.h"

#include "common/log/Log.h"
#include "lumacast/src/TcpTransfer/Wire.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace lumacast {

using orv::LOG_DEBUG;
using orv::LOG_ERROR;
using orv::LOG_INFO;

namespace {

// A connect that gets no answer gives up after this long.
constexpr int kConnectTimeOutMs = 10000;
// Received frames kept for the decoder at most: video, sound (20 ms blocks).
constexpr size_t kMaxQueuedFrames[2] = {16, 128};

bool SetNonBlocking(int fd)
{
    int flags = ::fcntl(fd, F_GETFL, 0);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool IsBrokenErrno(int e)
{
    return e == EPIPE || e == ECONNRESET || e == ECONNABORTED || e == ENOTCONN || e == EBADF || e == ENOTSOCK ||
           e == ESHUTDOWN;
}

int QueueIndex(int queue)
{
    return queue == QUEUE_VIDEO ? 0 : queue == QUEUE_AUDIO ? 1 : 2;
}

void JoinUnlessSelf(std::thread& t)
{
    if (!t.joinable())
        return;
    if (t.get_id() == std::this_thread::get_id())
        t.detach();
    else
        t.join();
}

} // namespace

// ---- connection ----------------------------------------------------------

CTcpTransfer::CConnection::~CConnection()
{
    JoinUnlessSelf(recvThread);
    if (fd >= 0)
        ::close(fd);
}

void CTcpTransfer::CConnection::Shut()
{
    if (!closed.exchange(true))
        ::shutdown(fd, SHUT_RDWR);
    for (CQueue& q : queues)
        q.event.Set();
    closedEvent.Set();
}

// ---- life ----------------------------------------------------------------

CTcpTransfer::CTcpTransfer()
{
    ResetState();
}

CTcpTransfer::~CTcpTransfer()
{
    try {
        DisConnectServer();
    } catch (...) {
        // Nothing leaves the destructor.
    }
}

void CTcpTransfer::ResetState()
{
    m_bAutoConnect = 1;
    m_bInit = false;
    m_bConnect = false;
    m_bListen = false;
    m_bSyn = false;
    m_nMode = MODE_CLIENT;
    m_usBoundPort = 0;
    m_pfnAcceptCallBack = nullptr;
}

int CTcpTransfer::TimeOutMs() const
{
    long sec = m_lTimeOutSec.load();
    if (sec < 0)
        return -1;
    return static_cast<int>(sec * 1000 + m_lTimeOutUsec.load() / 1000);
}

void CTcpTransfer::SetTimeOut(long seconds, long microseconds)
{
    m_lTimeOutSec = seconds;
    m_lTimeOutUsec = microseconds;
}

int CTcpTransfer::SetPackageMaxSize(unsigned long size)
{
    ORV_LOG(LOG_INFO, "SetPackageMaxSize.ulPackageMaxSize = %u", static_cast<unsigned>(size));
    if (size == 0) {
        ORV_LOG(LOG_ERROR, "SetPackageMaxSize Refused.ulPackageMaxSize = 0");
        return TR_BAD_ARGUMENT;
    }
    m_ulPackageMaxSize = size;
    return TR_OK;
}

int CTcpTransfer::SetAutoConnectMode(BOOL autoConnect)
{
    m_bAutoConnect = autoConnect;
    return 1;
}

BOOL CTcpTransfer::IsConnected() const
{
    return m_bInit && m_bConnect;
}

BOOL CTcpTransfer::IsListening() const
{
    return m_bInit && m_bListen;
}

// ---- set-up and teardown -------------------------------------------------

int CTcpTransfer::Init(int nType, BOOL bSyn)
{
    ORV_LOG(LOG_INFO, "Start Init.nType = %d,bSyn = %d.", nType, bSyn);
    std::lock_guard<std::recursive_mutex> state(m_csState);
    DisConnectServer();
    StopServer();
    const bool datagram = nType == 2;
    int fd = ::socket(AF_INET, (datagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ORV_LOG(LOG_ERROR, "Create Socket Failed.");
        return TR_SOCKET_CREATE;
    }
    m_hSocket = fd;
    if (datagram)
        m_nMode = MODE_DATAGRAM;
    m_bSyn = bSyn;
    m_bInit = true;
    ORV_LOG(LOG_INFO, "End Init.");
    return TR_OK;
}

int CTcpTransfer::RefuseWithoutSocket()
{
    if (m_nMode == MODE_DATAGRAM) {
        ORV_LOG(LOG_ERROR, "UDP No Right.");
        return TR_NO_RIGHT;
    }
    if (m_hSocket < 0) {
        ORV_LOG(LOG_ERROR, "Invalid socket.");
        return TR_BAD_ARGUMENT;
    }
    return TR_OK;
}

CTcpTransfer::ConnPtr CTcpTransfer::StartConnection(int fd, BOOL startRecvThread, int* error)
{
    auto conn = std::make_shared<CConnection>();
    conn->fd = fd;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    // Blocking reads and writes with the time-out as their limit: a package
    // goes in and out with few calls, and a close (shutdown) wakes them.
    int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    const int ms = TimeOutMs();
    if (ms > 0) {
        timeval tv {ms / 1000, (ms % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    }
    {
        std::lock_guard<std::mutex> lock(m_csConns);
        conn->token = m_nextToken++;
        m_conns[conn->token] = conn;
    }
    *error = TR_OK;
    if (startRecvThread) {
        try {
            conn->recvThread = std::thread([this, conn] {
                ORV_LOG(LOG_INFO, "Start RecvDataThread");
                RecvDataThreadContent(conn);
                ORV_LOG(LOG_INFO, "End RecvDataThread");
            });
        } catch (...) {
            *error = TR_RECV_THREAD;
        }
    }
    return conn;
}

int CTcpTransfer::ConnectToServer(const char* address, unsigned short port, BOOL bNoRecvThread)
{
    ORV_LOG(LOG_INFO, "Ip = %s,Port = %d.", address ? address : "(null)", port);
    if (address == nullptr) {
        ORV_LOG(LOG_ERROR, "Ip Is NULL.");
        return TR_BAD_ARGUMENT;
    }
    std::lock_guard<std::recursive_mutex> state(m_csState);
    if (int refused = RefuseWithoutSocket())
        return refused;
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    const int fd = m_hSocket;
    auto fail = [&](const char* what, int code) {
        ORV_LOG(LOG_ERROR, what, static_cast<unsigned>(code));
        ::close(fd);
        m_hSocket = -1;
        m_bInit = false;
        return TR_SYSTEM;
    };
    if (::inet_pton(AF_INET, address, &addr.sin_addr) != 1)
        return fail("connect Error.ErrorCode = %u.", EINVAL);
    // The connect itself waits at most kConnectTimeOutMs, whatever the mode.
    if (!SetNonBlocking(fd))
        return fail("ioctlsocket Error.ErrorCode = %u.", errno);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        if (errno != EINPROGRESS)
            return fail("connect Error.ErrorCode = %u.", errno);
        pollfd p {fd, POLLOUT, 0};
        int r = ::poll(&p, 1, kConnectTimeOutMs);
        int soError = 0;
        socklen_t len = sizeof(soError);
        if (r <= 0)
            return fail("connect Error.ErrorCode = %u.", r == 0 ? ETIMEDOUT : errno);
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError != 0)
            return fail("connect Error.ErrorCode = %u.", soError);
    }
    m_hSocket = -1;
    int error = TR_OK;
    ConnPtr conn = StartConnection(fd, !bNoRecvThread, &error);
    {
        std::lock_guard<std::mutex> lock(m_csConns);
        m_hClient = conn->token;
    }
    m_bConnect = true;
    if (error != TR_OK) {
        ORV_LOG(LOG_ERROR, "Create Recv Data Thread Failed.");
        return error;
    }
    m_nMode = MODE_CLIENT;
    ORV_LOG(LOG_INFO, "End ConnectToServer.");
    return TR_OK;
}

int CTcpTransfer::StartServer(unsigned short port, AcceptHandler handler)
{
    ORV_LOG(LOG_INFO, "Start StartServer.Port = %d", port);
    std::lock_guard<std::recursive_mutex> state(m_csState);
    if (int refused = RefuseWithoutSocket())
        return refused;
    m_nMode = MODE_SERVER;
    m_pfnAcceptCallBack = std::move(handler);
    const int fd = m_hSocket;
    auto fail = [&](const char* what) {
        ORV_LOG(LOG_ERROR, what, static_cast<unsigned>(errno));
        ::close(fd);
        m_hSocket = -1;
        m_bInit = false;
        return TR_SYSTEM;
    };
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = m_ulListenAddress.load();
    addr.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
        return fail("bing Error.ErrorCode = %u.");
    if (::listen(fd, SOMAXCONN) != 0)
        return fail("listen Error.ErrorCode = %u.");
    // The listen thread waits with poll, so the socket never blocks an accept.
    if (!SetNonBlocking(fd))
        return fail("ioctlsocket Error.ErrorCode = %u.");
    socklen_t len = sizeof(addr);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        m_usBoundPort = ntohs(addr.sin_port);
    m_hWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_hWakeFd < 0)
        return fail("eventfd Error.ErrorCode = %u.");
    m_hListenSocket = fd;
    m_hSocket = -1;
    m_bListen = true;
    try {
        m_hListenThread = std::thread([this] { ListenThreadContent(); });
    } catch (...) {
        m_bListen = false;
        ORV_LOG(LOG_ERROR, "Create Server Listen Thread Failed.");
        return TR_LISTEN_THREAD;
    }
    ORV_LOG(LOG_INFO, "End StartServer.");
    return TR_OK;
}

void CTcpTransfer::CloseListener()
{
    m_bListen = false;
    if (m_hWakeFd >= 0) {
        uint64_t one = 1;
        ssize_t n = ::write(m_hWakeFd, &one, sizeof(one));
        (void)n;
    }
}

void CTcpTransfer::Reap(const ConnPtr& conn)
{
    conn->Shut();
    JoinUnlessSelf(conn->recvThread);
    std::lock_guard<std::mutex> lock(m_csConns);
    m_conns.erase(conn->token);
    if (m_hClient == conn->token)
        m_hClient = INVALID_SOCKET;
}

void CTcpTransfer::CloseAllConnections()
{
    std::vector<ConnPtr> all;
    {
        std::lock_guard<std::mutex> lock(m_csConns);
        for (auto& [token, conn] : m_conns)
            all.push_back(conn);
    }
    for (const ConnPtr& conn : all)
        conn->Shut();
    // The listen thread may be waiting for its connection to close: it ends now.
    CloseListener();
    JoinUnlessSelf(m_hListenThread);
    for (const ConnPtr& conn : all)
        Reap(conn);
}

int CTcpTransfer::DisConnectServer()
{
    std::lock_guard<std::recursive_mutex> state(m_csState);
    m_bConnect = false;
    CloseAllConnections();
    for (int* fd : {&m_hSocket, &m_hListenSocket, &m_hWakeFd}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    ResetState();
    return TR_OK;
}

int CTcpTransfer::StopServer()
{
    return DisConnectServer();
}

int CTcpTransfer::CloseConnect(SOCKET* connection)
{
    if (connection == nullptr || *connection == INVALID_SOCKET)
        return TR_BAD_ARGUMENT;
    if (m_nMode != MODE_SERVER)
        return TR_NO_RIGHT;
    // A token that is already gone closes nothing: tokens are never reused.
    if (ConnPtr conn = FindConnection(*connection))
        conn->Shut();
    *connection = INVALID_SOCKET;
    return TR_OK;
}

SOCKET CTcpTransfer::ClientSocket() const
{
    std::lock_guard<std::mutex> lock(m_csConns);
    return m_hClient;
}

void CTcpTransfer::CloseConnection(SOCKET connection)
{
    if (connection == INVALID_SOCKET)
        return;
    if (ConnPtr conn = FindConnection(connection))
        conn->Shut();
}

CTcpTransfer::ConnPtr CTcpTransfer::FindConnection(SOCKET token)
{
    std::lock_guard<std::mutex> lock(m_csConns);
    if (token == INVALID_SOCKET)
        token = m_hClient;
    auto it = m_conns.find(token);
    return it == m_conns.end() ? nullptr : it->second;
}

// ---- threads -------------------------------------------------------------

void CTcpTransfer::ListenThreadContent()
{
    ORV_LOG(LOG_INFO, "Start ListenThreadContent.");
    const int listenFd = m_hListenSocket;
    const int wakeFd = m_hWakeFd;
    while (m_bListen) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        int r = ::poll(fds, 2, -1);
        if (!m_bListen || (r > 0 && (fds[1].revents & POLLIN)))
            break;
        if (r <= 0)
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
        int error = TR_OK;
        ConnPtr conn = StartConnection(fd, 1, &error);
        if (error != TR_OK) {
            ORV_LOG(LOG_ERROR, "Create Server Recv Data Thread Failed.");
            Reap(conn);
            continue;
        }
        m_bConnect = true;
        if (m_pfnAcceptCallBack) {
            try {
                m_pfnAcceptCallBack(conn->token);
            } catch (...) {
                ORV_LOG(LOG_ERROR, "ServerProcContent Except.");
            }
        }
        // One connection at a time: the next is accepted once this one closed.
        while (m_bListen && !conn->closedEvent.Wait(200)) {
        }
        Reap(conn);
        m_bConnect = false;
    }
    m_bListen = false;
    ORV_LOG(LOG_INFO, "End ListenThreadContent.");
}

void CTcpTransfer::RecvDataThreadContent(ConnPtr conn)
{
    ORV_LOG(LOG_INFO, "Start RecvDataThreadContent.");
    while (!conn->closed) {
        int error = TR_OK;
        NetMsgPtr msg = RecvPackage(*conn, &error);
        if (!msg) {
            if (!conn->closed)
                ORV_LOG(LOG_ERROR, "RecvPackage Failed.ErrorCode = %d", error);
            break;
        }
        const uint32_t type = MessageType(msg->GetBuf(), msg->GetLen());
        const int index = type == 1003 ? 0 : type == 1004 ? 1 : 2;
        CQueue& q = conn->queues[index];
        {
            std::lock_guard<std::mutex> lock(q.lock);
            // Frames that wait too long are stale: a peer faster than the
            // decoder costs the oldest frames, not unbounded memory.
            if (index < 2 && q.messages.size() >= kMaxQueuedFrames[index]) {
                q.messages.pop_front();
                ORV_LOG(LOG_DEBUG, "Recv Queue Full.Drop Oldest Frame.uType = %d", static_cast<int>(type));
            }
            q.messages.push_back(std::move(msg));
            q.event.Set();
        }
        // A hang-up ends the connection's traffic; what was queued is still read.
        if (type == 1005) {
            if (m_nMode == MODE_CLIENT)
                m_bConnect = false;
            break;
        }
    }
    conn->recvDone = true;
    if (m_nMode == MODE_CLIENT)
        m_bConnect = false;
    conn->Shut();
    ORV_LOG(LOG_INFO, "End RecvDataThreadContent.");
}

// ---- receiving -----------------------------------------------------------

int CTcpTransfer::RecvBytes(CConnection& conn, unsigned char* position, size_t length)
{
    if (position == nullptr || length == 0)
        return TR_BAD_ARGUMENT;
    while (length > 0) {
        if (conn.closed)
            return TR_BROKEN;
        ssize_t n = ::recv(conn.fd, position, length, MSG_WAITALL);
        if (n > 0) {
            position += n;
            length -= static_cast<size_t>(n);
            continue;
        }
        if (n == 0)
            return TR_BROKEN;
        if (errno == EINTR)
            continue;
        // A read never times out: it waits until the bytes come or the connection breaks.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            continue;
        if (!IsBrokenErrno(errno))
            ORV_LOG(LOG_ERROR, "System Error.ErrorCode = %d.", errno);
        return TR_BROKEN;
    }
    return TR_OK;
}

std::vector<unsigned char> CBufferPool::Take(size_t size)
{
    {
        std::lock_guard<std::mutex> lock(m_cs);
        for (auto it = m_free.begin(); it != m_free.end(); ++it)
            if (it->size() >= size) {
                std::vector<unsigned char> b = std::move(*it);
                m_free.erase(it);
                return b;
            }
    }
    std::vector<unsigned char> b;
    b.resize(size);
    return b;
}

void CBufferPool::Give(std::vector<unsigned char>&& buffer)
{
    // Only buffers worth keeping: small ones cost nothing to make again.
    if (buffer.size() < 65536 || buffer.size() > kMaxMessageSize + 1)
        return;
    std::lock_guard<std::mutex> lock(m_cs);
    if (m_free.size() < kKeep)
        m_free.push_back(std::move(buffer));
}

NetMsgPtr CTcpTransfer::RecvPackage(CConnection& conn, int* error)
{
    // Every claim is checked before anything is allocated for it; a peer that
    // breaks the framing is cut off (the stream can no longer be trusted).
    auto reject = [&](const char* format, unsigned a, unsigned b) -> NetMsgPtr {
        ORV_LOG(LOG_ERROR, format, a, b);
        *error = TR_BROKEN;
        return nullptr;
    };
    unsigned char probe[kMsgHeadSize];
    std::vector<unsigned char> buffer;
    uint32_t total = 0; // the message's own length, once its head is in
    uint32_t assembled = 0;
    uint32_t count = 0;
    for (uint32_t expected = 0;; ++expected) {
        unsigned char raw[kPackageHeadSize];
        int r = RecvBytes(conn, raw, sizeof(raw));
        if (r != TR_OK) {
            *error = r;
            return nullptr;
        }
        const PackageHead h = DecodePackageHead(raw);
        if (h.flag != kPackageFlag)
            return reject("Package Flag Error.Flag = %x,Index = %u", h.flag, h.index);
        if (h.index != expected)
            return reject("Package Index Error.Index = %u,Expected = %u", h.index, expected);
        if (expected == 0)
            count = h.count;
        if (count == 0 || h.count != count)
            return reject("Package Count Error.Count = %u,First = %u", h.count, count);
        const uint32_t limit = total != 0 ? total : kMaxMessageSize;
        // Each package still to come carries at least one byte.
        const uint64_t need = uint64_t(assembled) + h.size + (count - 1 - expected);
        if (h.size == 0 || need > limit)
            return reject("Package Size Error.PackageSize = %u,Assembled = %u", h.size, assembled);
        uint32_t left = h.size;
        // Until the message's own head is in, its bytes go to the probe; then
        // its length is checked and its buffer taken.
        while (left > 0 && total == 0) {
            const uint32_t step = std::min<uint32_t>(left, kMsgHeadSize - assembled);
            r = RecvBytes(conn, probe + assembled, step);
            if (r != TR_OK) {
                *error = r;
                return nullptr;
            }
            assembled += step;
            left -= step;
            if (assembled == kMsgHeadSize) {
                total = GetBe32(probe);
                if (total < kMsgHeadSize || total > kMaxMessageSize)
                    return reject("Message Length Error.MsgLen = %u,Limit = %u", total, kMaxMessageSize);
                if (need > total)
                    return reject("Package Size Error.PackageSize = %u,MsgLen = %u", h.size, total);
                try {
                    buffer = m_pPool->Take(size_t(total) + 1);
                } catch (const std::bad_alloc&) {
                    ORV_LOG(LOG_ERROR, "new Failed.PackageCount = %d,PackageSize = %d", count, h.size);
                    *error = TR_NO_MEMORY;
                    return nullptr;
                }
                std::memcpy(buffer.data(), probe, kMsgHeadSize);
            }
        }
        if (left > 0) {
            r = RecvBytes(conn, buffer.data() + assembled, left);
            if (r != TR_OK) {
                *error = r;
                return nullptr;
            }
            assembled += left;
        }
        if (expected + 1 == count)
            break;
    }
    if (total == 0 || assembled != total)
        return reject("Message Length Error.MsgLen = %u,Assembled = %u", total, assembled);
    return std::make_unique<CNetMsg>(std::move(buffer), total, m_pPool);
}

NetMsgPtr CTcpTransfer::RecvMsg(int queue, int* error, SOCKET connection)
{
    int dummy = 0;
    if (error == nullptr)
        error = &dummy;
    *error = TR_OK;
    const int mode = m_nMode;
    if (mode == MODE_DATAGRAM) {
        *error = TR_NO_RIGHT;
        return nullptr;
    }
    if (mode == MODE_SERVER && connection == INVALID_SOCKET) {
        *error = TR_BAD_ARGUMENT;
        return nullptr;
    }
    ConnPtr conn = FindConnection(connection);
    if (!conn) {
        *error = TR_BROKEN;
        return nullptr;
    }
    CQueue& q = conn->queues[QueueIndex(queue)];
    auto take = [&q](bool resetWhenEmpty) -> NetMsgPtr {
        std::lock_guard<std::mutex> lock(q.lock);
        if (q.messages.empty()) {
            if (resetWhenEmpty)
                q.event.Reset();
            return nullptr;
        }
        NetMsgPtr msg = std::move(q.messages.front());
        q.messages.pop_front();
        return msg;
    };
    if (NetMsgPtr msg = take(false))
        return msg;
    // The event may still be set from messages already taken: wait again
    // (it is reset under the queue's lock) until the time-out is used up.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_nQueueTimeOutMs.load());
    while (!conn->closed) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        q.event.Wait(static_cast<int>(left));
        if (NetMsgPtr msg = take(!conn->closed))
            return msg;
    }
    if (NetMsgPtr msg = take(false))
        return msg;
    *error = conn->closed ? TR_BROKEN : TR_QUEUE_EMPTY;
    return nullptr;
}

// ---- sending -------------------------------------------------------------

int CTcpTransfer::SendMsg(const void* message, unsigned long length, SOCKET connection)
{
    if (message == nullptr) {
        ORV_LOG(LOG_ERROR, "SendBuf Is NULL.");
        return TR_BAD_ARGUMENT;
    }
    const int mode = m_nMode;
    if (mode == MODE_DATAGRAM) {
        ORV_LOG(LOG_ERROR, "udp No Right.");
        return TR_NO_RIGHT;
    }
    if (mode == MODE_SERVER && connection == INVALID_SOCKET) {
        ORV_LOG(LOG_ERROR, "Invalid socket.");
        return TR_BAD_ARGUMENT;
    }
    ConnPtr conn = FindConnection(connection);
    if (!conn && mode == MODE_CLIENT && connection != INVALID_SOCKET)
        conn = FindConnection(INVALID_SOCKET);
    if (!conn) {
        ORV_LOG(LOG_ERROR, "Invalid socket.");
        return TR_BAD_ARGUMENT;
    }
    if (conn->closed)
        return TR_BROKEN;
    if (length == 0)
        return TR_OK;
    return SendPackages(*conn, static_cast<const unsigned char*>(message), length);
}

int CTcpTransfer::SendPackages(CConnection& conn, const unsigned char* message, unsigned long length)
{
    const unsigned long size = m_ulPackageMaxSize;
    const unsigned long count = length / size + (length % size ? 1 : 0);
    // The peer would refuse it: say so here instead of losing the connection.
    if (length > kMaxMessageSize || count > kMaxPackageCount) {
        ORV_LOG(LOG_ERROR, "Message Too Long.Len = %u,PackageCount = %u", static_cast<unsigned>(length),
                static_cast<unsigned>(count));
        return TR_BAD_ARGUMENT;
    }
    std::lock_guard<std::mutex> lock(conn.sendLock);
    bool started = false;
    for (unsigned long i = 0; i < count; ++i) {
        const unsigned long payload = i + 1 == count ? length - i * size : size;
        unsigned char head[kPackageHeadSize];
        EncodePackageHead(head, {kPackageFlag, static_cast<uint32_t>(payload), static_cast<uint16_t>(i),
                                 static_cast<uint16_t>(count)});
        iovec iov[2] = {{head, sizeof(head)}, {const_cast<unsigned char*>(message + i * size), payload}};
        int part = 0;
        // Header and payload go with one call; a short write sends the rest.
        while (part < 2) {
            msghdr mh {};
            mh.msg_iov = iov + part;
            mh.msg_iovlen = static_cast<size_t>(2 - part);
            ssize_t n = ::sendmsg(conn.fd, &mh, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                int r = TR_BROKEN;
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    // The peer took nothing for the whole time-out.
                    r = conn.closed ? TR_BROKEN : TR_TIMEOUT;
                    ORV_LOG(LOG_ERROR, "CheckWrite Failed.ErrorCode = %d.", r);
                } else if (!IsBrokenErrno(errno)) {
                    ORV_LOG(LOG_ERROR, "System Error.ErrorCode = %d.", errno);
                    r = TR_SYSTEM;
                }
                // Half a message on the wire would garble every later one.
                if (started)
                    conn.Shut();
                return r;
            }
            if (n == 0)
                return TR_BROKEN;
            started = true;
            size_t sent = static_cast<size_t>(n);
            while (part < 2 && sent >= iov[part].iov_len) {
                sent -= iov[part].iov_len;
                ++part;
            }
            if (part < 2) {
                iov[part].iov_base = static_cast<unsigned char*>(iov[part].iov_base) + sent;
                iov[part].iov_len -= sent;
            }
        }
    }
    return TR_OK;
}

int CTcpTransfer::MemCopyData(void* destination, const void* source, int length, int destinationSize)
{
    if (destination == nullptr || source == nullptr || length <= 0 || destinationSize <= 0)
        return 0;
    std::memset(destination, 0, static_cast<size_t>(destinationSize));
    if (length <= destinationSize) {
        std::memcpy(destination, source, static_cast<size_t>(length));
        return length;
    }
    std::memcpy(destination, source, static_cast<size_t>(destinationSize));
    ORV_LOG(LOG_INFO, "Dest Target Buf too Small.");
    return destinationSize;
}

} // namespace lumacast
