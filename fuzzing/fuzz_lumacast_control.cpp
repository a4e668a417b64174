// The video engine's control messages (1001..1011) from a hostile peer, in
// either role: as the camera side (the peer asked for video first) and as the
// viewer. Input: byte 0 bit 0 the role (1: camera side), then messages, each
// a type byte (1001 + its value modulo 11), a length byte and that many body
// bytes. What the engine sends back must be well-formed messages of the
// session's types; the camera side never answers video parameters (1008),
// answers each request with 0, and the session ends with the peer's hang-up.
#include "fuzzing/FuzzCheck.h"
#include "fuzzing/StrictPackageReader.h"
#include "tests/support/LocalPorts.h"
#include "common/log/Log.h"
#include "lumacast/src/Lumacast.h"
#include "lumacast/src/codec/SyntheticAudio.h"
#include "lumacast/src/codec/SyntheticPictavox.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace lumacast;

namespace {

constexpr size_t kMaxInput = 4096;

CLumacast* g_pEngine = nullptr;

void CallBack(int event, void*)
{
    // As the hosts do: a request opens the camera.
    if (event == lumacast::EVENT_VIDEO_REQUEST && g_pEngine != nullptr) {
        g_pEngine->SetVideoSize(32, 24);
        g_pEngine->OpenVideoDevice();
    }
}

struct NullSurface : IVideoSurface {
    void DrawFrame(int, int, const unsigned char*, size_t) override {}
};

int ConnectTo(unsigned short port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A listening loopback socket on a port the system picks.
int Listener(unsigned short& port)
{
    int picked = 0;
    const int fd = orvtest::ListenLoopback(&picked);
    port = static_cast<unsigned short>(picked);
    return fd;
}

// The peer's bytes: the messages of the input, each in one package.
std::vector<uint8_t> PeerBytes(const uint8_t* data, size_t size, bool server)
{
    std::vector<uint8_t> out;
    if (server) {
        const auto request = fuzzwire::Package(fuzzwire::MakeMessage(fuzzwire::kVideoRequest, nullptr, 0));
        out.insert(out.end(), request.begin(), request.end());
    }
    size_t at = 1;
    while (at + 2 <= size) {
        const uint32_t type = fuzzwire::kVideoRequest + data[at] % 11;
        const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
        const auto p = fuzzwire::Package(fuzzwire::MakeMessage(type, data + at + 2, length));
        out.insert(out.end(), p.begin(), p.end());
        at += 2 + length;
    }
    return out;
}

// What the engine sends until it closes, goes quiet for quietMs or totalMs are over.
void ReadFor(int fd, std::vector<uint8_t>& in, int quietMs, int totalMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(totalMs);
    while (std::chrono::steady_clock::now() < until) {
        pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, quietMs) <= 0)
            break;
        uint8_t buf[65536];
        ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        if (n <= 0)
            break;
        in.insert(in.end(), buf, buf + n);
    }
}

void CheckAnswers(const std::vector<uint8_t>& sent, bool server)
{
    const fuzzwire::Stream s = fuzzwire::ReadStream(sent.data(), sent.size());
    FUZZ_CHECK(!s.broken);
    for (const fuzzwire::Message& m : s.messages) {
        const uint32_t type = fuzzwire::Be32(m.data() + 4);
        FUZZ_CHECK(type >= fuzzwire::kVideoRespond && type <= fuzzwire::kCloseVideo && type != fuzzwire::kUnused);
        if (type == fuzzwire::kVideoRespond)
            FUZZ_CHECK(m.size() == 12 && fuzzwire::Be32(m.data() + 8) == 0);
        if (type == fuzzwire::kVideoParamAck || type == fuzzwire::kAudioParamAck)
            FUZZ_CHECK(m.size() == 12 && fuzzwire::Le32(m.data() + 8) <= 1);
        if (server)
            FUZZ_CHECK(type != fuzzwire::kVideoParamAck);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > kMaxInput)
        return 0;
    static const bool quiet = (orv::Log().SetLogLevel(0), true);
    (void)quiet;
    const bool server = (data[0] & 1) != 0;
    CodecSet codecs;
    codecs.camera = std::make_unique<CSyntheticPictavox>();
    codecs.display = std::make_unique<CSyntheticPictavox>();
    codecs.sound = std::make_unique<CSyntheticAudio>();
    CLumacast engine(std::move(codecs));
    NullSurface surface;
    engine.SetShowVideoHwnd(&surface, nullptr);
    g_pEngine = &engine;
    engine.RegisterCallBack(CallBack);
    int peer = -1;
    if (server) {
        FUZZ_CHECK(engine.StartServer(0));
        peer = ConnectTo(engine.GetBoundPort());
    } else {
        unsigned short port = 0;
        const int listenFd = Listener(port);
        FUZZ_CHECK(engine.ConnectToServer("127.0.0.1", port));
        FUZZ_CHECK(engine.VideoRequest());
        peer = ::accept(listenFd, nullptr, nullptr);
        ::close(listenFd);
    }
    FUZZ_CHECK(peer >= 0);
    const std::vector<uint8_t> bytes = PeerBytes(data, size, server);
    ::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // The engine answers what it got, then the peer hangs up and the session ends.
    std::vector<uint8_t> sent;
    ReadFor(peer, sent, 100, 300);
    const uint8_t reserved[4] = {0, 0, 0, 0};
    const auto cut = fuzzwire::Package(fuzzwire::MakeMessage(fuzzwire::kCutVideo, reserved, 4));
    ::send(peer, cut.data(), cut.size(), MSG_NOSIGNAL);
    ReadFor(peer, sent, 2000, 3000);
    // The viewer's own request goes first on its connection.
    if (!server && !sent.empty()) {
        const fuzzwire::Stream s = fuzzwire::ReadStream(sent.data(), sent.size());
        FUZZ_CHECK(!s.messages.empty() && fuzzwire::Be32(s.messages[0].data() + 4) == fuzzwire::kVideoRequest);
        sent.erase(sent.begin(), sent.begin() + fuzzwire::kHead + 8);
    }
    CheckAnswers(sent, server);
    ::close(peer);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (engine.SessionRunning() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    FUZZ_CHECK(!engine.SessionRunning());
    engine.RegisterCallBack(nullptr);
    g_pEngine = nullptr;
    server ? engine.StopServer() : engine.DisConnectServer();
    return 0;
}
