#pragma once
// A datagram socket standing in for systemd's notify socket: bound at a path
// or an abstract name, and NOTIFY_SOCKET pointed at it while it lives.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace orvtest {

// A datagram socket standing in for systemd's notify socket.
class NotifyListener {
public:
    // abstractName: bind in the abstract namespace instead of the file system.
    NotifyListener(const std::string& where, bool abstractName)
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un addr;
        std::memset(&addr, 0, sizeof(addr));
        addr.sun_family = AF_UNIX;
        socklen_t len;
        if (abstractName) {
            std::memcpy(addr.sun_path + 1, where.data(), where.size());
            len = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + 1 + where.size());
            m_env = "@" + where;
        } else {
            std::memcpy(addr.sun_path, where.data(), where.size());
            len = static_cast<socklen_t>(sizeof(addr));
            m_env = where;
        }
        m_bound = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<struct sockaddr*>(&addr), len) == 0;
        struct timeval tv = {2, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        ::setenv("NOTIFY_SOCKET", m_env.c_str(), 1);
    }
    ~NotifyListener()
    {
        ::unsetenv("NOTIFY_SOCKET");
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool Bound() const { return m_bound; }
    // The next datagram, or "<nothing>" after 2 s.
    std::string Receive()
    {
        char buf[512];
        ssize_t n = ::recv(m_fd, buf, sizeof(buf), 0);
        return n < 0 ? std::string("<nothing>") : std::string(buf, static_cast<size_t>(n));
    }

private:
    int m_fd = -1;
    bool m_bound = false;
    std::string m_env;
};

} // namespace orvtest
