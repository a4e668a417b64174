#pragma once
// Bytes on the wire between two Lumacast instances: the 12-byte package
// header in front of every piece of a message, and the byte orders used in
// message bodies. The package flag travels little-endian; size, index and
// count big-endian.
#include <cstddef>
#include <cstdint>

#include "platform/ByteOrder.h"

namespace lumacast {

constexpr uint32_t kPackageFlag = 0x1B90EB99;
constexpr size_t kPackageHeadSize = 12;
constexpr size_t kMsgHeadSize = 8;
// Largest message a receiver assembles; a claim above it closes the connection.
constexpr uint32_t kMaxMessageSize = 8u * 1024 * 1024;
constexpr uint32_t kMaxPackageCount = 65535;

using orv::GetBe16;
using orv::GetBe32;
using orv::GetLe16;
using orv::GetLe32;
using orv::PutBe16;
using orv::PutBe32;
using orv::PutLe16;
using orv::PutLe32;

struct PackageHead {
    uint32_t flag = kPackageFlag;
    uint32_t size = 0;
    uint16_t index = 0;
    uint16_t count = 0;
};

inline void EncodePackageHead(unsigned char* out, const PackageHead& h)
{
    PutLe32(out, h.flag);
    PutBe32(out + 4, h.size);
    PutBe16(out + 8, h.index);
    PutBe16(out + 10, h.count);
}

inline PackageHead DecodePackageHead(const unsigned char* in)
{
    PackageHead h;
    h.flag = GetLe32(in);
    h.size = GetBe32(in + 4);
    h.index = GetBe16(in + 8);
    h.count = GetBe16(in + 10);
    return h;
}

// Type of a message: the big-endian word at offset 4 (0 when too short).
inline uint32_t MessageType(const unsigned char* msg, size_t length)
{
    return length >= kMsgHeadSize ? GetBe32(msg + 4) : 0;
}

} // namespace lumacast
