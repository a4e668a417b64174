#pragma once
// The TCP connection that carries client-service messages. Every message
// starts with an 8-byte head whose first four bytes are its total length,
// big-endian. The class never logs; a failure returns FALSE and leaves its
// text for GetErrorText.
#include <sys/time.h>

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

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
    // Binds all local addresses, listens and starts the accept thread; every
    // accepted connection runs handler(socket) on a thread of its own, and
    // the handler closes the socket.
    BOOL StartServer(int port, MsgHandler handler);
    BOOL StopServer();
    BOOL Close();
    std::string GetErrorText() const;

    // Seconds -1 waits without limit.
    void SetTimeOut(long seconds, long microseconds);
    // The port the server is bound to (useful after StartServer(0)).
    int GetBoundPort() const;

    SOCKET m_hSocket;
    SOCKET m_hConnSocket;

private:
    void SetError(const std::string& text);

    std::string m_strError;
    mutable std::mutex m_csError;
    volatile bool m_bListen; // read by the accept thread
    timeval m_tvTimeOut;
    MsgHandler m_pfnHandleMsg;
    std::thread m_hListenThread;
};

} // namespace orv
