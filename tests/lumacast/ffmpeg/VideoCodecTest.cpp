// The camera and video codec objects of the FFmpeg backend on their own:
// the test card as the camera, MPEG-4 compression against the source,
// the records the peer gets, decoder choice, display and photos.
#include "lumacast/src/codec/ffmpeg/FfmpegPictavox.h"
#include "lumacast/src/codec/ffmpeg/FrameScaler.h"
#include "lumacast/src/codec/ffmpeg/TestCard.h"
#include "tests/lumacast/ffmpeg/PictureCheck.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace lumacast;
using namespace lumacast::ff;
using lumatest::KeptSurface;
using lumatest::Psnr;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
// Compared with the worst frame of the compression run, not with the mean, so a single bad picture
// is enough to fail.
constexpr double kMinPsnr = 32.0; // dB against the card as drawn

// A camera object whose only camera is the test card (an empty device folder).
struct TestCardCamera {
    // Must stay declared before camera: members are built in this order, and the constructor hands
    // the folder's path to the camera object. The folder also outlives the camera on destruction.
    orvtest::TempDir devices {"orv-nodev"};
    CFfmpegPictavox camera;
    TestCardCamera() : camera(CameraOptions {true, devices.Path()}) {}

    // Opened at 320 x 240 with the encoder set up, as a session opens it.
    void Open()
    {
        // The ASSERT macros leave only this function, which has to return void for them. The
        // calling test runs on with whatever state was reached.
        NameList names;
        ASSERT_TRUE(camera.EnumDevices(names));
        ASSERT_EQ(names, NameList {kTestCardName});
        ASSERT_EQ(camera.OpenDevice(0, nullptr, 26), 0) << camera.GetLastError();
        ASSERT_TRUE(camera.SetVideoSize(kWidth, kHeight));
        // Comes after SetVideoSize because a new size drops the encoder setup: GetCompressInfo
        // then fails until InitCompressParam is called again, as SizesBrightnessAndReopening
        // checks.
        ASSERT_TRUE(camera.InitCompressParam(0, nullptr, FourCC("ffds"))) << camera.GetLastError();
    }
};

// Copies the raw bytes of an object, padding included, into a vector, so that a mismatch with an
// expected byte list is printed by gtest element by element.
std::vector<uint8_t> Bytes(const void* p, size_t n)
{
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + n);
}

// The defaults are also the failure value of ReadPictureFile: a file that is too short or does not
// decode comes back as 0 x 0 with no format, which no photo expectation matches.
struct Picture {
    int width = 0, height = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
};

// Decodes a picture file (JPEG or BMP, by its first bytes) with FFmpeg's decoders, as any viewer would.
Picture ReadPictureFile(const std::string& path)
{
    Picture p;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 2)
        return p;
    // Anything that does not begin with "BM" goes to the MJPEG decoder, so a file that is neither
    // kind ends as a failed decode and not as a separate error.
    const bool bmp = bytes[0] == 'B' && bytes[1] == 'M';
    const AVCodec* codec = avcodec_find_decoder(bmp ? AV_CODEC_ID_BMP : AV_CODEC_ID_MJPEG);
    CodecContextPtr c(avcodec_alloc_context3(codec));
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    // FFmpeg's bitstream readers may read past the end of the data, so the buffer must carry this
    // many extra zero bytes. The packet size set below leaves them out again.
    bytes.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    packet->data = bytes.data();
    packet->size = int(bytes.size() - AV_INPUT_BUFFER_PADDING_SIZE);
    const bool decoded = avcodec_open2(c.get(), codec, nullptr) >= 0 && avcodec_send_packet(c.get(), packet.get()) >= 0 &&
                         avcodec_receive_frame(c.get(), frame.get()) >= 0;
    // The packet only borrowed the vector's bytes and never owned them, so the pointer is taken
    // out again once decoding is over.
    packet->data = nullptr;
    packet->size = 0;
    if (!decoded)
        return p;
    p.width = frame->width;
    p.height = frame->height;
    // For a JPEG the format is a fixed value, not what the decoder reported: the format check in
    // the photo test then proves only that the file decoded as a JPEG. For a BMP it is the
    // decoder's own answer.
    p.format = bmp ? AVPixelFormat(frame->format) : AV_PIX_FMT_YUVJ420P;
    return p;
}

} // namespace

TEST(TestCard, StampReadsBackAtEverySize)
{
    const std::pair<int, int> sizes[] = {{640, 480}, {320, 240}, {176, 144}, {1280, 720}};
    // The extremes are covered: tick 0 and the largest 32-bit tick, midnight and the last
    // millisecond of a day (24 x 3600 x 1000 - 1 = 86399999).
    const CardStamp stamps[] = {{0, 0}, {0xFFFFFFFFu, 86399999u}, {123456789u, 45296789u}};
    for (auto [w, h] : sizes)
        for (const CardStamp& s : stamps) {
            ByteBuffer rgb;
            DrawTestCard(s, w, h, rgb);
            ASSERT_EQ(rgb.size(), size_t(w) * h * 3);
            CardStamp read;
            ASSERT_TRUE(ReadTestCardStamp(rgb.data(), w, h, read)) << w << "x" << h << " " << s.tick;
            EXPECT_EQ(read.tick, s.tick);
            EXPECT_EQ(read.msOfDay, s.msOfDay);
        }
    // 45296789 ms less 12 h (43200000) leaves 2096789; less 34 min (2040000) leaves 56789, which
    // is 56 s and 789 ms.
    EXPECT_EQ(CardTimeText(45296789u), "12:34:56.789");
}

// The YUV card is drawn into whatever buffer it is handed (the camera object
// reuses its frames): no byte of an earlier picture may show through.
TEST(TestCard, YuvCardCoversWhateverTheBufferHeld)
{
    // 175 x 143 has an odd last column and row, and 2 x 2 holds a single block: the edges where a
    // drawing loop could leave bytes unwritten.
    const std::pair<int, int> sizes[] = {{320, 240}, {640, 480}, {175, 143}, {2, 2}};
    for (auto [w, h] : sizes) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        // The reused buffer starts 100 bytes too long, so the first pass also shows that drawing
        // cuts it to the picture's size.
        ByteBuffer fresh, reused(Yuv420Size(w, h) + 100, 0x5A);
        DrawTestCardYuv({4321, 1234}, w, h, fresh);
        // A byte the drawing skips keeps the stale value, which can equal the expected one for at
        // most one of these three; the other passes expose it.
        for (uint8_t stale : {0x00, 0x5A, 0xFF}) {
            // Without the refill the buffer would still hold the right picture from the pass
            // before, and a skipped byte would go unseen.
            std::fill(reused.begin(), reused.end(), stale);
            DrawTestCardYuv({4321, 1234}, w, h, reused);
            ASSERT_EQ(reused.size(), Yuv420Size(w, h));
            EXPECT_TRUE(reused == fresh) << "stale byte " << int(stale);
        }
    }
}

// The camera's YUV card is the RGB card in BT.601 limited range, pixel for
// pixel; at these sizes every edge falls on even pixels, so each 2 x 2 block
// has one colour and the chroma of a block is that of its top left pixel.
TEST(TestCard, YuvCardIsTheRgbCardConverted)
{
    // The extra 0.5 in the offsets turns the cast's truncation into rounding. White gives 16.5 +
    // 219 = 235.5, stored as 235, and black gives 16. For any grey the three chroma weights cancel
    // out, leaving 128.
    auto y = [](const uint8_t* p) { return uint8_t(16.5 + (65.481 * p[0] + 128.553 * p[1] + 24.966 * p[2]) / 255); };
    auto u = [](const uint8_t* p) { return uint8_t(128.5 + (-37.797 * p[0] - 74.203 * p[1] + 112.0 * p[2]) / 255); };
    auto v = [](const uint8_t* p) { return uint8_t(128.5 + (112.0 * p[0] - 93.786 * p[1] - 18.214 * p[2]) / 255); };
    const std::pair<int, int> sizes[] = {{320, 240}, {640, 480}};
    // Ticks with the bars shifted by none, some, and most of the width, the square going down and up.
    const CardStamp stamps[] = {{0, 0}, {1234, 45296789u}, {4321, 1234}, {3999, 86399999u}};
    for (auto [w, h] : sizes)
        for (const CardStamp& s : stamps) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " tick " + std::to_string(s.tick));
            ByteBuffer rgb, yuv;
            DrawTestCard(s, w, h, rgb);
            DrawTestCardYuv(s, w, h, yuv);
            ASSERT_EQ(yuv.size(), Yuv420Size(w, h));
            // The planes follow each other without padding. At 320 x 240, Y takes 76800 bytes, U
            // starts at 76800 and V at 96000, each of them 19200 bytes long, 115200 in all.
            const uint8_t* planeU = yuv.data() + size_t(w) * h;
            const uint8_t* planeV = planeU + size_t(w / 2) * (h / 2);
            // Mismatches are summed over all three planes, so a wrong card gives one failure line
            // instead of one for every pixel.
            int wrong = 0;
            for (int row = 0; row < h; ++row)
                for (int col = 0; col < w; ++col) {
                    const uint8_t* p = rgb.data() + (size_t(row) * w + col) * 3;
                    wrong += yuv[size_t(row) * w + col] != y(p);
                    if (row % 2 == 0 && col % 2 == 0) {
                        const size_t c = size_t(row / 2) * (w / 2) + col / 2;
                        wrong += planeU[c] != u(p);
                        wrong += planeV[c] != v(p);
                    }
                }
            EXPECT_EQ(wrong, 0);
        }
}

// At 320 x 240 the loop clears rows 232 to 239 from column 240 on, 240 bytes a row. The reader
// must then refuse the stamp, not return a wrong tick.
TEST(TestCard, DamagedStampDoesNotCheck)
{
    ByteBuffer rgb;
    DrawTestCard({1000, 2000}, kWidth, kHeight, rgb);
    // Blacken the last quarter of the bottom row: the check cells change.
    for (int y = kHeight - 8; y < kHeight; ++y)
        std::memset(rgb.data() + (size_t(y) * kWidth + kWidth * 3 / 4) * 3, 0, size_t(kWidth / 4) * 3);
    CardStamp read;
    EXPECT_FALSE(ReadTestCardStamp(rgb.data(), kWidth, kHeight, read));
    EXPECT_FALSE(ReadTestCardStamp(rgb.data(), 20, 10, read)) << "too small to hold a stamp";
}

TEST(FfmpegCamera, TheTestCardIsListedOnlyWhenAskedFor)
{
    orvtest::TempDir devices("orv-nodev");
    // Files that look like nodes but are no devices are not cameras.
    ASSERT_TRUE(orvtest::WriteAll(devices.File("video0"), "not a device"));
    ASSERT_TRUE(orvtest::WriteAll(devices.File("videox"), ""));
    for (bool card : {false, true}) {
        CFfmpegPictavox camera(CameraOptions {card, devices.Path()});
        NameList names;
        ASSERT_TRUE(camera.EnumDevices(names));
        EXPECT_EQ(names, card ? NameList {kTestCardName} : NameList {});
        // The index is one past the end of the list in both rounds: 1 when the card is the only
        // entry, 0 when the list is empty.
        EXPECT_LT(camera.OpenDevice(card ? 1 : 0, nullptr, 26), 0);
        EXPECT_EQ(camera.GetLastError(), "Camera index out of range.");
        ByteBuffer raw;
        EXPECT_FALSE(camera.GetOneFrame(raw)) << "nothing open";
    }
}

TEST(FfmpegCamera, VideoNodesAreTakenInNameOrder)
{
    orvtest::TempDir devices("orv-nodes");
    // Sorting the names as text would put video10 before video2, so the order has to come from the
    // number. Names with no digits, or with letters after them, are left out. Plain files will do
    // here, because this listing goes by name alone, while EnumDevices drops them.
    for (const char* name : {"video10", "video2", "video0", "videox", "video", "media0", "video1a"})
        ASSERT_TRUE(orvtest::WriteAll(devices.File(name), ""));
    const std::string d = devices.Path();
    EXPECT_EQ(VideoNodesInOrder(d), (std::vector<std::string> {d + "/video0", d + "/video2", d + "/video10"}));
    EXPECT_TRUE(VideoNodesInOrder(devices.File("missing")).empty());
}

TEST(FfmpegCamera, CapturedFramesSurviveCompressionAndCarryTheirKeyFlags)
{
    TestCardCamera c;
    c.Open();
    COMPVARS settings;
    BITMAPINFO format;
    ASSERT_TRUE(c.camera.GetCompressInfo(settings, format));
    CFfmpegPictavox display;
    // The display is set up from nothing but the two records the camera side hands out, as a peer
    // would be.
    ASSERT_TRUE(display.InitDecompressParam(settings, format)) << display.GetLastError();
    KeptSurface surface;
    size_t compressedBytes = 0;
    // More than 25, so that the run includes a second key frame: frames 0 and 25 are keys, the
    // rest depend on earlier ones.
    const int frames = 30;
    double worst = 99;
    for (int i = 0; i < frames; ++i) {
        ByteBuffer raw, out;
        ASSERT_TRUE(c.camera.GetOneFrame(raw)) << c.camera.GetLastError();
        ASSERT_EQ(raw.size(), Yuv420Size(kWidth, kHeight));
        // Taken right after the frame, since the next GetOneFrame replaces it. It ties the picture
        // shown to the one captured.
        const CardStamp taken = c.camera.LastCardStamp();
        int key = -1;
        ASSERT_TRUE(c.camera.CompressFrame(raw.data(), raw.size(), out, key)) << c.camera.GetLastError();
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(key, i % 25 == 0 ? 1 : 0) << "frame " << i;
        compressedBytes += out.size();
        ASSERT_TRUE(display.DecompressFrame(out.data(), out.size(), key)) << display.GetLastError();
        ASSERT_TRUE(display.ShowDecompressedFrame(&surface)) << display.GetLastError();
        int w = 0, h = 0;
        const ByteBuffer shown = surface.Last(w, h);
        ASSERT_EQ(w, kWidth);
        ASSERT_EQ(h, kHeight);
        // Every frame shown is the one just taken, and close to it.
        CardStamp read;
        ASSERT_TRUE(ReadTestCardStamp(shown.data(), w, h, read)) << "frame " << i;
        EXPECT_EQ(read.tick, taken.tick);
        ByteBuffer source;
        // The reference is drawn afresh in RGB from the stamp, so the figure includes the loss
        // from colour conversion as well as from compression.
        DrawTestCard(taken, w, h, source);
        worst = std::min(worst, Psnr(source, shown));
    }
    EXPECT_GT(worst, kMinPsnr);
    EXPECT_EQ(display.FramesShown(), frames);
    // Well under 1 Mbit/s at 25 frames a second.
    const double bitsPerSecond = double(compressedBytes) * 8 * 25 / frames;
    EXPECT_LT(bitsPerSecond, 700000.0);
}

TEST(FfmpegCamera, TheCardIsPacedLikeACamera)
{
    TestCardCamera c;
    c.Open();
    ByteBuffer raw;
    ASSERT_TRUE(c.camera.GetOneFrame(raw));
    // The clock starts at the first frame already delivered, which keeps the time for opening and
    // setup out of the span.
    const uint32_t first = c.camera.LastCardStamp().tick;
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(c.camera.GetOneFrame(raw));
    const uint32_t span = c.camera.LastCardStamp().tick - first;
    // Ten periods make 400 ms; the lower bound allows 10 ms of timer slack, the upper one 200 ms
    // for a busy machine.
    EXPECT_GE(span, 390u) << "10 periods of 40 ms";
    EXPECT_LT(span, 600u);
}

// The records of message 1006 as the peer reads them, little-endian.
TEST(FfmpegCamera, CompressorRecordsByteForByte)
{
    TestCardCamera c;
    c.Open();
    COMPVARS settings;
    BITMAPINFO format;
    ASSERT_TRUE(c.camera.GetCompressInfo(settings, format));
    // Sixteen fields of 4 bytes make the 64 (0x40) that cbSize states. Handles and pointers take 4
    // bytes too, whatever the pointer width of the host. The handler is FMP4 although Open asked
    // for ffds.
    const std::vector<uint8_t> compvars = {
        0x40, 0, 0, 0,  0x01, 0, 0, 0,  0, 0, 0, 0,  'v', 'i', 'd', 'c', // cbSize, dwFlags, hic, fccType
        'F', 'M', 'P', '4',  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,      // fccHandler, lpbiIn, lpbiOut, lpBitsOut
        0, 0, 0, 0,  0, 0, 0, 0,  25, 0, 0, 0,  50, 0, 0, 0,            // lpBitsPrev, lFrame, lKey, lDataRate (kB/s)
        0xFF, 0xFF, 0xFF, 0xFF,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  // lQ default, lKeyCount, lpState, cbState
    };
    // 40 header bytes and one colour entry make 44. The image size 0x00038400 is 320 x 240 x 3 =
    // 230400, the 24-bit picture and not the smaller YUV frame.
    const std::vector<uint8_t> bitmapinfo = {
        40, 0, 0, 0,  0x40, 0x01, 0, 0,  0xF0, 0, 0, 0,  1, 0,  24, 0, // biSize, 320, 240, planes, bits
        'F', 'M', 'P', '4',  0x00, 0x84, 0x03, 0,                       // biCompression, biSizeImage 230400
        0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,              // pels per metre, colours
        0, 0, 0, 0,                                                     // one empty colour entry
    };
    // Comparing the whole object means that an added field or compiler padding fails here as well
    // as a wrong value.
    EXPECT_EQ(Bytes(&settings, sizeof(settings)), compvars);
    EXPECT_EQ(Bytes(&format, sizeof(format)), bitmapinfo);
}

TEST(FfmpegDisplay, TheDecoderIsChosenByTheStreamCode)
{
    struct Case {
        const char* code;
        int width, height;
        bool accepted;
        std::string error;
    };
    // Two refusals are told apart: codes that are recognised but not allowed, and codes not
    // recognised at all. For the size, 1920 x 1080 passes while one pixel more in either direction
    // alone is refused.
    const Case cases[] = {
        {"FMP4", 320, 240, true, ""},
        {"XVID", 640, 480, true, ""},
        {"DIVX", 176, 144, true, ""},
        {"DX50", 1920, 1080, true, ""},
        // Decoders other than MPEG-4 part 2 are not run for a peer.
        {"MJPG", 320, 240, false, "Unsupported compressor MJPG."},
        {"H264", 320, 240, false, "Unsupported compressor H264."},
        {"VP90", 320, 240, false, "Unsupported compressor VP90."},
        {"SNOW", 320, 240, false, "Unsupported compressor SNOW."},
        {"ZMBV", 320, 240, false, "Unsupported compressor ZMBV."},
        {"LCRL", 320, 240, false, "Unknown compressor LCRL."},
        {"QQQQ", 320, 240, false, "Unknown compressor QQQQ."},
        {"FMP4", 0, 240, false, "Unsupported video size."},
        {"FMP4", 1921, 1080, false, "Unsupported video size."},
        {"FMP4", 1920, 1081, false, "Unsupported video size."},
        {"FMP4", 4096, 4096, false, "Unsupported video size."},
    };
    for (const Case& k : cases) {
        CFfmpegPictavox display;
        BITMAPINFO format;
        format.bmiHeader.biWidth = k.width;
        format.bmiHeader.biHeight = k.height;
        // FourCC takes a reference to an array of five chars, hence the cast. Each code in the
        // table must therefore be exactly four letters and the closing zero.
        format.bmiHeader.biCompression = FourCC(reinterpret_cast<const char(&)[5]>(*k.code));
        // COMPVARS is left at its defaults for every case, so the outcome depends on the
        // BITMAPINFO alone.
        EXPECT_EQ(display.InitDecompressParam(COMPVARS(), format) != 0, k.accepted) << k.code;
        if (!k.accepted) {
            EXPECT_EQ(display.GetLastError(), k.error) << k.code;
        }
    }
    BITMAPINFO zero;
    zero.bmiHeader.biWidth = 320;
    zero.bmiHeader.biHeight = 240;
    // The bytes of this code are control characters, so the error text has to show it as a
    // hexadecimal number instead of four letters.
    zero.bmiHeader.biCompression = 0x01020304;
    CFfmpegPictavox display;
    EXPECT_FALSE(display.InitDecompressParam(COMPVARS(), zero));
    EXPECT_EQ(display.GetLastError(), "Unknown compressor 0x01020304.");
}

TEST(FfmpegDisplay, BadInputIsRefusedAndTheNextFrameStillDecodes)
{
    TestCardCamera c;
    c.Open();
    COMPVARS settings;
    BITMAPINFO format;
    ASSERT_TRUE(c.camera.GetCompressInfo(settings, format));
    CFfmpegPictavox display;
    KeptSurface surface;
    const uint8_t junk[64] = {1, 2, 3};
    EXPECT_FALSE(display.DecompressFrame(junk, sizeof(junk), 1)) << "not set up";
    EXPECT_EQ(display.GetLastError(), "Decompressor not set up.");
    ASSERT_TRUE(display.InitDecompressParam(settings, format));
    EXPECT_FALSE(display.ShowDecompressedFrame(&surface));
    EXPECT_EQ(display.GetLastError(), "No decoded frame.");
    EXPECT_FALSE(display.DecompressFrame(junk, 0, 0)) << "a 13-byte message carries no data";
    EXPECT_EQ(display.GetLastError(), "Empty frame.");
    // The result is left unchecked on purpose, as either outcome is allowed; what counts is that
    // the real frame further down still decodes on the same object.
    display.DecompressFrame(junk, sizeof(junk), 1); // garbage: refused or ignored, never a crash
    ByteBuffer raw, out;
    int key = 0;
    ASSERT_TRUE(c.camera.GetOneFrame(raw));
    // One byte short of a full frame (115199 instead of 115200). The refusal must leave the
    // encoder usable for the correct call that follows.
    EXPECT_FALSE(c.camera.CompressFrame(raw.data(), raw.size() - 1, out, key)) << "wrong frame size";
    EXPECT_EQ(c.camera.GetLastError(), "Bad frame size.");
    ASSERT_TRUE(c.camera.CompressFrame(raw.data(), raw.size(), out, key));
    ASSERT_TRUE(display.DecompressFrame(out.data(), out.size(), key)) << display.GetLastError();
    ASSERT_TRUE(display.ShowDecompressedFrame(&surface));
    // Exactly one: the earlier ShowDecompressedFrame without a decoded picture must not have
    // reached the surface.
    EXPECT_EQ(surface.frames, 1);
}

TEST(FfmpegCamera, PhotosAreJpegOrBmpByExtension)
{
    TestCardCamera c;
    orvtest::TempDir out("orv-photo");
    EXPECT_FALSE(c.camera.GrabOneFrame(out.File("early.jpg").c_str()));
    EXPECT_EQ(c.camera.GetLastError(), "Camera not open.");
    c.Open();
    // The extension is matched without regard to case, and an unknown one such as .photo falls
    // back to JPEG.
    const std::pair<const char*, AVPixelFormat> cases[] = {
        {"a.jpg", AV_PIX_FMT_YUVJ420P}, {"b.JPEG", AV_PIX_FMT_YUVJ420P}, {"c.bmp", AV_PIX_FMT_BGR24},
        {"d.BMP", AV_PIX_FMT_BGR24},    {"e.photo", AV_PIX_FMT_YUVJ420P},
    };
    for (const auto& [name, format] : cases) {
        const std::string path = out.File(name);
        ASSERT_TRUE(c.camera.GrabOneFrame(path.c_str())) << name << ": " << c.camera.GetLastError();
        const std::string bytes = orvtest::ReadAll(path);
        ASSERT_GT(bytes.size(), 100u) << name;
        // The first two bytes are checked apart from decoding: "BM" for a BMP, FF D8 for the start
        // of a JPEG.
        EXPECT_EQ(bytes.substr(0, 2), format == AV_PIX_FMT_BGR24 ? "BM" : "\xFF\xD8") << name;
        const Picture p = ReadPictureFile(path);
        EXPECT_EQ(p.width, kWidth) << name;
        EXPECT_EQ(p.height, kHeight) << name;
        EXPECT_EQ(p.format, format) << name;
    }
    const std::string missing = out.File("no/such/folder/x.jpg");
    EXPECT_FALSE(c.camera.GrabOneFrame(missing.c_str()));
    EXPECT_NE(c.camera.GetLastError().find("Cannot write"), std::string::npos) << c.camera.GetLastError();
    EXPECT_FALSE(c.camera.GrabOneFrame(""));
}

TEST(FfmpegCamera, SizesBrightnessAndReopening)
{
    TestCardCamera c;
    int value = -1, automatic = -1;
    EXPECT_FALSE(c.camera.GetVideoBrightness(value, automatic));
    EXPECT_EQ(c.camera.GetLastError(), "Camera not open.");
    c.Open();
    EXPECT_TRUE(c.camera.GetVideoBrightness(value, automatic));
    EXPECT_EQ(value, 50);
    EXPECT_TRUE(c.camera.SetVideoBrightness(70, 1));
    EXPECT_TRUE(c.camera.GetVideoBrightness(value, automatic));
    EXPECT_EQ(value, 70);
    EXPECT_EQ(automatic, 1);
    EXPECT_FALSE(c.camera.SetVideoBrightness(101, 0));
    // Each pair breaks one rule: an odd width, a zero width, and a height that is even but too
    // large.
    for (auto [w, h] : {std::pair {321, 240}, {0, 240}, {320, 4098}})
        EXPECT_FALSE(c.camera.SetVideoSize(w, h)) << w << "x" << h;
    EXPECT_LT(c.camera.OpenDevice(0, nullptr, 26), 0) << "already open";
    // A new size needs the encoder set up again.
    ASSERT_TRUE(c.camera.SetVideoSize(176, 144));
    COMPVARS settings;
    BITMAPINFO format;
    // The settings of the old size must not be handed out, or a peer would set up its decoder for
    // 320 x 240 pictures.
    EXPECT_FALSE(c.camera.GetCompressInfo(settings, format));
    ASSERT_TRUE(c.camera.InitCompressParam(0, nullptr, 0));
    ASSERT_TRUE(c.camera.GetCompressInfo(settings, format));
    EXPECT_EQ(format.bmiHeader.biWidth, 176);
    ByteBuffer raw;
    ASSERT_TRUE(c.camera.GetOneFrame(raw));
    EXPECT_EQ(raw.size(), Yuv420Size(176, 144));
    ASSERT_TRUE(c.camera.CloseVideoDevice());
    // Only the first close succeeds. The object itself stays usable, so opening the same index
    // again works.
    EXPECT_FALSE(c.camera.CloseVideoDevice());
    EXPECT_FALSE(c.camera.GetOneFrame(raw));
    EXPECT_EQ(c.camera.OpenDevice(0, nullptr, 26), 0) << "reopened";
}
