#pragma once
// The TCP connection that carries client-service messages. Every message
// starts with an 8-byte head whose first four bytes are its total length,
// big-endian. The class never logs; a failure returns FALSE and leaves its
// text for GetErrorText.
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Event.h"

namespace orv {

using BOOL = int;
using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;

class CTcpConn {
public:
    using MsgHandler = std::function<void(SOCKET)>;

    CTcpConn();
    ~CTcpConn();
    CTcpConn(const CTcpConn&) = delete;
    CTcpConn& operator=(const CTcpConn&) = delete;

    BOOL Init();
    BOOL ConnectToServer(const std::string& ip, int port);
    BOOL SendMsg(const char* data, SOCKET socket, int length);
    // bufferLength -1: reports the next message's length without consuming it.
    // Otherwise reads one whole message of at most bufferLength bytes.
    BOOL RecvMsg(char* buffer, SOCKET socket, int bufferLength, int* messageLength);
    // RecvMsg with its own time-out in milliseconds (-1 without limit)
    // instead of the object's; a server sets a deadline per message with it.
    BOOL RecvMsgWithin(char* buffer, SOCKET socket, int bufferLength, int* messageLength, int timeoutMs);
    // Binds all local addresses, listens and starts the accept thread; every
    // accepted connection runs handler(socket) on a thread of its own, and
    // the handler closes the socket.
    BOOL StartServer(int port, MsgHandler handler);
    BOOL StopServer();
    // Shuts down every connection still open and waits for its thread; the
    // owner calls it before the objects the handlers use go away.
    void EndConnections();
    BOOL Close();
    std::string GetErrorText() const;

    // Seconds -1 waits without limit.
    void SetTimeOut(long seconds, long microseconds);
    // The port the server is bound to (useful after StartServer(0)).
    int GetBoundPort() const;
    // The local IPv4 address StartServer binds, in network byte order;
    // INADDR_ANY (every address) unless set.
    void SetListenAddress(uint32_t address) { m_ulListenAddress = address; }

    // Connections served at once (default 32). At the limit a new connection
    // takes the place of the one that has waited longest for a request
    // without one in sight; when every connection is busy with a request it
    // is closed at once. Set before StartServer.
    void SetMaxConnections(size_t limit);
    // Called on the accept thread at most once a second with the number of
    // connections closed at the limit since the last call.
    void SetRefusalNotice(std::function<void(unsigned long refused)> notice);

    // The socket ConnectToServer connected (INVALID_SOCKET before and after
    // Close), for SendMsg and RecvMsg.
    SOCKET ConnSocket() const { return m_hConnSocket; }
    // The server's listening socket (INVALID_SOCKET when it does not listen).
    SOCKET ListenSocket() const { return m_hSocket; }

private:
    // One accepted connection. The thread runs the handler on a duplicate of
    // the accepted socket; the original is closed only when the handler
    // returned (Finish), so EndConnections can shut it down without ever
    // touching a number that was closed and reused. Under m_csConns.
    class ConnEntry {
    public:
        void Accepted(SOCKET socket, SOCKET handlerSocket);
        void SetThread(std::thread thread) { m_thread = std::move(thread); }
        // The handler's thread, for joining; empty once taken.
        std::thread TakeThread() { return std::move(m_thread); }
        // Whether this live connection is the one served on handlerSocket.
        bool Serves(SOCKET handlerSocket) const { return m_handlerSocket == handlerSocket && !m_done; }
        void MarkWaiting(bool waiting);
        bool Done() const { return m_done; }
        bool Evicted() const { return m_evicted; }
        // The handler waits for a request's head, since WaitingSince.
        bool Waiting() const { return m_waiting; }
        std::chrono::steady_clock::time_point WaitingSince() const { return m_waitingSince; }
        // A request's head already waits in the socket: it is about to be served.
        bool RequestInSight() const;
        // Shut down to make room; its thread is on its way out.
        void Evict();
        // Wakes a handler waiting in RecvMsg: it sees the connection end.
        void ShutDown() const;
        // The handler returned: the original socket is closed.
        void Finish();

    private:
        SOCKET m_socket = INVALID_SOCKET;
        SOCKET m_handlerSocket = INVALID_SOCKET;
        std::thread m_thread;
        bool m_done = false;
        bool m_evicted = false;
        bool m_waiting = true;
        std::chrono::steady_clock::time_point m_waitingSince;
    };

    void SetError(const std::string& text);
    void SetErrorCode(const char* format, int code);
    int TimeOutMs() const;
    BOOL BindAndListen(int port);
    void AcceptThread(SOCKET listenSocket);
    BOOL AcceptConnect(SOCKET listenSocket);
    // Runs its own copy of the handler, so a later StartServer cannot change it mid-call.
    void ConnectThread(uint64_t id, SOCKET handlerSocket, MsgHandler handler);
    void ReapConnections();
    // Under m_csConns: whether a connection may be accepted, making room if needed.
    bool MakeRoom();
    void MarkWaiting(SOCKET handlerSocket, bool waiting);
    // The two halves of RecvMsgWithin: the head, peeked once it is whole, and the message read after it.
    bool PeekHead(SOCKET socket, unsigned char* head, bool unlimited, std::chrono::steady_clock::time_point deadline);
    bool RecvBody(char* buffer, SOCKET socket, size_t length, bool unlimited,
                  std::chrono::steady_clock::time_point deadline);
    void ReportRefusals();

    SOCKET m_hSocket;     // the server's listening socket
    SOCKET m_hConnSocket; // the client's connection
    std::string m_strError;
    mutable std::mutex m_csError;
    std::atomic<bool> m_bListen; // read by the accept thread
    uint32_t m_ulListenAddress = 0; // INADDR_ANY
    timeval m_tvTimeOut;
    mutable std::mutex m_csTimeOut;
    MsgHandler m_pfnHandleMsg;
    std::thread m_hListenThread;
    platform::CEvent m_evStop;   // cuts the pause between accepts short

    std::mutex m_csConns;
    std::map<uint64_t, ConnEntry> m_mapConns;
    uint64_t m_nNextConn = 0;
    size_t m_nMaxConns = 32;
    std::mutex m_csEnd;          // one EndConnections at a time
    std::function<void(unsigned long)> m_fnRefusalNotice;
    unsigned long m_nRefused = 0;                    // accept thread only
    std::chrono::steady_clock::time_point m_tmLastNotice; // accept thread only
};

} // namespace orv
