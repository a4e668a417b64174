/*
 * Runs two independent chains behind one lock. The sending side goes from EnumDevices and
 * OpenDevice through SetVideoSize and InitCompressParam to GetOneFrame and CompressFrame; the
 * receiving side goes from InitDecompressParam through DecompressFrame to ShowDecompressedFrame.
 * Most calls return 1 for success or 0 with a text kept for GetLastError, while OpenDevice returns
 * 0 or -1.
 */
#include "lumacast/src/codec/ffmpeg/FfmpegPictavox.h"
#include "lumacast/src/codec/ffmpeg/PhotoWriter.h"

namespace lumacast::ff {

namespace {

constexpr uint32_t kVideoCompressorType = FourCC("vidc");
constexpr uint32_t kCompVarsValid = 1;
constexpr int32_t kDefaultQuality = -1;

} // namespace

CFfmpegPictavox::CFfmpegPictavox(CameraOptions options) : m_options(std::move(options))
{
    QuietLibraryMessages();
}

CFfmpegPictavox::~CFfmpegPictavox() = default;

// Call with m_cs held: it writes the shared text without locking, and the mutex cannot be locked
// twice by one thread. The 0 it returns is the failure result, so callers can return it directly.
int CFfmpegPictavox::Fail(const std::string& text)
{
    m_strLastError = text;
    return 0;
}

std::string CFfmpegPictavox::GetLastError()
{
    std::lock_guard<std::mutex> lock(m_cs);
    // A later success does not clear the text, so it means something only right after a failed
    // call.
    return m_strLastError;
}

// The object reports through its error texts; it keeps no files of its own.
int CFfmpegPictavox::SetLogFilePath(const std::string&) { return 1; }
int CFfmpegPictavox::SetDebugFileName(const std::string&, int) { return 1; }
int CFfmpegPictavox::SetErrorFileName(const std::string&, int) { return 1; }
int CFfmpegPictavox::SetWriteLogType(int) { return 1; }
int CFfmpegPictavox::InitAllParam() { return 1; }

int CFfmpegPictavox::EnumDevices(NameList& names)
{
    std::lock_guard<std::mutex> lock(m_cs);
    // The list is kept because OpenDevice takes an index into it. Listing again may change which
    // camera an index stands for.
    m_devices = ListV4l2CaptureDevices(m_options.deviceFolder);
    names.clear();
    for (const V4l2Device& d : m_devices)
        names.push_back(d.name);
    if (m_options.testCamera)
        names.push_back(kTestCardName);
    return 1;
}

long CFfmpegPictavox::OpenDevice(int index, HWND, int)
{
    std::lock_guard<std::mutex> lock(m_cs);
    if (m_source) {
        Fail("Camera already open.");
        return -1;
    }
    // The test card comes after the real cameras: with two devices it is index 2. Before the first
    // EnumDevices the device list is empty, so the test card, if wanted, is index 0.
    const int cameras = int(m_devices.size()) + (m_options.testCamera ? 1 : 0);
    if (index < 0 || index >= cameras) {
        Fail("Camera index out of range.");
        return -1;
    }
    // An encoder set up earlier does not carry over to the new camera; InitCompressParam has to
    // follow.
    m_encoder.Close();
    if (index == int(m_devices.size())) {
        auto card = std::make_unique<CTestCardSource>();
        // The plain pointer is taken before ownership moves to m_source. It also marks the open
        // source as the test card for the brightness calls.
        m_pTestCard = card.get();
        m_source = std::move(card);
        return 0;
    }
    std::string error;
    m_source = OpenV4l2Source(m_devices[size_t(index)].path, error);
    if (!m_source) {
        Fail(error);
        return -1;
    }
    // Brightness is set and read through this path, not through m_source, so it is stored once the
    // camera has really opened.
    m_strDevicePath = m_devices[size_t(index)].path;
    return 0;
}

int CFfmpegPictavox::SetVideoSize(int width, int height)
{
    std::lock_guard<std::mutex> lock(m_cs);
    // Both sides must be even because 4:2:0 colour planes have half the width and height; 641 x
    // 480 is refused.
    if (!SizeAllowed(width, height) || width % 2 != 0 || height % 2 != 0)
        return Fail("Unsupported video size.");
    // The size may change while the camera is open, since each grab passes the current one.
    // Compression then needs InitCompressParam again, while setting the same size keeps the
    // encoder running.
    if (width != m_nWidth || height != m_nHeight)
        m_encoder.Close(); // set up again for the new size
    m_nWidth = width;
    m_nHeight = height;
    return 1;
}

int CFfmpegPictavox::InitCompressParam(int quality, HWND, uint32_t)
{
    std::lock_guard<std::mutex> lock(m_cs);
    if (!m_source)
        return Fail("Camera not open.");
    // Whichever compressor is asked for, the stream is MPEG-4 part 2.
    std::string error;
    if (!m_encoder.Open(LiveSettings(m_nWidth, m_nHeight), error))
        return Fail(error);
    // The encoder was opened without this value; it is kept for GetCompressInfo to report. 12000
    // becomes 10000, and zero or less becomes -1.
    m_nQuality = quality > 0 ? std::min(quality, 10000) : kDefaultQuality;
    return 1;
}

int CFfmpegPictavox::GetCompressInfo(COMPVARS& settings, BITMAPINFO& format)
{
    std::lock_guard<std::mutex> lock(m_cs);
    if (!m_encoder.IsOpen())
        return Fail("Compressor not set up.");
    // Size, key interval and bit rate come from the open encoder, so the peer is told what the
    // stream really uses.
    const EncoderSettings& e = m_encoder.Settings();
    settings = COMPVARS();
    settings.dwFlags = kCompVarsValid;
    settings.fccType = kVideoCompressorType;
    settings.fccHandler = kMpeg4Code;
    settings.lKey = e.keyInterval;
    settings.lDataRate = e.bitRate / 8000; // kilobytes a second
    settings.lQ = m_nQuality;
    format = BITMAPINFO();
    format.bmiHeader.biWidth = e.width;
    format.bmiHeader.biHeight = e.height;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 24;
    format.bmiHeader.biCompression = kMpeg4Code;
    // Size of the picture as 24-bit RGB, not of the compressed data: 640 x 480 gives 921600 bytes.
    format.bmiHeader.biSizeImage = uint32_t(e.width) * uint32_t(e.height) * 3;
    return 1;
}

// Needs m_cs held, as it fills the shared m_frame and uses the shared scaler. It leaves the error
// text to its callers.
bool CFfmpegPictavox::Grab(std::string& error)
{
    if (!m_source) {
        error = "Camera not open.";
        return false;
    }
    return m_source->ReadYuv420(m_nWidth, m_nHeight, m_scaler, m_frame, error);
}

int CFfmpegPictavox::GetOneFrame(ByteBuffer& frame)
{
    std::lock_guard<std::mutex> lock(m_cs);
    std::string error;
    if (!Grab(error))
        return Fail(error);
    // Swapping hands the picture over without a copy. The caller's old buffer becomes m_frame and
    // is used for the next grab.
    frame.swap(m_frame);
    return 1;
}

int CFfmpegPictavox::CompressFrame(const uint8_t* data, size_t length, ByteBuffer& out, int& key)
{
    std::lock_guard<std::mutex> lock(m_cs);
    std::string error;
    if (!m_encoder.Encode(data, length, out, key, error))
        return Fail(error);
    return 1;
}

int CFfmpegPictavox::CloseVideoDevice()
{
    std::lock_guard<std::mutex> lock(m_cs);
    if (!m_source)
        return Fail("Camera not open.");
    // m_pTestCard points into the source, so it has to be cleared along with it. The video size
    // and the decoder are left as they are.
    m_source.reset();
    m_pTestCard = nullptr;
    m_strDevicePath.clear();
    m_encoder.Close();
    return 1;
}

int CFfmpegPictavox::GrabOneFrame(const char* path)
{
    std::lock_guard<std::mutex> lock(m_cs);
    if (path == nullptr || *path == '\0')
        return Fail("No path.");
    std::string error;
    if (!Grab(error))
        return Fail(error);
    FramePtr picture(av_frame_alloc());
    if (!picture)
        return Fail("Out of memory.");
    // The frame borrows the memory of m_frame, which must stay unchanged until the photo is
    // written; the lock held here sees to that.
    WrapYuv420(picture.get(), m_frame.data(), m_nWidth, m_nHeight);
    if (!WritePhoto(path, picture.get(), error))
        return Fail(error);
    return 1;
}

int CFfmpegPictavox::SetVideoBrightness(int value, int automatic)
{
    std::lock_guard<std::mutex> lock(m_cs);
    if (value < 0 || value > 100)
        return Fail("Brightness out of range.");
    if (!m_source)
        return Fail("Camera not open.");
    // The test card has no device node, so its brightness is only remembered for
    // GetVideoBrightness.
    if (m_pTestCard != nullptr) {
        m_nCardBrightness = value;
        m_nCardBrightnessAuto = automatic != 0 ? 1 : 0;
        return 1;
    }
    std::string error;
    if (!SetV4l2Brightness(m_strDevicePath, value, automatic, error))
        return Fail(error);
    return 1;
}

int CFfmpegPictavox::GetVideoBrightness(int& value, int& automatic)
{
    std::lock_guard<std::mutex> lock(m_cs);
    if (!m_source)
        return Fail("Camera not open.");
    if (m_pTestCard != nullptr) {
        value = m_nCardBrightness;
        automatic = m_nCardBrightnessAuto;
        return 1;
    }
    std::string error;
    if (!GetV4l2Brightness(m_strDevicePath, value, automatic, error))
        return Fail(error);
    return 1;
}

int CFfmpegPictavox::InitDecompressParam(const COMPVARS&, const BITMAPINFO& format)
{
    std::lock_guard<std::mutex> lock(m_cs);
    const BITMAPINFOHEADER& h = format.bmiHeader;
    std::string error;
    // Size and compression code come from the peer's format, and the COMPVARS argument is not
    // used.
    if (!m_decoder.Open(h.biCompression, h.biWidth, h.biHeight, error))
        return Fail(error);
    return 1;
}

int CFfmpegPictavox::DecompressFrame(const uint8_t* data, size_t length, int key)
{
    std::lock_guard<std::mutex> lock(m_cs);
    std::string error;
    if (!m_decoder.Decode(data, length, key, error))
        return Fail(error);
    return 1;
}

int CFfmpegPictavox::ShowDecompressedFrame(HWND window)
{
    std::lock_guard<std::mutex> lock(m_cs);
    const AVFrame* picture = m_decoder.Picture();
    if (picture == nullptr)
        return Fail("No decoded frame.");
    std::string error;
    // The picture keeps its own decoded size and only its pixel format changes; fitting it to the
    // window is left to the surface.
    if (!m_display.Convert(picture, AV_PIX_FMT_RGB24, picture->width, picture->height, m_rgb, error))
        return Fail(error);
    if (window != nullptr)
        window->DrawFrame(picture->width, picture->height, m_rgb.data(), m_rgb.size());
    // Counted even without a window, as the picture has been converted by then.
    ++m_nShown;
    return 1;
}

CardStamp CFfmpegPictavox::LastCardStamp() const
{
    std::lock_guard<std::mutex> lock(m_cs);
    // Returned by value, so the result stays valid after the camera is closed. Without an open
    // test card it is a default stamp.
    return m_pTestCard != nullptr ? m_pTestCard->LastStamp() : CardStamp();
}

} // namespace lumacast::ff
