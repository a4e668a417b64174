/*
 * Runs an HTTP or HTTPS server on libmicrohttpd and puts one handler function behind it. The
 * library calls OnRequest several times for each request; the body gathers in a PendingRequest
 * until it is complete, and then the handler gets a filled HttpRequest. Its HttpResponse is turned
 * into a library response from a stream, a file or a text body, and Queue adds the common headers.
 * Callbacks run on the connections' own threads and share the Context, which has to outlive the
 * daemon.
 */
#include "web/HttpServer.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/core/ReadingsJson.h"
#include "common/log/Log.h"

namespace orv::web {

// The daemon holds a plain pointer to this and passes it to OnRequest as cls. It is filled before
// the daemon starts and only read afterwards, so it needs no lock.
struct CHttpServer::Context {
    Handler handler;
    bool tls = false;
};

namespace {

// Request line and headers of one request share this much memory; a request
// whose headers do not fit is answered by libmicrohttpd itself (431).
constexpr size_t kConnectionMemory = 32 * 1024;
constexpr unsigned kMaxConnections = 1024;
constexpr unsigned kMaxConnectionsPerAddress = 300;
// Seconds a connection may stay silent before it is closed.
constexpr unsigned kIdleSeconds = 60;
// Each connection has its own thread, so the stacks at the connection limit come to 1024 times 256
// KiB, or 256 MiB of address space. Handlers run on these stacks and should keep large buffers off
// them.
constexpr size_t kThreadStack = 256 * 1024;
constexpr size_t kStreamBlock = 32 * 1024;

// The page and the API are served only as what they are.
const char* const kSecurityHeaders[][2] = {
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"X-Frame-Options", "DENY"},
    {"Content-Security-Policy",
     "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
     "img-src 'self' data: blob:; connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'"},
};

// What is kept between the calls of OnRequest for one request; OnCompleted frees it.
struct PendingRequest {
    std::string body;
    bool tooLarge = false;
};

void LogFromDaemon(void*, const char* format, va_list args)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    ORV_LOG_STR(LOG_INFO, std::string("http: ") + text);
}

// emplace keeps the first value of a repeated key: ?a=1&a=2 yields a=1. A key without a value is
// stored as an empty string.
MHD_Result CollectArgument(void* cls, MHD_ValueKind, const char* key, const char* value)
{
    auto* query = static_cast<std::map<std::string, std::string>*>(cls);
    if (key != nullptr)
        query->emplace(key, value != nullptr ? value : "");
    return MHD_YES;
}

// A missing header or cookie gives an empty string, the same as one sent empty.
std::string Header(MHD_Connection* c, MHD_ValueKind kind, const char* name)
{
    const char* v = MHD_lookup_connection_value(c, kind, name);
    return v != nullptr ? v : "";
}

// This is the peer of the TCP connection, so behind a proxy it is the proxy's address. It is empty
// when the address is unknown or of another family.
std::string ClientAddress(MHD_Connection* c)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (info == nullptr || info->client_addr == nullptr)
        return "";
    char text[INET6_ADDRSTRLEN] = {};
    const sockaddr* sa = info->client_addr;
    if (sa->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
    else if (sa->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text, sizeof text);
    return text;
}

ssize_t ReadStream(void* cls, uint64_t, char* buffer, size_t max)
{
    ssize_t n = -1;
    // An exception must not travel into the C library that calls this. It ends the stream just as
    // a negative count does.
    try {
        n = static_cast<IHttpStream*>(cls)->Read(buffer, max);
    } catch (...) {
        n = -1;
    }
    return n < 0 ? MHD_CONTENT_READER_END_OF_STREAM : n;
}

void FreeStream(void* cls)
{
    delete static_cast<IHttpStream*>(cls);
}

// A stream comes before a file, and a file before the body. The stream or descriptor is taken out
// of r, so r no longer frees it.
MHD_Response* MakeResponse(HttpResponse& r)
{
    if (r.stream)
        return MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, kStreamBlock, ReadStream, r.stream.release(),
                                                 FreeStream);
    if (r.file.IsSet()) {
        const int fd = r.file.Release();
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            ::close(fd);
            return nullptr;
        }
        // The response owns the descriptor from here and closes it; one
        // that could not be made leaves it to us.
        MHD_Response* response = MHD_create_response_from_fd(static_cast<uint64_t>(st.st_size), fd);
        if (response == nullptr)
            ::close(fd);
        return response;
    }
    // Copied because r belongs to Queue and is gone before the library has sent the bytes.
    return MHD_create_response_from_buffer(r.body.size(), r.body.data(), MHD_RESPMEM_MUST_COPY);
}

MHD_Result Queue(MHD_Connection* c, HttpResponse r)
{
    MHD_Response* response = MakeResponse(r);
    if (response == nullptr)
        return MHD_NO;
    MHD_add_response_header(response, "Content-Type", r.contentType.c_str());
    for (const auto& h : kSecurityHeaders)
        MHD_add_response_header(response, h[0], h[1]);
    for (const auto& [name, value] : r.headers)
        MHD_add_response_header(response, name.c_str(), value.c_str());
    const MHD_Result queued = MHD_queue_response(c, static_cast<unsigned>(r.status), response);
    // Gives up only our own reference. A queued response lives on until it is sent; one that could
    // not be queued is freed here.
    MHD_destroy_response(response);
    return queued;
}

} // namespace

namespace {

// The first call comes with the headers alone, the next ones with pieces of the body, and the last
// with an upload size of zero. Only that last call reaches the handler.
MHD_Result OnRequest(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                     const char* upload, size_t* uploadSize, void** connectionState)
{
    auto* context = static_cast<CHttpServer::Context*>(cls);
    auto* pending = static_cast<PendingRequest*>(*connectionState);
    if (pending == nullptr) {
        // The nothrow form, since an exception must not leave this callback; MHD_NO closes the
        // connection instead.
        pending = new (std::nothrow) PendingRequest;
        if (pending == nullptr)
            return MHD_NO;
        *connectionState = pending;
        // A body announced larger than any request takes is refused before it comes.
        const std::string length = Header(c, MHD_HEADER_KIND, "Content-Length");
        // A number too big for strtoull comes back as its maximum and is refused. Text that is no
        // number gives 0 and passes, as does a chunked body without this header; both are then
        // held to the limit piece by piece below.
        if (!length.empty() && std::strtoull(length.c_str(), nullptr, 10) > kMaxBody) {
            pending->tooLarge = true;
            return Queue(c, ErrorResponse(413, "request body too large"));
        }
        // Returning without a response asks the library for the body, or for the final call if
        // there is none.
        return MHD_YES;
    }
    if (*uploadSize != 0) {
        if (pending->tooLarge || pending->body.size() + *uploadSize > kMaxBody)
            return MHD_NO; // a chunked body that outgrows the limit: the connection is closed
        pending->body.append(upload, *uploadSize);
        *uploadSize = 0;
        return MHD_YES;
    }
    // The 413 was already queued on the first call, so there is nothing more to answer.
    if (pending->tooLarge)
        return MHD_YES;

    HttpResponse response;
    try {
        HttpRequest request;
        request.method = method;
        request.path = url;
        MHD_get_connection_values(c, MHD_GET_ARGUMENT_KIND, CollectArgument, &request.query);
        request.session = Header(c, MHD_COOKIE_KIND, kSessionCookie);
        request.origin = Header(c, MHD_HEADER_KIND, "Origin");
        request.host = Header(c, MHD_HEADER_KIND, "Host");
        request.clientAddress = ClientAddress(c);
        request.body = std::move(pending->body);
        request.tls = context->tls;
        const MHD_ConnectionInfo* fd = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
        // The descriptor still belongs to the library; it is lent so that a handler can pass it to
        // PeerGone, which answers false for -1.
        request.socket = fd != nullptr ? fd->connect_fd : -1;
        // Runs on the connection's thread, so several calls can be under way at once and the
        // handler must lock what it shares. A slow handler holds up only its own connection.
        response = context->handler(request);
    } catch (...) {
        response = ErrorResponse(500, "internal error");
    }
    return Queue(c, std::move(response));
}

// Also runs for requests that were broken off, which makes it the one place that frees the state.
// If OnRequest never ran, the pointer is null and delete does nothing.
void OnCompleted(void*, MHD_Connection*, void** connectionState, MHD_RequestTerminationCode)
{
    delete static_cast<PendingRequest*>(*connectionState);
    *connectionState = nullptr;
}

} // namespace

std::string HttpRequest::Query(const std::string& key) const
{
    auto it = query.find(key);
    return it != query.end() ? it->second : std::string();
}

bool PeerGone(int socket)
{
    if (socket < 0)
        return false;
    // The zero timeout makes this a look without waiting. Unread input does not count, as POLLIN
    // is not asked for, but a peer that has closed only its sending side already counts as gone.
    pollfd p {socket, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

ResponseFile::~ResponseFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

ResponseFile& ResponseFile::operator=(ResponseFile&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        // Release leaves -1 in other, so exactly one object closes the descriptor. The test for
        // self-assignment keeps this from closing the file it is meant to keep.
        m_fd = other.Release();
    }
    return *this;
}

int ResponseFile::Release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

HttpResponse JsonResponse(int status, std::string body)
{
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    r.headers.emplace_back("Cache-Control", "no-store");
    return r;
}

// JsonString supplies the quotes as well as the escaping, so textUtf8 is passed as plain text.
HttpResponse ErrorResponse(int status, const std::string& textUtf8)
{
    return JsonResponse(status, "{\"error\":" + client::JsonString(textUtf8) + "}");
}

CHttpServer::CHttpServer() = default;

CHttpServer::~CHttpServer()
{
    // Ends the daemon while the Context it points to still exists; members are destroyed only
    // after this body.
    Stop();
}

// Returns an empty string on success, otherwise the reason as text. An empty certificatePem means
// plain HTTP. Stop a running server before calling this again, since its daemon still points to
// the old Context.
std::string CHttpServer::Start(const std::string& host, int port, const std::string& certificatePem,
                               const std::string& keyPem, Handler handler)
{
    m_context = std::make_unique<Context>();
    m_context->handler = std::move(handler);
    m_context->tls = !certificatePem.empty();

    sockaddr_storage addr {};
    unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL |
                     MHD_USE_ERROR_LOG;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
    } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        flags |= MHD_USE_IPv6;
    } else {
        return "not an address: " + host;
    }
    if (m_context->tls)
        flags |= MHD_USE_TLS;

    // The TLS options are passed only with a certificate; the daemon refuses them otherwise.
    MHD_OptionItem tlsOptions[] = {
        {MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(keyPem.c_str())},
        {MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(certificatePem.c_str())},
        {MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>("NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2")},
        {MHD_OPTION_END, 0, nullptr},
    };
    // The logger comes first so that complaints about later options reach it too. The socket
    // address decides where the daemon listens. Without a certificate, tlsOptions + 3 skips the
    // three TLS entries and points straight at the end marker.
    m_pDaemon = MHD_start_daemon(
        flags, static_cast<uint16_t>(port), nullptr, nullptr, OnRequest, m_context.get(),
        MHD_OPTION_EXTERNAL_LOGGER, LogFromDaemon, nullptr,
        MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&addr),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
        MHD_OPTION_CONNECTION_LIMIT, kMaxConnections,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, kMaxConnectionsPerAddress,
        MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds,
        MHD_OPTION_THREAD_STACK_SIZE, kThreadStack,
        MHD_OPTION_NOTIFY_COMPLETED, OnCompleted, nullptr,
        MHD_OPTION_ARRAY, m_context->tls ? tlsOptions : tlsOptions + 3,
        MHD_OPTION_END);
    if (m_pDaemon == nullptr)
        return "cannot listen on " + host + ":" + std::to_string(port) + " (in use, or a bad certificate or key)";
    // With port 0 the system picks a free port, so the daemon is asked which one it got.
    const MHD_DaemonInfo* info = MHD_get_daemon_info(m_pDaemon, MHD_DAEMON_INFO_BIND_PORT);
    m_nPort = info != nullptr ? info->port : port;
    m_bTls = m_context->tls;
    return std::string();
}

void CHttpServer::Stop()
{
    if (m_pDaemon != nullptr) {
        // Waits for the connection threads to finish, so no handler runs once this returns. For
        // the same reason a handler must not call Stop itself. Clearing the pointer makes a second
        // call do nothing.
        MHD_stop_daemon(m_pDaemon);
        m_pDaemon = nullptr;
    }
}

} // namespace orv::web
