#pragma once
// A peer that speaks the wire by hand: plain sockets, packages built and
// read byte by byte, so tests see exactly what the transport puts out and
// can feed it what no well-behaved sender would.
#include "lumacast/src/TcpTransfer/Wire.h"

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace lumatest {

using Bytes = std::vector<unsigned char>;

// "00 0c ..." as the bytes read on the wire.
inline std::string Hex(const Bytes& b)
{
    std::ostringstream os;
    for (unsigned char c : b) {
        char buf[4];
        std::snprintf(buf, sizeof(buf), "%02x ", c);
        os << buf;
    }
    return os.str();
}

inline Bytes PackageBytes(uint32_t flag, uint32_t size, uint16_t index, uint16_t count)
{
    Bytes h(lumacast::kPackageHeadSize);
    lumacast::EncodePackageHead(h.data(), {flag, size, index, count});
    return h;
}

inline Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A message of the given type and total length, the body counting up.
inline Bytes TestMessage(uint32_t type, size_t length)
{
    Bytes m(length);
    for (size_t i = 8; i < length; ++i)
        m[i] = static_cast<unsigned char>(i * 7);
    lumacast::PutBe32(m.data(), static_cast<uint32_t>(length));
    lumacast::PutBe32(m.data() + 4, type);
    return m;
}

class RawPeer {
public:
    RawPeer() = default;
    explicit RawPeer(int fd) : m_fd(fd) {}
    ~RawPeer() { Close(); }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;
    void Adopt(int fd)
    {
        Close();
        m_fd = fd;
    }

    // From `source` (a loopback address: 127.0.0.2 stands for another host).
    bool Connect(unsigned short port, const char* source = nullptr)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (source != nullptr) {
            // The port is chosen at the connect, as without a bind: a bind
            // alone would hold one of the ports other tests listen on.
            int one = 1;
            ::setsockopt(m_fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof(one));
            sockaddr_in from {};
            from.sin_family = AF_INET;
            if (::inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
                ::bind(m_fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0)
                return false;
        }
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    }
    void Close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    int Fd() const { return m_fd; }

    bool Write(const Bytes& b)
    {
        size_t done = 0;
        while (done < b.size()) {
            ssize_t n = ::send(m_fd, b.data() + done, b.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    // One message as a single package.
    bool WriteMessage(const Bytes& m)
    {
        return Write(Concat({PackageBytes(lumacast::kPackageFlag, static_cast<uint32_t>(m.size()), 0, 1), m}));
    }
    // The video request (1001, the head alone): a camera side serves a
    // connection only once it came.
    bool WriteVideoRequest() { return WriteMessage(TestMessage(1001, 8)); }

    // Exactly n bytes within the time-out; fewer when the peer closed or time ran out.
    Bytes Read(size_t n, int timeoutMs = 3000)
    {
        Bytes out;
        while (out.size() < n) {
            pollfd p {m_fd, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0)
                break;
            unsigned char buf[65536];
            ssize_t r = ::recv(m_fd, buf, std::min(sizeof(buf), n - out.size()), 0);
            if (r <= 0)
                break;
            out.insert(out.end(), buf, buf + r);
        }
        return out;
    }
    // One whole message, reassembled from its packages; empty when none came.
    Bytes ReadMessage(int timeoutMs = 3000)
    {
        Bytes msg;
        for (;;) {
            Bytes h = Read(lumacast::kPackageHeadSize, timeoutMs);
            if (h.size() != lumacast::kPackageHeadSize)
                return {};
            auto head = lumacast::DecodePackageHead(h.data());
            Bytes part = Read(head.size, timeoutMs);
            msg.insert(msg.end(), part.begin(), part.end());
            if (head.index + 1 == head.count)
                return msg;
        }
    }
    // The next message of one of the types, skipping others (frames, for example).
    Bytes ReadMessageOfType(uint32_t type, int timeoutMs = 3000)
    {
        for (;;) {
            Bytes m = ReadMessage(timeoutMs);
            if (m.size() < 8 || lumacast::GetBe32(m.data() + 4) == type)
                return m;
        }
    }
    // True when the other side closed the connection within the time-out.
    bool ClosedByPeer(int timeoutMs = 3000)
    {
        for (;;) {
            pollfd p {m_fd, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0)
                return false;
            unsigned char buf[4096];
            ssize_t r = ::recv(m_fd, buf, sizeof(buf), 0);
            if (r <= 0)
                return true;
        }
    }

private:
    int m_fd = -1;
};

// A listening socket on a free loopback port.
class RawListener {
public:
    RawListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        socklen_t len = sizeof(a);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        ::listen(m_fd, 4);
    }
    ~RawListener() { ::close(m_fd); }
    unsigned short Port() const { return m_port; }
    int Accept() { return ::accept(m_fd, nullptr, nullptr); }

private:
    int m_fd = -1;
    unsigned short m_port = 0;
};

// A port nobody listens on right now.
inline unsigned short FreePort()
{
    RawListener l;
    return l.Port();
}

} // namespace lumatest
