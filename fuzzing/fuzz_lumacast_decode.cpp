// The viewer's decoder set-up and frame decode, as a camera side's video
// parameters (1006) and frames (1003) reach it. Input: the 108 bytes of the
// parameters (compressor settings, then the compressed format), then frames,
// each a key byte, a two-byte big-endian length and that many bytes. A
// set-up is accepted only for the MPEG-4 part 2 codes and a picture of at
// most 1920 x 1080; every picture drawn has the size it says, within that.
#include "fuzzing/FuzzCheck.h"
#include "common/log/Log.h"
#include "lumacast/src/codec/Pictavox.h"

#include <cctype>
#include <cstring>

using namespace lumacast;

namespace {

constexpr size_t kMaxInput = 256 * 1024;
constexpr size_t kParamSize = sizeof(COMPVARS) + sizeof(BITMAPINFO);

struct CheckedSurface : IVideoSurface {
    int pictures = 0;
    void DrawFrame(int width, int height, const unsigned char* rgb, size_t length) override
    {
        FUZZ_CHECK(width >= 1 && width <= 1920 && height >= 1 && height <= 1080);
        FUZZ_CHECK(rgb != nullptr && length == size_t(width) * size_t(height) * 3);
        ++pictures;
    }
};

#if defined(LUMACAST_CODEC_FFMPEG)
// The four-character codes AVI files give MPEG-4 part 2, compared without
// regard to case; written out here so the harness does not trust the
// decoder's own table.
bool IsMpeg4Part2Code(uint32_t code)
{
    static const char* const kCodes[] = {"FMP4", "DIVX", "DX50", "XVID", "MP4V", "3IV2"};
    for (const char* known : kCodes) {
        bool same = true;
        for (int i = 0; i < 4 && same; ++i)
            same = std::toupper(int((code >> (8 * i)) & 0xFF)) == known[i];
        if (same)
            return true;
    }
    return false;
}
#endif

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kParamSize || size > kMaxInput)
        return 0;
    static const bool quiet = (orv::Log().SetLogLevel(0), true);
    (void)quiet;
    // Made once and never destroyed: the codec module and the libraries it
    // loaded stay mapped until the exit's leak check has looked at what they hold.
    static CodecSet& codecs = *new CodecSet(CreateDefaultCodecs());
    CPictavox& display = *codecs.display;
    COMPVARS settings;
    BITMAPINFO format;
    std::memcpy(&settings, data, sizeof(settings));
    std::memcpy(&format, data + sizeof(settings), sizeof(format));
    if (!display.InitDecompressParam(settings, format))
        return 0;
    const BITMAPINFOHEADER& h = format.bmiHeader;
    FUZZ_CHECK(h.biWidth >= 1 && h.biWidth <= 1920 && h.biHeight >= 1 && h.biHeight <= 1080);
#if defined(LUMACAST_CODEC_FFMPEG)
    FUZZ_CHECK(IsMpeg4Part2Code(h.biCompression));
#endif
    CheckedSurface surface;
    size_t at = kParamSize;
    while (at + 3 <= size) {
        const int key = data[at];
        const size_t length = std::min<size_t>((size_t(data[at + 1]) << 8) | data[at + 2], size - at - 3);
        if (display.DecompressFrame(data + at + 3, length, key))
            display.ShowDecompressedFrame(&surface);
        at += 3 + length;
    }
    return 0;
}
