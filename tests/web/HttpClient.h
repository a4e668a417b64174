#pragma once
// A small HTTP/1.1 client for the browser view's tests: each request on a
// connection of its own (Connection: close), the raw bytes when a test needs
// to send what no well-behaved client would, and streams read for a while.
#include <map>
#include <string>
#include <vector>

namespace webtest {

struct HttpReply {
    int status = 0;                              // 0: no answer
    std::map<std::string, std::string> headers;  // names in lower case; Set-Cookie: the last one
    std::string body;                            // de-chunked

    std::string Header(const std::string& lowerName) const;
    // The value of the session cookie set by this reply, or empty.
    std::string SessionCookie() const;
};

struct HttpOptions {
    std::vector<std::string> headers;     // "Name: value" lines
    std::string cookie;                   // the session id to send, or empty
    std::string source = "127.0.0.1";     // the local address to connect from
    int timeoutMs = 15000;
};

HttpReply Http(int port, const std::string& method, const std::string& target, const std::string& body = "",
               const HttpOptions& options = HttpOptions());

// Sends bytes as they are and returns what comes back until the server
// closes or the time is up.
std::string RawExchange(int port, const std::string& bytes, int timeoutMs, const std::string& source = "127.0.0.1");

// A GET (HTTP/1.0, so the body comes unchunked) whose answer is read as it comes.
class HttpStream {
public:
    // receiveBuffer: the socket's SO_RCVBUF in bytes (0: the system's, which grows to megabytes).
    HttpStream(int port, const std::string& target, const std::string& cookie, int receiveBuffer = 0);
    ~HttpStream();
    HttpStream(const HttpStream&) = delete;
    HttpStream& operator=(const HttpStream&) = delete;

    // Reads until text appears after byte `from` of everything read so far or
    // the time is up; true when it appeared.
    bool ReadUntil(const std::string& text, int timeoutMs, size_t from = 0);
    // Reads for a while; false once the server has closed.
    bool ReadFor(int ms);
    const std::string& Data() const { return m_data; }
    bool Closed() const { return m_bClosed; }
    // Reads until the server closes the stream; true when it did within the time.
    bool WaitClosed(int timeoutMs);

private:
    bool ReadSome(int timeoutMs);
    int m_fd = -1;
    std::string m_data;
    bool m_bClosed = false;
};

// Connects to 127.0.0.1:port from source (with that SO_RCVBUF when > 0); -1 on failure.
int ConnectFrom(int port, const std::string& source, int receiveBuffer = 0);

} // namespace webtest
