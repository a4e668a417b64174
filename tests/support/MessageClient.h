#pragma once
// A raw client of the service's message server: requests as built by the
// message set, replies read as the operators' client reads them.
// Header-only: bench programs include test rigs without linking orv_test_support.
#include <cstdint>
#include <string>
#include <vector>

#include "common/msg/Messages.h"
#include "common/net/TcpConn.h"

namespace orvtest {

// One client connection; it may carry several requests in turn.
class Client {
public:
    explicit Client(int port, long timeoutSeconds = 15)
    {
        m_bConnected = m_conn.Init() && m_conn.ConnectToServer("127.0.0.1", port);
        m_conn.SetTimeOut(timeoutSeconds, 0);
    }
    ~Client() { m_conn.Close(); }

    bool Connected() const { return m_bConnected; }
    bool Send(const std::vector<uint8_t>& message)
    {
        return m_bConnected &&
               m_conn.SendMsg(reinterpret_cast<const char*>(message.data()), m_conn.ConnSocket(),
                              static_cast<int>(message.size()));
    }
    // The next reply, read as the client reads one: its length, then all of it.
    bool Receive(std::vector<uint8_t>* reply)
    {
        int length = 0;
        if (!m_bConnected || !m_conn.RecvMsg(nullptr, m_conn.ConnSocket(), -1, &length) || length < 12 ||
            length > static_cast<int>(orv::msg::kMaxServiceMessage))
            return false;
        reply->assign(static_cast<size_t>(length), 0);
        return m_conn.RecvMsg(reinterpret_cast<char*>(reply->data()), m_conn.ConnSocket(), length, &length);
    }
    bool Request(const std::vector<uint8_t>& message, std::vector<uint8_t>* reply)
    {
        return Send(message) && Receive(reply);
    }
    std::string Error() const { return m_conn.GetErrorText(); }

private:
    orv::CTcpConn m_conn;
    bool m_bConnected = false;
};

// The result code of a request on a connection of its own; -1 when no reply came.
inline long long ResultOf(int port, const std::vector<uint8_t>& request, std::vector<uint8_t>* replyOut = nullptr)
{
    Client client(port);
    std::vector<uint8_t> reply;
    uint32_t result = 0;
    if (!client.Request(request, &reply) || !orv::msg::ReadResult(reply.data(), reply.size(), &result))
        return -1;
    if (replyOut != nullptr)
        *replyOut = reply;
    return result;
}

} // namespace orvtest
