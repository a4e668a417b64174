#pragma once
// The messages two engines exchange. Every message starts with its total
// length and its type, both big-endian; the values of 1003, 1004, 1008 and
// 1009 at offset 8 are little-endian, those of 1002 and 1007 big-endian.
#include "lumacast/src/TcpTransfer/MessageTypes.h"
#include "lumacast/src/TcpTransfer/Wire.h"
#include "lumacast/src/codec/MediaFormats.h"

#include <cstdint>
#include <vector>

namespace lumacast {

constexpr size_t kVideoParamSize = 116;
constexpr size_t kFrameHeadSize = 13;

using Message = std::vector<unsigned char>;

inline Message MakeMessage(uint32_t type, size_t length)
{
    Message m(length, 0);
    PutBe32(m.data(), static_cast<uint32_t>(length));
    PutBe32(m.data() + 4, type);
    return m;
}

// 1001 and 1011: the head alone.
inline Message MakeHeadOnly(uint32_t type)
{
    return MakeMessage(type, kMsgHeadSize);
}

// 1002: the answer value, big-endian.
inline Message MakeVideoRespond(uint32_t value)
{
    Message m = MakeMessage(MSG_VIDEO_RESPOND, 12);
    PutBe32(m.data() + 8, value);
    return m;
}

// 1005: four reserved zero bytes.
inline Message MakeCutVideo()
{
    return MakeMessage(MSG_CUT_VIDEO, 12);
}

// 1008 and 1009: the ready flag, little-endian.
inline Message MakeParamAck(uint32_t type, uint32_t ready)
{
    Message m = MakeMessage(type, 12);
    PutLe32(m.data() + 8, ready);
    return m;
}

// 1006: compressor settings at 8, compressed format at 72.
inline Message MakeVideoParam(const COMPVARS& settings, const BITMAPINFO& format)
{
    Message m = MakeMessage(MSG_VIDEO_PARAM, kVideoParamSize);
    std::memcpy(m.data() + 8, &settings, kCompVarsSize);
    std::memcpy(m.data() + 72, &format, kBitmapInfoSize);
    return m;
}

// 1003 and 1004: capture tick (little-endian), key flag, data.
inline Message MakeFrame(uint32_t type, uint32_t tick, bool key, const uint8_t* data, size_t length)
{
    Message m = MakeMessage(type, kFrameHeadSize + length);
    PutLe32(m.data() + 8, tick);
    m[12] = key ? 1 : 0;
    if (length != 0)
        std::memcpy(m.data() + kFrameHeadSize, data, length);
    return m;
}

// 1007: the tag (big-endian 16 bits), then the compressed, intermediate and
// recording formats, each 18 bytes plus its cbSize extra bytes.
inline Message MakeAudioParam(uint16_t tag, const WaveFormatBlock& compressed, const WaveFormatBlock& pcm,
                              const WaveFormatBlock& recording)
{
    const WaveFormatBlock* parts[] = {&compressed, &pcm, &recording};
    size_t length = 10;
    for (const WaveFormatBlock* p : parts)
        length += kWaveFormatSize + WaveFormatOf(*p).cbSize;
    Message m = MakeMessage(MSG_AUDIO_PARAM, length);
    PutBe16(m.data() + 8, tag);
    size_t at = 10;
    for (const WaveFormatBlock* p : parts) {
        const size_t n = kWaveFormatSize + WaveFormatOf(*p).cbSize;
        std::memcpy(m.data() + at, p->data(), std::min(n, p->size()));
        at += n;
    }
    return m;
}

// The three formats of a received 1007; false when they run past the message.
inline bool ParseAudioParam(const unsigned char* msg, size_t length, WaveFormatBlock out[3])
{
    size_t at = 10;
    for (int i = 0; i < 3; ++i) {
        if (length < at + kWaveFormatSize)
            return false;
        const size_t n = kWaveFormatSize + GetLe16(msg + at + 16);
        if (length < at + n)
            return false;
        out[i].assign(msg + at, msg + at + n);
        at += n;
    }
    return true;
}

} // namespace lumacast
