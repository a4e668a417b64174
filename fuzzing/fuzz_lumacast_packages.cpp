// The video library's package reassembly on a viewer's connection: a camera
// side that sends arbitrary bytes and closes. Every message the transport
// queues must be one the strict reader finds, in order, ending with a zero
// byte; control messages arrive all of them (as many as their queue holds);
// frames may be given up, but after a gap the next video frame is a key frame.
#include "fuzzing/FuzzCheck.h"
#include "fuzzing/StrictPackageReader.h"
#include "tests/support/LocalPorts.h"
#include "common/log/Log.h"
#include "lumacast/src/TcpTransfer/TcpTransfer.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace lumacast;

namespace {

constexpr size_t kMaxInput = 64 * 1024;

// A listening loopback socket on a port the system picks.
int Listener(unsigned short& port)
{
    int picked = 0;
    const int fd = orvtest::ListenLoopback(&picked);
    port = static_cast<unsigned short>(picked);
    return fd;
}

std::vector<fuzzwire::Message> Drain(CTcpTransfer& t, int queue)
{
    std::vector<fuzzwire::Message> out;
    int error = 0;
    while (NetMsgPtr m = t.RecvMsg(queue, &error, INVALID_SOCKET)) {
        FUZZ_CHECK(m->GetBuf()[m->GetLen()] == 0);
        out.emplace_back(m->GetBuf(), m->GetBuf() + m->GetLen());
    }
    return out;
}

// delivered is expected with some left out; after a frame left out the next
// one is a key frame. Frames may be alike byte for byte: each is matched to
// the latest place it can take, as the queues keep the newest frames.
void CheckFrames(const std::vector<fuzzwire::Message>& expected, const std::vector<fuzzwire::Message>& delivered,
                 bool keyAfterGap)
{
    size_t e = expected.size();
    std::vector<size_t> at(delivered.size());
    for (size_t d = delivered.size(); d-- > 0;) {
        while (e > 0 && expected[e - 1] != delivered[d])
            --e;
        FUZZ_CHECK(e > 0);
        at[d] = --e;
    }
    for (size_t d = 0; keyAfterGap && d < delivered.size(); ++d) {
        const bool gap = at[d] != (d == 0 ? 0 : at[d - 1] + 1);
        if (gap)
            FUZZ_CHECK(delivered[d].size() > 12 && delivered[d][12] != 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        return 0;
    static const bool quiet = (orv::Log().SetLogLevel(0), true);
    (void)quiet;
    unsigned short port = 0;
    const int listenFd = Listener(port);
    CTcpTransfer t;
    t.SetTimeOut(2, 0);
    t.SetQueueTimeOut(0);
    FUZZ_CHECK(t.Init(1, 0) == TR_OK);
    FUZZ_CHECK(t.ConnectToServer("127.0.0.1", port, 0) == TR_OK);
    const int peer = ::accept(listenFd, nullptr, nullptr);
    ::close(listenFd);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::send(peer, data + done, size - done, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::shutdown(peer, SHUT_WR);
    // Everything is read once the transport has seen the end.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (t.IsConnected() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    FUZZ_CHECK(!t.IsConnected());

    const fuzzwire::Stream strict = fuzzwire::ReadStream(data, size);
    std::vector<fuzzwire::Message> video, audio, common;
    for (const fuzzwire::Message& m : strict.messages) {
        const uint32_t type = fuzzwire::Be32(m.data() + 4);
        (type == fuzzwire::kVideoFrame ? video : type == fuzzwire::kAudioFrame ? audio : common).push_back(m);
    }
    const std::vector<fuzzwire::Message> gotCommon = Drain(t, QUEUE_COMMON);
    const std::vector<fuzzwire::Message> gotVideo = Drain(t, QUEUE_VIDEO);
    const std::vector<fuzzwire::Message> gotAudio = Drain(t, QUEUE_AUDIO);
    const size_t bound = BoundsOf(QueueKind::Common).messages;
    // Past its bound the connection closes: the first ones are kept.
    FUZZ_CHECK(gotCommon.size() == std::min(common.size(), bound));
    FUZZ_CHECK(std::equal(gotCommon.begin(), gotCommon.end(), common.begin()));
    if (common.size() <= bound) {
        // Sound gives up its oldest blocks only: the newest is always there.
        FUZZ_CHECK(gotAudio.empty() == audio.empty());
    }
    CheckFrames(video, gotVideo, true);
    CheckFrames(audio, gotAudio, false);
    t.DisConnectServer();
    ::close(peer);
    return 0;
}
