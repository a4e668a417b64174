#include "lumacast/src/TcpTransfer/Connect.h"

#include "lumacast/src/TcpTransfer/SocketOptions.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumacast {

namespace {

std::string LowerFirst(std::string text)
{
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

std::string FailureOfErrno(int e, int timeOutMs)
{
    switch (e) {
    case ECONNREFUSED:
        return "connection refused";
    case ETIMEDOUT:
        return "timed out after " + std::to_string(timeOutMs / 1000) + " s";
    default:
        return LowerFirst(std::strerror(e));
    }
}

std::string FailureOfLookup(int r)
{
    switch (r) {
    case EAI_NONAME:
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
    case EAI_FAIL:
        return "no such host";
    case EAI_SYSTEM:
        return LowerFirst(std::strerror(errno));
    default:
        return LowerFirst(gai_strerror(r));
    }
}

// One address, waiting at most ms; the connected socket or -1 with errno in error.
int ConnectOne(const addrinfo& ai, int ms, int& error)
{
    int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC, ai.ai_protocol);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    if (!SetNonBlocking(fd)) {
        error = errno;
        ::close(fd);
        return -1;
    }
    if (::connect(fd, ai.ai_addr, ai.ai_addrlen) == 0)
        return fd;
    if (errno != EINPROGRESS) {
        error = errno;
        ::close(fd);
        return -1;
    }
    pollfd p {fd, POLLOUT, 0};
    int r;
    while ((r = ::poll(&p, 1, ms)) < 0 && errno == EINTR) {
    }
    int soError = 0;
    socklen_t len = sizeof(soError);
    if (r == 0)
        soError = ETIMEDOUT;
    else if (r < 0)
        soError = errno;
    else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0)
        soError = errno;
    if (soError != 0) {
        error = soError;
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

ConnectResult ConnectToHost(const char* host, unsigned short port, int timeOutMs)
{
    ConnectResult result;
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    const int r = ::getaddrinfo(host, service.c_str(), &hints, &list);
    if (r != 0) {
        result.error = r == EAI_SYSTEM ? errno : EHOSTUNREACH;
        result.failure = FailureOfLookup(r);
        return result;
    }
    const int64_t deadline = NowMs() + timeOutMs;
    result.error = ETIMEDOUT;
    for (addrinfo* ai = list; ai != nullptr && result.fd < 0; ai = ai->ai_next) {
        const int64_t left = deadline - NowMs();
        if (left <= 0) {
            result.error = ETIMEDOUT;
            break;
        }
        result.fd = ConnectOne(*ai, static_cast<int>(left), result.error);
    }
    ::freeaddrinfo(list);
    if (result.fd < 0)
        result.failure = FailureOfErrno(result.error, timeOutMs);
    return result;
}

} // namespace lumacast
