#include "lumacast/src/codec/SyntheticPictavox.h"

#include "platform/ByteOrder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace lumacast {

namespace {

constexpr int kMaxSide = 4096;
constexpr uint8_t kBars[8][3] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                                 {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16}};

using orv::PutLe16;
using orv::PutLe32;

} // namespace

void EncodeRuns(const uint8_t* rgb, size_t pixels, ByteBuffer& out)
{
    out.clear();
    out.reserve(pixels / 16 + 16);
    size_t i = 0;
    while (i < pixels) {
        const uint8_t* p = rgb + i * 3;
        size_t run = 1;
        while (run < 255 && i + run < pixels && std::memcmp(p, rgb + (i + run) * 3, 3) == 0)
            ++run;
        out.push_back(uint8_t(run));
        out.insert(out.end(), p, p + 3);
        i += run;
    }
}

bool DecodeRuns(const uint8_t* data, size_t length, size_t pixels, ByteBuffer& rgb)
{
    if (length % 4 != 0)
        return false;
    rgb.resize(pixels * 3);
    size_t at = 0;
    for (size_t i = 0; i < length; i += 4) {
        const size_t run = data[i];
        if (run == 0 || at + run > pixels)
            return false;
        for (size_t k = 0; k < run; ++k)
            std::memcpy(&rgb[(at + k) * 3], data + i + 1, 3);
        at += run;
    }
    return at == pixels;
}

void DrawTestPattern(uint32_t n, int width, int height, ByteBuffer& rgb)
{
    const size_t rowBytes = size_t(width) * 3;
    rgb.resize(rowBytes * size_t(height));
    if (width <= 0 || height <= 0)
        return;
    // Colour bars that move one step to the left per frame...
    uint8_t* row = rgb.data();
    const int shift = int((n * 4) % uint32_t(width));
    for (int x = 0; x < width; ++x)
        std::memcpy(row + x * 3, kBars[((x + shift) * 8 / width) % 8], 3);
    for (int y = 1; y < height; ++y)
        std::memcpy(rgb.data() + size_t(y) * rowBytes, row, rowBytes);
    // ...and a grey square that walks down the picture, so frames differ in both directions.
    const int side = std::max(1, std::min(width, height) / 8);
    const int top = int((n * 2) % uint32_t(std::max(1, height - side)));
    const int left = width / 2 - side / 2;
    for (int y = top; y < top + side && y < height; ++y)
        std::memset(rgb.data() + size_t(y) * rowBytes + size_t(std::max(0, left)) * 3, 128, size_t(side) * 3);
}

bool WriteBmp(const std::string& path, int width, int height, const ByteBuffer& rgb)
{
    if (width <= 0 || height <= 0 || rgb.size() < size_t(width) * size_t(height) * 3)
        return false;
    const size_t stride = (size_t(width) * 3 + 3) & ~size_t(3);
    const uint32_t imageSize = uint32_t(stride * size_t(height));
    uint8_t head[54] = {'B', 'M'};
    PutLe32(head + 2, 54 + imageSize);
    PutLe32(head + 10, 54);
    PutLe32(head + 14, 40);
    PutLe32(head + 18, uint32_t(width));
    PutLe32(head + 22, uint32_t(height));
    PutLe16(head + 26, 1);
    PutLe16(head + 28, 24);
    PutLe32(head + 34, imageSize);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = std::fwrite(head, 1, sizeof(head), f) == sizeof(head);
    std::vector<uint8_t> line(stride, 0);
    for (int y = height - 1; ok && y >= 0; --y) {
        const uint8_t* src = rgb.data() + size_t(y) * size_t(width) * 3;
        for (int x = 0; x < width; ++x) {
            line[size_t(x) * 3] = src[x * 3 + 2];
            line[size_t(x) * 3 + 1] = src[x * 3 + 1];
            line[size_t(x) * 3 + 2] = src[x * 3];
        }
        ok = std::fwrite(line.data(), 1, stride, f) == stride;
    }
    return std::fclose(f) == 0 && ok;
}

CSyntheticPictavox::CSyntheticPictavox() = default;

int CSyntheticPictavox::Fail(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_csState);
    m_strLastError = text;
    return 0;
}

std::string CSyntheticPictavox::GetLastError()
{
    std::lock_guard<std::mutex> lock(m_csState);
    return m_strLastError;
}

int CSyntheticPictavox::SetLogFilePath(const std::string&) { return 1; }
int CSyntheticPictavox::SetDebugFileName(const std::string&, int) { return 1; }
int CSyntheticPictavox::SetErrorFileName(const std::string&, int) { return 1; }
int CSyntheticPictavox::SetWriteLogType(int) { return 1; }
int CSyntheticPictavox::InitAllParam() { return 1; }

int CSyntheticPictavox::EnumDevices(NameList& names)
{
    names.clear();
    for (int i = 0; i < m_nCameras; ++i)
        names.push_back(i == 0 ? "Orvelle test pattern" : "Orvelle test pattern " + std::to_string(i + 1));
    return 1;
}

long CSyntheticPictavox::OpenDevice(int index, HWND, int)
{
    if (index < 0 || index >= m_nCameras) {
        Fail("Camera index out of range.");
        return -1;
    }
    if (m_bOpen) {
        Fail("Camera already open.");
        return -1;
    }
    m_bOpen = true;
    m_bCompressReady = false;
    return 0;
}

int CSyntheticPictavox::SetVideoSize(int width, int height)
{
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide)
        return Fail("Unsupported video size.");
    m_nWidth = width;
    m_nHeight = height;
    return 1;
}

int CSyntheticPictavox::InitCompressParam(int, HWND, uint32_t)
{
    if (!m_bOpen)
        return Fail("Camera not open.");
    // Whatever code is asked for, this backend compresses with its own.
    m_bCompressReady = true;
    return 1;
}

int CSyntheticPictavox::GetCompressInfo(COMPVARS& settings, BITMAPINFO& format)
{
    if (!m_bCompressReady)
        return Fail("Compressor not set up.");
    settings = COMPVARS();
    settings.dwFlags = 1;
    settings.fccType = FourCC("vidc");
    settings.fccHandler = kSyntheticCodec;
    settings.lQ = 10000;
    settings.lKey = 1;
    format = BITMAPINFO();
    format.bmiHeader.biWidth = m_nWidth;
    format.bmiHeader.biHeight = m_nHeight;
    format.bmiHeader.biBitCount = 24;
    format.bmiHeader.biCompression = kSyntheticCodec;
    format.bmiHeader.biSizeImage = uint32_t(m_nWidth) * uint32_t(m_nHeight) * 3;
    return 1;
}

int CSyntheticPictavox::GetOneFrame(ByteBuffer& frame)
{
    if (!m_bOpen)
        return Fail("Camera not open.");
    DrawTestPattern(m_nFrame++, m_nWidth, m_nHeight, frame);
    return 1;
}

int CSyntheticPictavox::CompressFrame(const uint8_t* data, size_t length, ByteBuffer& out, int& key)
{
    if (!m_bCompressReady)
        return Fail("Compressor not set up.");
    if (data == nullptr || length % 3 != 0)
        return Fail("Bad frame.");
    EncodeRuns(data, length / 3, out);
    key = 1; // every frame stands on its own
    return 1;
}

int CSyntheticPictavox::CloseVideoDevice()
{
    if (!m_bOpen)
        return Fail("Camera not open.");
    m_bOpen = false;
    m_bCompressReady = false;
    return 1;
}

int CSyntheticPictavox::GrabOneFrame(const char* path)
{
    if (!m_bOpen)
        return Fail("Camera not open.");
    if (path == nullptr)
        return Fail("No path.");
    ByteBuffer rgb;
    DrawTestPattern(m_nFrame++, m_nWidth, m_nHeight, rgb);
    if (!WriteBmp(path, m_nWidth, m_nHeight, rgb))
        return Fail(std::string("Cannot write ") + path + ": " + std::strerror(errno));
    return 1;
}

int CSyntheticPictavox::SetVideoBrightness(int value, int automatic)
{
    if (value < 0 || value > 100)
        return Fail("Brightness out of range.");
    m_nBrightness = value;
    m_nBrightnessAuto = automatic;
    return 1;
}

int CSyntheticPictavox::GetVideoBrightness(int& value, int& automatic)
{
    value = m_nBrightness;
    automatic = m_nBrightnessAuto;
    return 1;
}

int CSyntheticPictavox::InitDecompressParam(const COMPVARS& settings, const BITMAPINFO& format)
{
    const BITMAPINFOHEADER& h = format.bmiHeader;
    if (settings.fccHandler != kSyntheticCodec || h.biCompression != kSyntheticCodec || h.biBitCount != 24)
        return Fail("Unsupported compressor.");
    if (h.biWidth < 1 || h.biHeight < 1 || h.biWidth > kMaxSide || h.biHeight > kMaxSide)
        return Fail("Unsupported video size.");
    std::lock_guard<std::mutex> lock(m_csState);
    m_nDecodeWidth = h.biWidth;
    m_nDecodeHeight = h.biHeight;
    m_bDecoded = false;
    return 1;
}

int CSyntheticPictavox::DecompressFrame(const uint8_t* data, size_t length, int)
{
    if (m_nDecodeWidth == 0)
        return Fail("Decompressor not set up.");
    ByteBuffer rgb;
    if (data == nullptr || !DecodeRuns(data, length, size_t(m_nDecodeWidth) * size_t(m_nDecodeHeight), rgb))
        return Fail("Corrupt frame.");
    std::lock_guard<std::mutex> lock(m_csState);
    m_decoded.swap(rgb);
    m_bDecoded = true;
    return 1;
}

int CSyntheticPictavox::ShowDecompressedFrame(HWND window)
{
    std::unique_lock<std::mutex> lock(m_csState);
    if (!m_bDecoded) {
        m_strLastError = "No decoded frame.";
        return 0;
    }
    const int w = m_nDecodeWidth, h = m_nDecodeHeight;
    lock.unlock();
    // Only the decoding thread changes the frame, so it can be drawn without the lock.
    if (window != nullptr)
        window->DrawFrame(w, h, m_decoded.data(), m_decoded.size());
    ++m_nShown;
    return 1;
}

ByteBuffer CSyntheticPictavox::LastFrame() const
{
    std::lock_guard<std::mutex> lock(m_csState);
    return m_decoded;
}

} // namespace lumacast
