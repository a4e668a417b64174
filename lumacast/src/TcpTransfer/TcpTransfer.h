#pragma once
// The network layer of Lumacast. Messages (8-byte head: big-endian total
// length and type) are cut into packages with a 12-byte header on the way
// out and reassembled on the way in by one receive thread per connection,
// which sorts them into three queues: video frames, audio frames, the rest.
//
// A connection is named by a SOCKET token that is never reused: each
// connection object owns its descriptor and closes it once, when the last
// user lets go, so a late close through an old token finds nothing instead
// of a new connection that got the same descriptor number.
//
// A configured package size survives Init (and every reconnect); 1024 is
// only the value of a new transport. Receivers accept any package size.
//
// Connections use blocking calls bounded by the time-out (SetTimeOut) in
// either mode of Init: a package goes out and comes in with few calls, and
// closing a connection (shutdown) wakes every call on it at once.
//
// No peer holds more than its share: every receive queue is bounded
// (RecvQueue.h), a message once begun must be complete within
// kMessageTimeOutMs, the send backlog is a few hundred KiB and a peer that
// takes nothing of it for the whole time-out is closed, TCP keepalive ends
// a peer that vanished, and the camera side starts a session only for a
// connection that sent its video request in time (PendingConnections.h).
#include "lumacast/src/TcpTransfer/NetMsg.h"
#include "lumacast/src/TcpTransfer/RecvQueue.h"
#include "platform/Event.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumacast {

using BOOL = int;
using SOCKET = uint64_t;
constexpr SOCKET INVALID_SOCKET = 0;

enum { QUEUE_VIDEO = 10000, QUEUE_AUDIO = 10001, QUEUE_COMMON = 10002 };
enum { MODE_SERVER = 1, MODE_CLIENT = 2, MODE_DATAGRAM = 3 };

// Result codes of the transport (texts in ErrorText).
enum {
    TR_OK = 0,
    TR_BAD_ARGUMENT = 1,
    TR_NO_RIGHT = 2,
    TR_SYSTEM = 3,
    TR_SOCKET_CREATE = 5,
    TR_TIMEOUT = 11,
    TR_RECV_THREAD = 12,
    TR_LISTEN_THREAD = 13,
    TR_NO_MEMORY = 14,
    TR_QUEUE_EMPTY = 15,
    TR_BROKEN = 17,
};


class CTcpTransfer {
public:
    // Called on the listen thread for each accepted connection; it starts
    // the session and returns. The next connection is accepted only after
    // this one has closed.
    using AcceptHandler = std::function<void(SOCKET)>;

    CTcpTransfer();
    ~CTcpTransfer();
    CTcpTransfer(const CTcpTransfer&) = delete;
    CTcpTransfer& operator=(const CTcpTransfer&) = delete;

    int Init(int nType, BOOL bSyn);
    int ConnectToServer(const char* address, unsigned short port, BOOL bNoRecvThread);
    int DisConnectServer();
    int StartServer(unsigned short port, AcceptHandler handler);
    // The local IPv4 address StartServer binds, network byte order; 0 (the
    // default) binds every address.
    void SetListenAddress(uint32_t address) { m_ulListenAddress = address; }
    int StopServer();
    int CloseConnect(SOCKET* connection);

    int SendMsg(const void* message, unsigned long length, SOCKET connection);
    NetMsgPtr RecvMsg(int queue, int* error, SOCKET connection);
    static void FreeMsg(NetMsgPtr& msg) { msg.reset(); }

    // 0 is refused (result 1) and the old size kept.
    int SetPackageMaxSize(unsigned long size);
    unsigned long GetPackageMaxSize() const { return m_ulPackageMaxSize.load(); }
    void SetTimeOut(long seconds, long microseconds);
    // How long RecvMsg waits on an empty queue (5000 ms); a seam for tests.
    void SetQueueTimeOut(int ms) { m_nQueueTimeOutMs = ms; }
    int SetAutoConnectMode(BOOL autoConnect);

    BOOL IsConnected() const;
    BOOL IsListening() const;
    int GetMode() const { return m_nMode.load(); }
    // The port the server listens on (after StartServer(0)), else 0.
    unsigned short GetBoundPort() const { return m_usBoundPort.load(); }
    // The client connection's token (INVALID_SOCKET when none).
    SOCKET ClientSocket() const;
    // Ends one connection's traffic in either mode; its threads notice at once.
    void CloseConnection(SOCKET connection);
    // A connection on which nothing may arrive for longer than ms is closed
    // (0: a quiet peer is fine, the default).
    void SetIdleLimit(SOCKET connection, int ms);
    // Why the last ConnectToServer failed ("connection refused", ...), empty after a success.
    std::string LastConnectFailure() const;
    // How long a new connection to the server may take to send its video
    // request (10 s); a seam for tests.
    void SetRequestTimeOut(int ms) { m_nRequestTimeOutMs = ms; }
    // Clears the client connection's flag so that the receive loops end.
    void ClearConnectFlag() { m_bConnect = false; }

    static int MemCopyData(void* destination, const void* source, int length, int destinationSize);

private:
    // One connection: its token and descriptor (closed once, when the
    // object goes), its three receive queues and the thread that fills them.
    class CConnection {
    public:
        CConnection(SOCKET token, int fd) : m_token(token), m_fd(fd) {}
        ~CConnection();
        CConnection(const CConnection&) = delete;
        CConnection& operator=(const CConnection&) = delete;

        SOCKET Token() const { return m_token; }
        int Fd() const { return m_fd; }
        bool Closed() const { return m_bClosed; }
        // Ends traffic at once (wakes every wait on it); the descriptor stays
        // until the object goes.
        void Shut();
        CRecvQueue& Queue(int index) { return m_queues[index]; }
        // Frames the queues gave up since the last call.
        size_t TakeDropped();
        // The packages of one message at a time.
        std::unique_lock<std::mutex> LockSend() { return std::unique_lock<std::mutex>(m_csSend); }
        // Nothing may arrive for longer than this (0: no limit).
        int IdleLimitMs() const { return m_nIdleLimitMs; }
        void SetIdleLimitMs(int ms) { m_nIdleLimitMs = ms; }
        // Steady clock of the last bytes received.
        int64_t LastRecvMs() const { return m_nLastRecvMs; }
        void SetLastRecvMs(int64_t ms) { m_nLastRecvMs = ms; }
        // Throws as std::thread does; the thread is joined by JoinRecvThread or when the object goes.
        void StartRecvThread(std::function<void()> body) { m_recvThread = std::thread(std::move(body)); }
        void JoinRecvThread();

    private:
        const SOCKET m_token;
        const int m_fd;
        std::mutex m_csSend;
        std::atomic<bool> m_bClosed {false};
        CRecvQueue m_queues[3] = {CRecvQueue(QueueKind::Video), CRecvQueue(QueueKind::Audio),
                                  CRecvQueue(QueueKind::Common)};
        std::atomic<int> m_nIdleLimitMs {0};
        std::atomic<int64_t> m_nLastRecvMs {0};
        std::thread m_recvThread;
    };
    using ConnPtr = std::shared_ptr<CConnection>;

    void ResetState();
    // Datagram mode (2) or no socket from Init (1): connect and listen are refused.
    int RefuseWithoutSocket();
    void CloseListener();
    void CloseAllConnections();
    void Reap(const ConnPtr& conn);
    ConnPtr FindConnection(SOCKET token);
    ConnPtr StartConnection(int fd, BOOL startRecvThread, int* error);

    int ConnectTo(const char* address, unsigned short port);
    void ListenThreadContent();
    // Starts the session of an accepted connection whose request is in.
    ConnPtr StartSession(int fd);
    void RecvDataThreadContent(ConnPtr conn);
    // Puts a received message in its queue; false when the connection is to close.
    bool Queue(CConnection& conn, NetMsgPtr msg, uint32_t type);
    // `deadline` is when the message being read must be complete; it is set
    // by the first bytes of the message.
    int RecvBytes(CConnection& conn, unsigned char* position, size_t length, int64_t& deadline);
    NetMsgPtr RecvPackage(CConnection& conn, int* error);
    int SendPackages(CConnection& conn, const unsigned char* message, unsigned long length);
    int TimeOutMs() const;

    std::atomic<bool> m_bConnect {false};
    std::atomic<bool> m_bInit {false};
    std::atomic<bool> m_bListen {false};
    std::atomic<bool> m_bSyn {false};
    std::atomic<unsigned long> m_ulPackageMaxSize {1024};
    std::atomic<int> m_nMode {MODE_CLIENT};
    std::atomic<long> m_lTimeOutSec {-1};
    std::atomic<long> m_lTimeOutUsec {0};
    std::atomic<int> m_nQueueTimeOutMs {5000};
    std::atomic<int> m_nRequestTimeOutMs {10000};
    std::atomic<BOOL> m_bAutoConnect {1};
    std::atomic<unsigned short> m_usBoundPort {0};
    std::atomic<uint32_t> m_ulListenAddress{0};
    std::shared_ptr<CBufferPool> m_pPool = std::make_shared<CBufferPool>();

    // Calls that change the state (Init, connect, start, stop, close) one at a time.
    std::recursive_mutex m_csState;
    int m_hSocket = -1;                 // created by Init, not yet connected or listening
    mutable std::mutex m_csConnectFailure;
    std::string m_strConnectFailure;
    int m_hListenSocket = -1;
    int m_hWakeFd = -1;                 // eventfd that ends the listen thread's waits
    std::thread m_hListenThread;
    AcceptHandler m_pfnAcceptCallBack;

    mutable std::mutex m_csConns;       // m_conns, m_hClient, m_nextToken
    std::map<SOCKET, ConnPtr> m_conns;
    SOCKET m_hClient = INVALID_SOCKET;
    SOCKET m_nextToken = 1;
};

} // namespace lumacast
