#pragma once
// The video library's package framing as the harnesses read it, written
// from the rules and not from the transport's code: a message is the
// payloads of packages 0..count-1 in turn (flag 99 EB 90 1B, each payload at
// least one byte), and the message's own big-endian length at offset 0
// (8 bytes up to 8 MiB) is exactly what they add up to. The first package
// that breaks a rule ends the stream; so does a hang-up (1005).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzzwire {

constexpr uint32_t kFlag = 0x1B90EB99;
constexpr size_t kHead = 12;
constexpr uint32_t kMaxMessage = 8u * 1024 * 1024;

// The message types (the word at offset 4), from the rules as well.
enum Type : uint32_t {
    kVideoRequest = 1001,
    kVideoRespond = 1002,
    kVideoFrame = 1003,
    kAudioFrame = 1004,
    kCutVideo = 1005, // the hang-up
    kVideoParam = 1006,
    kAudioParam = 1007,
    kVideoParamAck = 1008,
    kAudioParamAck = 1009,
    kUnused = 1010, // no message of its own
    kCloseVideo = 1011,
};

inline uint32_t Be32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

inline uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

using Message = std::vector<uint8_t>;

struct Stream {
    std::vector<Message> messages; // whole, well-formed messages in order
    bool broken = false;           // a rule was broken (not merely cut short)
};

// Reads whole messages from the bytes; stops at the first broken rule, at a
// message cut short, or after a hang-up.
inline Stream ReadStream(const uint8_t* data, size_t size)
{
    Stream out;
    size_t at = 0;
    while (at < size) {
        Message msg;
        uint32_t count = 0;
        bool done = false;
        for (uint32_t index = 0; !done; ++index) {
            if (size - at < kHead)
                return out;
            const uint8_t* h = data + at;
            const uint32_t flag = Le32(h), payload = Be32(h + 4);
            const uint32_t pIndex = (uint32_t(h[8]) << 8) | h[9], pCount = (uint32_t(h[10]) << 8) | h[11];
            if (index == 0)
                count = pCount;
            if (flag != kFlag || pIndex != index || pCount != count || count == 0 || payload == 0 ||
                msg.size() + payload > kMaxMessage) {
                out.broken = true;
                return out;
            }
            at += kHead;
            if (size - at < payload)
                return out;
            msg.insert(msg.end(), data + at, data + at + payload);
            at += payload;
            done = index + 1 == count;
        }
        if (msg.size() < 8 || Be32(msg.data()) != msg.size()) {
            out.broken = true;
            return out;
        }
        out.messages.push_back(msg);
        if (Be32(msg.data() + 4) == kCutVideo)
            return out;
    }
    return out;
}

// One message as a single package.
inline std::vector<uint8_t> Package(const Message& m)
{
    std::vector<uint8_t> out(kHead);
    const uint32_t n = static_cast<uint32_t>(m.size());
    out[0] = 0x99, out[1] = 0xEB, out[2] = 0x90, out[3] = 0x1B;
    out[4] = uint8_t(n >> 24), out[5] = uint8_t(n >> 16), out[6] = uint8_t(n >> 8), out[7] = uint8_t(n);
    out[8] = 0, out[9] = 0, out[10] = 0, out[11] = 1;
    out.insert(out.end(), m.begin(), m.end());
    return out;
}

inline Message MakeMessage(uint32_t type, const uint8_t* body, size_t length)
{
    Message m(8);
    const uint32_t n = static_cast<uint32_t>(8 + length);
    m[0] = uint8_t(n >> 24), m[1] = uint8_t(n >> 16), m[2] = uint8_t(n >> 8), m[3] = uint8_t(n);
    m[4] = uint8_t(type >> 24), m[5] = uint8_t(type >> 16), m[6] = uint8_t(type >> 8), m[7] = uint8_t(type);
    m.insert(m.end(), body, body + length);
    return m;
}

} // namespace fuzzwire
