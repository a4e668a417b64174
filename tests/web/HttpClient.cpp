/*
 * Talks HTTP over plain IPv4 sockets in two ways. Http builds a request for RawExchange, which
 * connects through ConnectFrom, writes the bytes and collects the answer until the peer closes or
 * time runs out; Parse then splits that text into an HttpReply. HttpStream keeps its socket open
 * instead and gathers bytes in m_data through ReadSome, which its waiting methods call in a loop.
 * Failures are reported as an empty string, status 0 or the closed flag.
 */
#include "HttpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>

#include "platform/WriteFully.h"

namespace webtest {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as waiting forever. The cast cuts toward
// zero, so with 0.9 ms left this already gives 0, which the callers take as time up.
int MsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Reads until the peer closes or the deadline; appends to out.
void ReadToEnd(int fd, Clock::time_point deadline, std::string* out)
{
    char buffer[65536];
    for (;;) {
        pollfd p {fd, POLLIN, 0};
        // Worked out afresh each round, so a peer that trickles bytes cannot stretch the total
        // wait.
        const int left = MsLeft(deadline);
        if (left == 0 || ::poll(&p, 1, left) <= 0)
            return;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return;
        out->append(buffer, static_cast<size_t>(n));
    }
}

std::string Lower(std::string s)
{
    // tolower is undefined for negative values other than EOF, so a byte above 127 has to pass
    // through unsigned char.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// With "5\r\nhello\r\n0\r\n\r\n" eol is 1 and size 5, the data starts at 3 and at moves to 10,
// where size 0 ends the loop. A body cut short gives what arrived, since substr stops at the end
// of the string.
std::string Dechunk(const std::string& body)
{
    std::string out;
    size_t at = 0;
    while (at < body.size()) {
        const size_t eol = body.find("\r\n", at);
        if (eol == std::string::npos)
            break;
        const size_t size = std::strtoul(body.substr(at, eol - at).c_str(), nullptr, 16);
        if (size == 0)
            break;
        out += body.substr(eol + 2, size);
        at = eol + 2 + size + 2;
    }
    return out;
}

HttpReply Parse(const std::string& raw)
{
    HttpReply reply;
    const size_t end = raw.find("\r\n\r\n");
    // Without the prefix or the blank line after the headers the reply keeps its status 0.
    if (raw.compare(0, 5, "HTTP/") != 0 || end == std::string::npos)
        return reply;
    reply.status = std::atoi(raw.c_str() + raw.find(' ') + 1);
    size_t at = raw.find("\r\n") + 2;
    // The last header line ends exactly at end, so at then moves past it and the loop stops before
    // the body.
    while (at < end) {
        const size_t eol = raw.find("\r\n", at);
        const std::string line = raw.substr(at, eol - at);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            size_t v = colon + 1;
            while (v < line.size() && line[v] == ' ')
                ++v;
            reply.headers[Lower(line.substr(0, colon))] = line.substr(v);
        }
        at = eol + 2;
    }
    reply.body = raw.substr(end + 4);
    if (Lower(reply.Header("transfer-encoding")) == "chunked")
        reply.body = Dechunk(reply.body);
    return reply;
}

} // namespace

std::string HttpReply::Header(const std::string& lowerName) const
{
    auto it = headers.find(lowerName);
    return it != headers.end() ? it->second : std::string();
}

std::string HttpReply::SessionCookie() const
{
    const std::string cookie = Header("set-cookie");
    const std::string name = "orvweb_session=";
    if (cookie.compare(0, name.size(), name) != 0)
        return std::string();
    // For "orvweb_session=ab; HttpOnly" the semicolon is at 17 and the name is 15 long, which
    // leaves 2 characters. Without a semicolon the count stays huge and substr takes the rest.
    return cookie.substr(name.size(), cookie.find(';') - name.size());
}

int ConnectFrom(int port, const std::string& source, int receiveBuffer)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Before the connect, so the window it offers is small from the start.
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    // The local port stays 0, so the system picks a free one and only the address is fixed. The
    // caller owns the returned descriptor.
    sockaddr_in local {};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    sockaddr_in peer {};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string RawExchange(int port, const std::string& bytes, int timeoutMs, const std::string& source)
{
    const int fd = ConnectFrom(port, source);
    if (fd < 0)
        return std::string();
    std::string out;
    // A server that closes early may refuse the rest of what is sent; what it answered still counts.
    platform::WriteFully(fd, bytes);
    // The time starts after the write, so it covers the answer but not connecting or sending.
    ReadToEnd(fd, Clock::now() + std::chrono::milliseconds(timeoutMs), &out);
    ::close(fd);
    return out;
}

HttpReply Http(int port, const std::string& method, const std::string& target, const std::string& body,
               const HttpOptions& options)
{
    // Connection: close matters here: ReadToEnd does not look at lengths and would otherwise wait
    // out the whole timeout.
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nConnection: close\r\n";
    for (const std::string& h : options.headers)
        request += h + "\r\n";
    if (!options.cookie.empty())
        request += "Cookie: orvweb_session=" + options.cookie + "\r\n";
    // A POST with no body still states a length of 0.
    if (!body.empty() || method == "POST")
        request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    return Parse(RawExchange(port, request + "\r\n" + body, options.timeoutMs, options.source));
}

HttpStream::HttpStream(int port, const std::string& target, const std::string& cookie, int receiveBuffer)
{
    m_fd = ConnectFrom(port, "127.0.0.1", receiveBuffer);
    if (m_fd < 0) {
        m_bClosed = true;
        return;
    }
    std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    if (!cookie.empty())
        request += "Cookie: orvweb_session=" + cookie + "\r\n";
    if (!platform::WriteFully(m_fd, request + "\r\n"))
        m_bClosed = true;
}

HttpStream::~HttpStream()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// False means closed. True may also mean that nothing came in time, so callers keep their own
// deadline.
bool HttpStream::ReadSome(int timeoutMs)
{
    if (m_bClosed)
        return false;
    pollfd p {m_fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return true;
    char buffer[65536];
    const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
    if (n <= 0) {
        m_bClosed = true;
        return false;
    }
    m_data.append(buffer, static_cast<size_t>(n));
    return true;
}

bool HttpStream::ReadUntil(const std::string& text, int timeoutMs, size_t from)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Searches the gathered data, not the latest piece, so text split over two reads is found, and
    // text already there returns without touching the socket.
    while (m_data.find(text, from) == std::string::npos) {
        const int left = MsLeft(deadline);
        if (left == 0 || !ReadSome(left))
            return m_data.find(text, from) != std::string::npos;
    }
    return true;
}

bool HttpStream::ReadFor(int ms)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    int left;
    while ((left = MsLeft(deadline)) > 0)
        if (!ReadSome(left))
            return false;
    return true;
}

bool HttpStream::WaitClosed(int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int left;
    while ((left = MsLeft(deadline)) > 0)
        if (!ReadSome(left))
            return true;
    // With no time given the loop does not run, and the flag from earlier reads decides.
    return m_bClosed;
}

} // namespace webtest
