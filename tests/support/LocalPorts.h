#pragma once
// TCP ports on this machine: one that was free a moment ago, and waiting
// until something listens on one.
// Header-only: bench programs include test rigs without linking orv_test_support.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/Wait.h"

namespace orvtest {

// A loopback port no one listens on now: bound to port 0 and let go. -1 when
// no socket could be had.
inline int FreePort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = -1;
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(s);
    return port;
}

// Whether some socket listens on the TCP port within timeoutMs, read from
// /proc/net/tcp, so that finding out takes no connection (the service
// accepts one a second).
inline bool WaitForListen(int port, int timeoutMs)
{
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    auto listening = [&] {
        std::ifstream in("/proc/net/tcp");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0)
                return true;
        }
        return false;
    };
    return WaitFor(listening, timeoutMs);
}

} // namespace orvtest
