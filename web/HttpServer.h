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

    std::string Query(const std::string& key) const;
};

// A body produced while it is sent: Read blocks until it has bytes (or the
// end, -1). Called on the connection's own thread.
class IHttpStream {
public:
    virtual ~IHttpStream() = default;
    virtual ssize_t Read(char* buffer, size_t max) = 0;
};

struct HttpResponse {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::unique_ptr<IHttpStream> stream; // when set, the body is the stream
    int fd = -1;                         // when set (and no stream), the body is this file, closed after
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
