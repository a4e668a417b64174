#pragma once
// The built-in camera and video codec: a moving test pattern as the camera,
// a lossless run-length code of its own ("LCRL") as the compressor, and a
// display that hands each decoded frame to the host's video surface and
// keeps the last one.
#include "lumacast/src/codec/Pictavox.h"

#include <atomic>
#include <mutex>

namespace lumacast {

constexpr uint32_t kSyntheticCodec = FourCC("LCRL");

// Run-length code of 24-bit pixels: [run 1..255][R][G][B] ...
void EncodeRuns(const uint8_t* rgb, size_t pixels, ByteBuffer& out);
// False when the data does not decode to exactly `pixels` pixels.
bool DecodeRuns(const uint8_t* data, size_t length, size_t pixels, ByteBuffer& rgb);
// Frame `n` of the moving test pattern, width x height RGB.
void DrawTestPattern(uint32_t n, int width, int height, ByteBuffer& rgb);
// A 24-bit bottom-up BMP file of an RGB picture.
bool WriteBmp(const std::string& path, int width, int height, const ByteBuffer& rgb);

class CSyntheticPictavox : public CPictavox {
public:
    CSyntheticPictavox();

    int SetLogFilePath(const std::string& folder) override;
    int SetDebugFileName(const std::string& name, int mode) override;
    int SetErrorFileName(const std::string& name, int mode) override;
    int SetWriteLogType(int type) override;

    int InitAllParam() override;
    int EnumDevices(NameList& names) override;
    long OpenDevice(int index, HWND preview, int mediaSubType) override;
    int SetVideoSize(int width, int height) override;
    int InitCompressParam(int quality, HWND window, uint32_t fourCC) override;
    int GetCompressInfo(COMPVARS& settings, BITMAPINFO& format) override;
    int GetOneFrame(ByteBuffer& frame) override;
    int CompressFrame(const uint8_t* data, size_t length, ByteBuffer& out, int& key) override;
    int CloseVideoDevice() override;
    int GrabOneFrame(const char* path) override;
    int SetVideoBrightness(int value, int automatic) override;
    int GetVideoBrightness(int& value, int& automatic) override;

    int InitDecompressParam(const COMPVARS& settings, const BITMAPINFO& format) override;
    int DecompressFrame(const uint8_t* data, size_t length, int key) override;
    int ShowDecompressedFrame(HWND window) override;

    std::string GetLastError() override;

    // What the display was given, for tests and benchmarks.
    long FramesShown() const { return m_nShown.load(); }
    ByteBuffer LastFrame() const;

protected:
    int Fail(const std::string& text);

    int m_nCameras = 1;

private:
    mutable std::mutex m_csState; // the last error and the last decoded frame
    std::string m_strLastError;
    bool m_bOpen = false;
    bool m_bCompressReady = false;
    int m_nWidth = 640;
    int m_nHeight = 480;
    uint32_t m_nFrame = 0;
    int m_nBrightness = 50;
    int m_nBrightnessAuto = 0;
    int m_nDecodeWidth = 0;
    int m_nDecodeHeight = 0;
    ByteBuffer m_decoded;
    bool m_bDecoded = false;
    std::atomic<long> m_nShown {0};
};

} // namespace lumacast
