#pragma once
// Bytes on the wire between two Lumacast instances: the 12-byte package
// header in front of every piece of a message, and the byte orders used in
// message bodies. The package flag travels little-endian; size, index and
// count big-endian.
#include <cstddef>
#include <cstdint>

namespace lumacast {

constexpr uint32_t kPackageFlag = 0x1B90EB99;
constexpr size_t kPackageHeadSize = 12;
constexpr size_t kMsgHeadSize = 8;
// Largest message a receiver assembles; a claim above it closes the connection.
constexpr uint32_t kMaxMessageSize = 8u * 1024 * 1024;
constexpr uint32_t kMaxPackageCount = 65535;

inline void PutBe32(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

inline void PutBe16(unsigned char* p, uint16_t v)
{
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

inline void PutLe32(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

inline void PutLe16(unsigned char* p, uint16_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

inline uint32_t GetBe32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline uint16_t GetBe16(const unsigned char* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

inline uint32_t GetLe32(const unsigned char* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline uint16_t GetLe16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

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
