/*
 * Sets up, tracks and tears down TCP connections for a client or a server, and sends messages over
 * them as numbered packages. Init makes a socket, which ConnectToServer replaces by a connected
 * one or StartServer turns into the listener; both refuse to run without it. Connections live in a
 * map keyed by token, and callers reach them through shared pointers, so a connection can be shut
 * while another thread still uses it. State changes are serialised by m_csState, while m_csConns
 * guards just the map and tokens and is not held during joins. Teardown shuts traffic first, then
 * joins threads, then closes descriptors.
 */
#include "lumacast/src/TcpTransfer/TcpTransfer.h"

#include "common/log/Log.h"
#include "lumacast/src/TcpTransfer/Connect.h"
#include "lumacast/src/TcpTransfer/SocketOptions.h"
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

} // namespace

// ---- connection ----------------------------------------------------------

CTcpTransfer::CConnection::~CConnection()
{
    // The thread must be done before the descriptor is closed, or it could read from a number the
    // system has given to something else. The thread's body holds a reference too, so the last one
    // may go on that thread itself; it is then detached rather than joined.
    JoinRecvThread();
    if (m_fd >= 0)
        ::close(m_fd);
}

void CTcpTransfer::CConnection::Shut()
{
    // The exchange lets one caller alone do the shutdown, however many threads close the
    // connection. The descriptor stays open here, so calls blocked on it wake up with a valid
    // number.
    if (!m_bClosed.exchange(true))
        ::shutdown(m_fd, SHUT_RDWR);
    // Shutdown does not wake a thread that waits on a queue's event, so the events are set as
    // well.
    for (CRecvQueue& q : m_queues)
        q.Event().Set();
}

size_t CTcpTransfer::CConnection::TakeDropped()
{
    size_t n = 0;
    for (CRecvQueue& q : m_queues)
        n += q.TakeDropped();
    return n;
}

void CTcpTransfer::CConnection::JoinRecvThread()
{
    JoinUnlessSelf(m_recvThread);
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

// Returns to the state of a new transport, apart from what the caller configured: package size,
// time-outs and listen address are left alone and survive a reconnect. It closes nothing, so
// descriptors and threads must be dealt with before.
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

// Joins both parts into milliseconds: 2 s and 500000 us give 2 * 1000 + 500 = 2500. Negative
// seconds mean no limit and give -1, whatever the microseconds are.
int CTcpTransfer::TimeOutMs() const
{
    long sec = m_lTimeOutSec.load();
    if (sec < 0)
        return -1;
    return static_cast<int>(sec * 1000 + m_lTimeOutUsec.load() / 1000);
}

// StartConnection reads these values once to set the send time-out, so a change does not alter
// that option on connections already running.
void CTcpTransfer::SetTimeOut(long seconds, long microseconds)
{
    m_lTimeOutSec = seconds;
    m_lTimeOutUsec = microseconds;
}

int CTcpTransfer::SetPackageMaxSize(unsigned long size)
{
    ORV_LOG(LOG_INFO, "SetPackageMaxSize.ulPackageMaxSize = %u", static_cast<unsigned>(size));
    // SendPackages divides by this size, so zero must never be stored.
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
    // The mutex is recursive because DisConnectServer and StopServer take it again on this thread.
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
    // Has to follow the teardown above, which puts the mode back to MODE_CLIENT.
    if (datagram)
        m_nMode = MODE_DATAGRAM;
    m_bSyn = bSyn;
    m_bInit = true;
    ORV_LOG(LOG_INFO, "End Init.");
    return TR_OK;
}

// The mode is tested first, so a datagram transport gets TR_NO_RIGHT even though it has a socket.
// Callers test the result as a condition, which relies on TR_OK being 0.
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

// Registers the connection before its thread starts, so the thread can already be found by token.
// If the thread cannot be created, the connection is still returned and stays in the map, with the
// failure reported through error alone; teardown then finds and closes it.
CTcpTransfer::ConnPtr CTcpTransfer::StartConnection(int fd, BOOL startRecvThread, int* error)
{
    // Blocking reads and writes: a package goes in and out with few calls,
    // and a close (shutdown) wakes them. Reads wake every second to look at
    // their deadlines; a send waits at most the time-out.
    ConfigureConnection(fd, 1000, TimeOutMs());
    ConnPtr conn;
    {
        std::lock_guard<std::mutex> lock(m_csConns);
        // Tokens count up from 1, so none equals INVALID_SOCKET, which is 0.
        conn = std::make_shared<CConnection>(m_nextToken++, fd);
        m_conns[conn->Token()] = conn;
    }
    *error = TR_OK;
    if (startRecvThread) {
        try {
            // The copy of conn in the body keeps the object and its descriptor alive for as long
            // as the thread runs.
            conn->StartRecvThread([this, conn] {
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
    // The socket of Init gives way to one of the address's own family.
    ::close(m_hSocket);
    m_hSocket = -1;
    const ConnectResult c = ConnectToHost(address, port, kConnectTimeOutMs);
    {
        // A lock of its own lets LastConnectFailure answer while another connect holds m_csState,
        // possibly for the whole connect time-out. The text is stored after a success too, which
        // replaces that of an older failure.
        std::lock_guard<std::mutex> lock(m_csConnectFailure);
        m_strConnectFailure = c.failure;
    }
    if (c.fd < 0) {
        ORV_LOG(LOG_ERROR, "connect Error.ErrorCode = %u.", static_cast<unsigned>(c.error));
        ORV_LOG_STR(LOG_ERROR, c.failure);
        // The Init socket is gone as well, so another attempt needs a new Init first.
        m_bInit = false;
        return TR_SYSTEM;
    }
    const int fd = c.fd;
    int error = TR_OK;
    ConnPtr conn = StartConnection(fd, !bNoRecvThread, &error);
    {
        std::lock_guard<std::mutex> lock(m_csConns);
        m_hClient = conn->Token();
    }
    // Set after m_hClient, so whoever sees IsConnected true also finds a client token.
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
    // Stored before the listen thread starts, since that thread is the one to call it.
    m_pfnAcceptCallBack = std::move(handler);
    const int fd = m_hSocket;
    // Logs errno before close can overwrite it, then drops the socket, so that a retry has to
    // begin with Init.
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
    // With port 0 the system picks a free port, so the real number is read back from the socket.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        m_usBoundPort = ntohs(addr.sin_port);
    m_hWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_hWakeFd < 0)
        return fail("eventfd Error.ErrorCode = %u.");
    // The descriptor moves from one member to the other. DisConnectServer closes both, so it must
    // not be held in the two at once.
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

// The flag is cleared before the wake-up, so a woken listen thread finds it false. The write makes
// the eventfd readable, which ends a poll on it, and as the eventfd is non-blocking the write
// cannot hang.
void CTcpTransfer::CloseListener()
{
    m_bListen = false;
    if (m_hWakeFd >= 0) {
        uint64_t one = 1;
        ssize_t n = ::write(m_hWakeFd, &one, sizeof(one));
        (void)n;
    }
}

// Shutting first is what lets the join return, as it wakes a blocked read. The map lock is taken
// after the join, so a thread that needs the lock to finish can still get it.
void CTcpTransfer::Reap(const ConnPtr& conn)
{
    conn->Shut();
    conn->JoinRecvThread();
    std::lock_guard<std::mutex> lock(m_csConns);
    m_conns.erase(conn->Token());
    if (m_hClient == conn->Token())
        m_hClient = INVALID_SOCKET;
}

void CTcpTransfer::CloseAllConnections()
{
    // Works on a copy of the pointers, so m_csConns is free during the joins and erasing in Reap
    // does not disturb the loop.
    std::vector<ConnPtr> all;
    {
        std::lock_guard<std::mutex> lock(m_csConns);
        for (auto& [token, conn] : m_conns)
            all.push_back(conn);
    }
    // All are shut before the first join, so their threads wind down side by side instead of one
    // after another.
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
    // Closed after the listen thread was joined, because it waits on these descriptors. Setting
    // each to -1 makes a second call harmless, which Init relies on when it tears down twice.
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
    // A refusal here leaves the caller's token as it was; past this point it is cleared even if
    // the connection had already gone.
    if (m_nMode != MODE_SERVER)
        return TR_NO_RIGHT;
    // A token that is already gone closes nothing: tokens are never reused.
    if (ConnPtr conn = FindConnection(*connection))
        conn->Shut();
    *connection = INVALID_SOCKET;
    return TR_OK;
}

std::string CTcpTransfer::LastConnectFailure() const
{
    std::lock_guard<std::mutex> lock(m_csConnectFailure);
    return m_strConnectFailure;
}

void CTcpTransfer::SetIdleLimit(SOCKET connection, int ms)
{
    if (ConnPtr conn = FindConnection(connection))
        conn->SetIdleLimitMs(ms);
}

SOCKET CTcpTransfer::ClientSocket() const
{
    std::lock_guard<std::mutex> lock(m_csConns);
    return m_hClient;
}

void CTcpTransfer::CloseConnection(SOCKET connection)
{
    // FindConnection takes INVALID_SOCKET for the client connection, so without this test an empty
    // token would close that one.
    if (connection == INVALID_SOCKET)
        return;
    if (ConnPtr conn = FindConnection(connection))
        conn->Shut();
}

// INVALID_SOCKET stands for the client connection. If there is none the lookup runs with 0, which
// no connection has, and gives null. The returned pointer keeps the connection alive after the
// lock is released, even if it is reaped meanwhile.
CTcpTransfer::ConnPtr CTcpTransfer::FindConnection(SOCKET token)
{
    std::lock_guard<std::mutex> lock(m_csConns);
    if (token == INVALID_SOCKET)
        token = m_hClient;
    auto it = m_conns.find(token);
    return it == m_conns.end() ? nullptr : it->second;
}

// ---- sending -------------------------------------------------------------

int CTcpTransfer::SendMsg(const void* message, unsigned long length, SOCKET connection)
{
    if (message == nullptr) {
        ORV_LOG(LOG_ERROR, "SendBuf Is NULL.");
        return TR_BAD_ARGUMENT;
    }
    // Read once, so that the checks below agree even if the mode changes during the call.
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
    // A client has a single connection to talk to, so a token from before a reconnect falls back
    // to the current one. A server gets no such fallback, as the message could reach the wrong
    // peer.
    if (!conn && mode == MODE_CLIENT && connection != INVALID_SOCKET)
        conn = FindConnection(INVALID_SOCKET);
    if (!conn) {
        ORV_LOG(LOG_ERROR, "Invalid socket.");
        return TR_BAD_ARGUMENT;
    }
    if (conn->Closed())
        return TR_BROKEN;
    // Tested after the connection, so an empty message still reports a missing or closed one.
    if (length == 0)
        return TR_OK;
    return SendPackages(*conn, static_cast<const unsigned char*>(message), length);
}

int CTcpTransfer::SendPackages(CConnection& conn, const unsigned char* message, unsigned long length)
{
    // Read once, so a change of the size during the send cannot upset the offsets. With size 1024,
    // a length of 2500 gives 2 + 1 = 3 packages of 1024, 1024 and 452 bytes.
    const unsigned long size = m_ulPackageMaxSize;
    const unsigned long count = length / size + (length % size ? 1 : 0);
    // The peer would refuse it: say so here instead of losing the connection.
    if (length > kMaxMessageSize || count > kMaxPackageCount) {
        ORV_LOG(LOG_ERROR, "Message Too Long.Len = %u,PackageCount = %u", static_cast<unsigned>(length),
                static_cast<unsigned>(count));
        return TR_BAD_ARGUMENT;
    }
    // Held for all packages of the message; otherwise two senders would mix theirs on the one
    // stream.
    const std::unique_lock<std::mutex> lock = conn.LockSend();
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
            // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE, which
            // would end the process by default.
            ssize_t n = ::sendmsg(conn.Fd(), &mh, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                int r = TR_BROKEN;
                // On a blocking socket this is how the send time-out shows. It also comes when a
                // package is half sent, so the connection is shut in either case.
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    // The backlog is full and the peer took nothing of it for
                    // the whole time-out: it is not reading, and more for it
                    // would only pile up here.
                    r = conn.Closed() ? TR_BROKEN : TR_TIMEOUT;
                    ORV_LOG(LOG_ERROR, "CheckWrite Failed.ErrorCode = %d.", r);
                    if (r == TR_TIMEOUT)
                        ORV_LOG(LOG_ERROR, "Send Backlog Full.Connection Closed.Backlog = %d", kSendBacklogBytes);
                    conn.Shut();
                    return r;
                }
                if (!IsBrokenErrno(errno)) {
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
            // Stays true for the rest of the message, so a failure in a later package closes the
            // connection even if nothing of that package went out.
            started = true;
            size_t sent = static_cast<size_t>(n);
            // Steps over the parts that went out whole and moves into the one that did not. If 500
            // bytes go out with a 12-byte header and 1024 of payload, the header is done, the
            // payload start moves on by 488 and 536 bytes remain.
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

// Returns the bytes copied, or 0 for a null pointer or a size that is not positive. The rest of
// the destination is zeroed: 3 bytes into 8 leave 5 zeros, while 10 into 8 copy 8 and leave no
// room for a terminator.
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
