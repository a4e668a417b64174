#pragma once
// The HTTP side of orvweb over libmicrohttpd: one thread per connection (a
// request may wait on a service, a stream waits for its next event), bounded
// headers and bodies, TLS when a certificate is given. Handlers see a parsed
// request and return a response; no libmicrohttpd type leaves this file pair.
#include <sys/types.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct MHD_Daemon;

namespace orv::web {

constexpr const char* kSessionCookie = "orvweb_session";
// Largest request body taken; a larger one answers 413.
constexpr size_t kMaxBody = 16 * 1024;

struct HttpRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> query; // decoded
    std::string session;                      // the session cookie, or empty
    std::string origin;                       // the Origin header, or empty
    std::string host;                         // the Host header
    std::string clientAddress;                // the peer's address, no port
    std::string body;
    bool tls = false;
    int socket = -1;                          // the connection's, to notice a peer gone during a stream

    std::string Query(const std::string& key) const;
};

// Whether the peer of a connection has closed or reset it (its socket, never read).
bool PeerGone(int socket);

// A body produced while it is sent: Read blocks until it has bytes (or the
// end, -1). Called on the connection's own thread.
class IHttpStream {
public:
    virtual ~IHttpStream() = default;
    virtual ssize_t Read(char* buffer, size_t max) = 0;
};

// A file sent as a response's body: closed once sent, or here when the
// response never goes out.
class ResponseFile {
public:
    ResponseFile() = default;
    explicit ResponseFile(int fd) : m_fd(fd) {}
    ~ResponseFile();
    ResponseFile(ResponseFile&& other) noexcept : m_fd(other.Release()) {}
    ResponseFile& operator=(ResponseFile&& other) noexcept;

    bool IsSet() const { return m_fd >= 0; }
    // Hands the descriptor on to what closes it from now on.
    int Release();

private:
    int m_fd = -1;
};

struct HttpResponse {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::unique_ptr<IHttpStream> stream; // when set, the body is the stream
    ResponseFile file;                   // when set (and no stream), the body is this file
};

HttpResponse JsonResponse(int status, std::string body);
// {"error": text}
HttpResponse ErrorResponse(int status, const std::string& textUtf8);

class CHttpServer {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    CHttpServer();
    ~CHttpServer();
    CHttpServer(const CHttpServer&) = delete;
    CHttpServer& operator=(const CHttpServer&) = delete;

    // Listens on host:port (port 0: any free one). certificatePem and keyPem
    // both set: HTTPS only. Returns an error text, or empty.
    std::string Start(const std::string& host, int port, const std::string& certificatePem,
                      const std::string& keyPem, Handler handler);
    int Port() const { return m_nPort; }
    bool Tls() const { return m_bTls; }
    // Stops listening and ends every connection (streams must have been told to end).
    void Stop();

    // Internal: the daemon's callbacks.
    struct Context;

private:
    MHD_Daemon* m_pDaemon = nullptr;
    std::unique_ptr<Context> m_context;
    int m_nPort = 0;
    bool m_bTls = false;
};

} // namespace orv::web
