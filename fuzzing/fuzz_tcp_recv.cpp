// The message connection's reader on a peer that sends arbitrary bytes and
// closes: messages are read one after another as the service's connection
// thread reads them (the length first, then the whole message). A reader
// must report only what the head says, refuse a buffer too small without
// consuming anything, never write past the buffer, and give the bytes as sent.
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/msg/Messages.h"
#include "common/net/TcpConn.h"
#include "fuzzing/FuzzCheck.h"

namespace {

// What one socket buffer surely takes in a single write.
constexpr size_t kMaxInput = 32 * 1024;
constexpr uint8_t kCanary = 0xA5;

bool WriteAll(int fd, const uint8_t* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        return 0;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0)
        return 0;
    if (!WriteAll(fds[1], data, size)) {
        ::close(fds[0]);
        ::close(fds[1]);
        return 0;
    }
    ::close(fds[1]);

    static orv::CTcpConn conn;
    conn.SetTimeOut(5, 0);
    size_t pos = 0;
    for (;;) {
        const size_t left = size - pos;
        const uint32_t head = left >= 4 ? orv::msg::GetBe32(data + pos) : 0;
        const bool headOk = left >= orv::msg::kHeadLength && head >= orv::msg::kHeadLength &&
                            head <= static_cast<uint32_t>(INT_MAX);
        int length = -7;
        const bool peeked = conn.RecvMsg(nullptr, fds[0], -1, &length) != 0;
        FUZZ_CHECK(peeked == headOk);
        if (!peeked)
            break;
        FUZZ_CHECK(static_cast<uint32_t>(length) == head);
        // The service refuses anything longer before allocating.
        if (head > orv::msg::kMaxServiceMessage)
            break;

        std::vector<uint8_t> buffer(head + 1, kCanary);
        // One byte too small: refused, and the message stays to be read.
        int ignored = 0;
        FUZZ_CHECK(!conn.RecvMsg(reinterpret_cast<char*>(buffer.data()), fds[0], static_cast<int>(head) - 1,
                                 &ignored));
        FUZZ_CHECK(buffer[head - 1] == kCanary && buffer[head] == kCanary);

        const bool got = conn.RecvMsg(reinterpret_cast<char*>(buffer.data()), fds[0], static_cast<int>(head),
                                      &ignored) != 0;
        FUZZ_CHECK(buffer[head] == kCanary);
        FUZZ_CHECK(got == (left >= head));
        if (!got)
            break;
        FUZZ_CHECK(std::memcmp(buffer.data(), data + pos, head) == 0);
        pos += head;
    }
    ::close(fds[0]);
    return 0;
}
