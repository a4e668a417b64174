#pragma once
// The viewer's connect: a host name or an address (IPv4 or IPv6) resolved
// with getaddrinfo, each address tried in turn within one time limit.
#include <string>

namespace lumacast {

struct ConnectResult {
    int fd = -1;          // the connected socket, -1 on failure
    int error = 0;        // errno of the last attempt (or of the lookup)
    std::string failure;  // why, as a user reads it: "connection refused", ...
};

ConnectResult ConnectToHost(const char* host, unsigned short port, int timeOutMs);

} // namespace lumacast
