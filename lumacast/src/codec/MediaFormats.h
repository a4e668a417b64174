#pragma once
// The media records two Lumacast instances exchange, in their little-endian
// wire form: the compressor settings (64 bytes), the compressed picture
// format (44 bytes: header and one colour entry) and sound formats (18 bytes
// plus cbSize extra bytes).
#include <cstddef>
#include <cstdint>
#include <bit>
#include <cstring>
#include <vector>

namespace lumacast {

static_assert(std::endian::native == std::endian::little, "the records are copied as they lie in memory");

// Compressor settings, every field 32 bits (handles and pointers included,
// as the compressor fills them on the camera side; the receiver reads only
// the codes and the quality).
struct COMPVARS {
    int32_t cbSize = 64;
    uint32_t dwFlags = 0;
    uint32_t hic = 0;
    uint32_t fccType = 0;
    uint32_t fccHandler = 0;
    uint32_t lpbiIn = 0;
    uint32_t lpbiOut = 0;
    uint32_t lpBitsOut = 0;
    uint32_t lpBitsPrev = 0;
    int32_t lFrame = 0;
    int32_t lKey = 0;
    int32_t lDataRate = 0;
    int32_t lQ = 0;
    int32_t lKeyCount = 0;
    uint32_t lpState = 0;
    int32_t cbState = 0;
};
static_assert(sizeof(COMPVARS) == 64);

struct BITMAPINFOHEADER {
    uint32_t biSize = 40;
    int32_t biWidth = 0;
    int32_t biHeight = 0;
    uint16_t biPlanes = 1;
    uint16_t biBitCount = 24;
    uint32_t biCompression = 0;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    uint8_t bmiColors[4] = {0, 0, 0, 0};
};
static_assert(sizeof(BITMAPINFO) == 44);

#pragma pack(push, 1)
struct WAVEFORMATEX {
    uint16_t wFormatTag = 0;
    uint16_t nChannels = 0;
    uint32_t nSamplesPerSec = 0;
    uint32_t nAvgBytesPerSec = 0;
    uint16_t nBlockAlign = 0;
    uint16_t wBitsPerSample = 0;
    uint16_t cbSize = 0;
};
static_assert(sizeof(WAVEFORMATEX) == 18);

struct MPEGLAYER3WAVEFORMAT {
    WAVEFORMATEX wfx;
    uint16_t wID = 0;
    uint32_t fdwFlags = 0;
    uint16_t nBlockSize = 0;
    uint16_t nFramesPerBlock = 0;
    uint16_t nCodecDelay = 0;
};
static_assert(sizeof(MPEGLAYER3WAVEFORMAT) == 30);
#pragma pack(pop)

constexpr uint16_t WAVE_FORMAT_PCM = 1;
constexpr uint16_t WAVE_FORMAT_MPEGLAYER3 = 85;
constexpr size_t kCompVarsSize = 64;
constexpr size_t kBitmapInfoSize = 44;
constexpr size_t kWaveFormatSize = 18;

// Four-character code as a little-endian 32-bit value ("ffds" -> 0x73646666).
constexpr uint32_t FourCC(const char (&c)[5])
{
    return uint32_t(uint8_t(c[0])) | (uint32_t(uint8_t(c[1])) << 8) | (uint32_t(uint8_t(c[2])) << 16) |
           (uint32_t(uint8_t(c[3])) << 24);
}

// A sound format with its extra bytes, as one block of 18 + cbSize bytes.
using WaveFormatBlock = std::vector<uint8_t>;

inline WAVEFORMATEX WaveFormatOf(const WaveFormatBlock& block)
{
    WAVEFORMATEX f;
    if (block.size() >= kWaveFormatSize)
        std::memcpy(&f, block.data(), kWaveFormatSize);
    return f;
}

template <typename T>
WaveFormatBlock BlockOf(const T& format, size_t size = sizeof(T))
{
    WaveFormatBlock block(size, 0);
    std::memcpy(block.data(), &format, std::min(size, sizeof(T)));
    return block;
}

} // namespace lumacast
