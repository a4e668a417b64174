#pragma once
// Raw peers for the message connection's tests: messages with their length
// head, whole writes, a plain connect, and whether the other side closed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/LocalPorts.h"

namespace tcptest {

using Bytes = std::vector<uint8_t>;

// A message with its big-endian length head, type 2 and a recognisable body.
inline Bytes Message(uint32_t length)
{
    Bytes m(length < 8 ? 8 : length);
    m[0] = uint8_t(length >> 24);
    m[1] = uint8_t(length >> 16);
    m[2] = uint8_t(length >> 8);
    m[3] = uint8_t(length);
    m[7] = 2;
    for (size_t i = 8; i < m.size(); ++i)
        m[i] = uint8_t(0xA0 + i);
    return m;
}

inline Bytes Truncated(Bytes m, size_t keep)
{
    m.resize(keep);
    return m;
}

inline void WriteAll(int fd, const uint8_t* data, size_t length)
{
    while (length > 0) {
        ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
        ASSERT_GT(n, 0) << strerror(errno);
        data += n;
        length -= size_t(n);
    }
}

// "<prefix><number>", as the failure texts with an error code look.
inline ::testing::AssertionResult HasCodeText(const std::string& text, const std::string& prefix)
{
    if (text.rfind(prefix, 0) != 0)
        return ::testing::AssertionFailure() << "text is \"" << text << "\"";
    std::string code = text.substr(prefix.size());
    if (code.empty() || code.find_first_not_of("-0123456789") != std::string::npos)
        return ::testing::AssertionFailure() << "no code in \"" << text << "\"";
    return ::testing::AssertionSuccess();
}

using orvtest::ListenLoopback;

inline int ConnectRaw(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (fd >= 0 && connect(fd, (sockaddr*)&a, sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Whether the peer has closed the connection within ms (recv sees its end).
inline bool ClosedByPeer(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) != 1)
        return false;
    char c;
    return recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

} // namespace tcptest
