#pragma once
// TCP ports on this machine: a socket on a port the system picks, a port
// that was free a moment ago, and waiting until something listens on one.
// Header-only: bench programs include test rigs without linking orv_test_support.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/Wait.h"

namespace orvtest {

// A loopback TCP socket bound to a port the system picked (*port), listening
// when asked; -1 when it could not be had.
inline int BindLoopback(int* port, bool listening)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || (listening && ::listen(s, 16) != 0) ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(s);
        return -1;
    }
    *port = ntohs(addr.sin_port);
    return s;
}

// A listening loopback socket for a test's own peer; the caller closes it.
inline int ListenLoopback(int* port)
{
    return BindLoopback(port, true);
}

// A loopback port no one listens on now: bound and let go. -1 when no socket
// could be had. Never one this process was given before: a test that takes a
// port for its feed and a rig that then takes one for the service must not
// get the same number, which the system may well hand out twice in a row.
inline int FreePort()
{
    static std::mutex given;
    static std::set<int> ports;
    std::lock_guard<std::mutex> lock(given);
    for (int attempt = 0; attempt < 64; ++attempt) {
        int port = -1;
        const int s = BindLoopback(&port, false);
        if (s < 0)
            return -1;
        ::close(s);
        if (ports.insert(port).second)
            return port;
    }
    return -1;
}

// A port FreePort gave is free only until someone binds it: the suites of
// this machine run side by side, and another test's listener or connection
// may take it before the program a test starts gets to listen. A rig that
// sees its program end without listening asks PortTaken; when the port is
// taken now, it starts the program again on a fresh port, at most this many
// times in all. Any other failure to listen stays a failure.
constexpr int kPortAttempts = 5;

// Whether another socket holds the TCP port, so that a listener on every
// address cannot bind it (as the programs bind, with SO_REUSEADDR).
inline bool PortTaken(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool taken = ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno == EADDRINUSE;
    ::close(s);
    return taken;
}

// The local address a socket listens on at the TCP port, as /proc/net/tcp
// writes it ("0100007F" is 127.0.0.1, "00000000" every address), or empty.
inline std::string ListeningAddress(int port)
{
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    std::ifstream in("/proc/net/tcp");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0)
            return local.substr(0, local.size() - 5);
    }
    return "";
}

// Whether some socket listens on the TCP port within timeoutMs, read from
// /proc/net/tcp, so that finding out takes no connection (the service
// accepts one a second).
inline bool WaitForListen(int port, int timeoutMs)
{
    return WaitFor([&] { return !ListeningAddress(port).empty(); }, timeoutMs);
}

} // namespace orvtest
