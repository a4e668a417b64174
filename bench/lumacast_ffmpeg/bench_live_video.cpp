// The live picture between two engines on one host, as Service and Client
// run it: the server process opens the test card at 320 x 240 and 25
// frames a second, the client process decodes and hands each frame to a
// surface. Measured: capture-to-surface latency (the card's capture tick
// against the tick when the picture reaches the surface), frames a second
// held, and CPU of each side over the same window (getrusage). Then the
// camera object's CompressFrame beside a plain FFmpeg encode of the same
// frames with the same settings, in the same run.
//
// bench_live_video [--seconds S]   (default 30, after 2 s of warm-up)
#include "lumacast/src/Lumacast.h"
#include "lumacast/src/codec/ffmpeg/AlsaAudio.h"
#include "lumacast/src/codec/ffmpeg/FfmpegPictavox.h"
#include "lumacast/src/codec/ffmpeg/FrameScaler.h"
#include "lumacast/src/codec/ffmpeg/Mpeg4Encoder.h"
#include "lumacast/src/codec/ffmpeg/TestCard.h"
#include "platform/Tick.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace lumacast;
using namespace lumacast::ff;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFps = 25;

double CpuSeconds(const rusage& r)
{
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

double ProcessCpu()
{
    rusage r {};
    getrusage(RUSAGE_SELF, &r);
    return CpuSeconds(r);
}

// Codec objects with the test card as the only camera and no sound card.
CodecSet BenchCodecs()
{
    CameraOptions camera {true, "/nonexistent"};
    SoundOptions sound;
    sound.listSystem = false;
    CodecSet set;
    set.camera = std::make_unique<CFfmpegPictavox>(camera);
    set.display = std::make_unique<CFfmpegPictavox>(camera);
    set.sound = std::make_unique<CAlsaAudio>(sound);
    return set;
}

bool ReadAll(int fd, void* p, size_t n)
{
    auto* b = static_cast<char*>(p);
    while (n > 0) {
        ssize_t r = ::read(fd, b, n);
        if (r <= 0)
            return false;
        b += r;
        n -= size_t(r);
    }
    return true;
}

bool WriteAll(int fd, const void* p, size_t n)
{
    return ::write(fd, p, n) == ssize_t(n);
}

// ---- the server process --------------------------------------------------

CLumacast* g_pServer = nullptr;

void ServerEvents(int event, void*)
{
    if (event == lumacast::EVENT_VIDEO_REQUEST && g_pServer != nullptr) {
        g_pServer->SetVideoSize(kWidth, kHeight);
        g_pServer->OpenVideoDevice();
    }
}

// Listens, tells the port, then on 'm' notes its CPU, on 'e' sends the CPU
// used since the mark and stops.
int RunServer(int commands, int answers)
{
    CLumacast server(BenchCodecs());
    g_pServer = &server;
    server.SetVideoFrameRate(kFps);
    server.SetShowVideoHwnd(nullptr, nullptr);
    server.RegisterCallBack(ServerEvents);
    if (!server.StartServer(0))
        return 1;
    const uint16_t port = server.GetBoundPort();
    WriteAll(answers, &port, sizeof(port));
    double mark = 0;
    char c = 0;
    while (ReadAll(commands, &c, 1)) {
        if (c == 'm') {
            mark = ProcessCpu();
        } else if (c == 'e') {
            const double used = ProcessCpu() - mark;
            WriteAll(answers, &used, sizeof(used));
            break;
        }
    }
    server.StopServer();
    g_pServer = nullptr;
    return 0;
}

// ---- the client process --------------------------------------------------

class LatencySurface : public IVideoSurface {
public:
    void DrawFrame(int width, int height, const unsigned char* rgb, size_t) override
    {
        const uint32_t now = platform::GetTickCount();
        CardStamp stamp;
        const bool read = ReadTestCardStamp(rgb, width, height, stamp);
        std::lock_guard<std::mutex> lock(m_cs);
        ++m_nFrames;
        if (!read)
            ++m_nUnread;
        else if (m_bMeasuring)
            m_latencies.push_back(double(uint32_t(now - stamp.tick)));
    }
    void Measure(bool on)
    {
        std::lock_guard<std::mutex> lock(m_cs);
        m_bMeasuring = on;
    }
    std::vector<double> Latencies()
    {
        std::lock_guard<std::mutex> lock(m_cs);
        return m_latencies;
    }
    long Frames()
    {
        std::lock_guard<std::mutex> lock(m_cs);
        return m_nFrames;
    }
    long Unread()
    {
        std::lock_guard<std::mutex> lock(m_cs);
        return m_nUnread;
    }

private:
    std::mutex m_cs;
    bool m_bMeasuring = false;
    long m_nFrames = 0;
    long m_nUnread = 0;
    std::vector<double> m_latencies;
};

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

int RunSession(uint16_t port, int commands, int answers, int seconds)
{
    CLumacast client(BenchCodecs());
    LatencySurface surface;
    client.SetShowVideoHwnd(&surface, nullptr);
    if (!client.ConnectToServer("127.0.0.1", port) || !client.VideoRequest()) {
        std::fprintf(stderr, "bench_live_video: no session: %s\n", client.GetLastErrorString().c_str());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2)); // warm-up
    const long startFrames = surface.Frames();
    surface.Measure(true);
    WriteAll(commands, "m", 1);
    const double cpuStart = ProcessCpu();
    const auto start = std::chrono::steady_clock::now();
    // A rate held means every second has its 25 frames, not only the average.
    long worstSecond = 1 << 30, before = surface.Frames();
    for (int s = 0; s < seconds; ++s) {
        std::this_thread::sleep_until(start + std::chrono::seconds(s + 1));
        const long now = surface.Frames();
        worstSecond = std::min(worstSecond, now - before);
        before = now;
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double clientCpu = ProcessCpu() - cpuStart;
    surface.Measure(false);
    WriteAll(commands, "e", 1);
    double serverCpu = -1;
    ReadAll(answers, &serverCpu, sizeof(serverCpu));
    const long frames = surface.Frames() - startFrames;
    const std::vector<double> lat = surface.Latencies();
    client.CutVideo();
    client.DisConnectServer();

    std::printf("live video, test card %dx%d at %d fps, two engines on one host, %d s after 2 s warm-up\n", kWidth,
                kHeight, kFps, seconds);
    std::printf("  frames shown        %ld (%.2f fps; slowest second %ld frames); stamps unread %ld\n", frames,
                double(frames) / elapsed, worstSecond, surface.Unread());
    std::printf("  capture-to-surface  median %.0f ms, 95th percentile %.0f ms, max %.0f ms (%zu frames, 1 ms ticks)\n",
                Percentile(lat, 0.5), Percentile(lat, 0.95), Percentile(lat, 1.0), lat.size());
    std::printf("  CPU server side     %.2f %% of one core (capture, scale, encode, send)\n",
                100.0 * serverCpu / elapsed);
    std::printf("  CPU client side     %.2f %% of one core (receive, decode, RGB, surface, stamp read)\n",
                100.0 * clientCpu / elapsed);
    return 0;
}

// ---- encoder cost --------------------------------------------------------

double ThreadCpuUs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// A plain FFmpeg encode: the same encoder and settings, no object around it.
struct PlainEncoder {
    AVCodecContext* c = nullptr;
    AVFrame* f = av_frame_alloc();
    AVPacket* p = av_packet_alloc();
    int64_t pts = 0;
    PlainEncoder()
    {
        const EncoderSettings s = LiveSettings(kWidth, kHeight);
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
        c = avcodec_alloc_context3(codec);
        ConfigureLiveEncoder(c, s);
        avcodec_open2(c, codec, nullptr);
    }
    ~PlainEncoder()
    {
        avcodec_free_context(&c);
        av_frame_free(&f);
        av_packet_free(&p);
    }
    size_t Encode(const ByteBuffer& yuv)
    {
        WrapYuv420(f, yuv.data(), kWidth, kHeight);
        f->pts = pts++;
        size_t bytes = 0;
        avcodec_send_frame(c, f);
        while (avcodec_receive_packet(c, p) == 0) {
            bytes += size_t(p->size);
            av_packet_unref(p);
        }
        return bytes;
    }
};

struct Cost {
    std::vector<double> us;
    size_t bytes = 0;
};

void PrintCost(const char* name, const Cost& c, size_t frames)
{
    double sum = 0;
    for (double v : c.us)
        sum += v;
    std::printf("  %-26s mean %6.0f us, median %6.0f us, 95th %6.0f us CPU a frame", name, sum / double(c.us.size()),
                Percentile(c.us, 0.5), Percentile(c.us, 0.95));
    if (frames > 0)
        std::printf("; %.0f kbit/s at %d fps", double(c.bytes) * 8 * kFps / double(frames) / 1000 / 3, kFps);
    std::printf("\n");
}

int RunEncoderCost()
{
    // 10 s of the card, drawn ahead so only encoding is timed.
    const int frames = 250;
    std::vector<ByteBuffer> yuv(frames);
    CFrameScaler scaler;
    FramePtr rgbFrame(av_frame_alloc());
    for (int i = 0; i < frames; ++i) {
        ByteBuffer rgb;
        DrawTestCard({uint32_t(i * 40), uint32_t(i * 40)}, kWidth, kHeight, rgb);
        rgbFrame->format = AV_PIX_FMT_RGB24;
        rgbFrame->width = kWidth;
        rgbFrame->height = kHeight;
        rgbFrame->data[0] = rgb.data();
        rgbFrame->linesize[0] = kWidth * 3;
        std::string error;
        scaler.Convert(rgbFrame.get(), AV_PIX_FMT_YUV420P, kWidth, kHeight, yuv[size_t(i)], error);
    }
    CFfmpegPictavox camera(CameraOptions {true, "/nonexistent"});
    NameList names;
    camera.EnumDevices(names);
    if (camera.OpenDevice(0, nullptr, 26) < 0 || !camera.SetVideoSize(kWidth, kHeight) ||
        !camera.InitCompressParam(0, nullptr, FourCC("ffds"))) {
        std::fprintf(stderr, "bench_live_video: camera: %s\n", camera.GetLastError().c_str());
        return 1;
    }
    // What else a frame costs in the codec objects: the card grabbed and
    // packed (thread CPU, so the camera's pacing wait does not count) ...
    Cost grab, show;
    for (int i = 0; i < 50; ++i) {
        ByteBuffer raw;
        const double t = ThreadCpuUs();
        camera.GetOneFrame(raw);
        grab.us.push_back(ThreadCpuUs() - t);
    }
    PlainEncoder plain;
    Cost ours, theirs;
    std::vector<std::pair<ByteBuffer, int>> stream;
    // Three rounds, taking turns, so neither side has the warm caches to itself.
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < frames; ++i) {
            double t = ThreadCpuUs();
            theirs.bytes += plain.Encode(yuv[size_t(i)]);
            theirs.us.push_back(ThreadCpuUs() - t);
            ByteBuffer out;
            int key = 0;
            t = ThreadCpuUs();
            camera.CompressFrame(yuv[size_t(i)].data(), yuv[size_t(i)].size(), out, key);
            ours.us.push_back(ThreadCpuUs() - t);
            ours.bytes += out.size();
            if (round == 0)
                stream.emplace_back(std::move(out), key);
        }
    // ... and on the viewing side decoded, turned into RGB and handed to a surface.
    COMPVARS settings;
    BITMAPINFO format;
    camera.GetCompressInfo(settings, format);
    CFfmpegPictavox display;
    display.InitDecompressParam(settings, format);
    struct NullSurface : IVideoSurface {
        void DrawFrame(int, int, const unsigned char*, size_t) override {}
    } surface;
    for (const auto& [data, key] : stream) {
        const double t = ThreadCpuUs();
        display.DecompressFrame(data.data(), data.size(), key);
        display.ShowDecompressedFrame(&surface);
        show.us.push_back(ThreadCpuUs() - t);
    }
    std::printf("encoder cost, %d frames of the card %dx%d, 3 rounds taking turns\n", frames, kWidth, kHeight);
    PrintCost("CompressFrame", ours, frames);
    PrintCost("plain FFmpeg mpeg4 encode", theirs, frames);
    std::printf("other codec work a frame\n");
    PrintCost("GetOneFrame (test card)", grab, 0);
    PrintCost("Decompress+Show (to RGB)", show, 0);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    int seconds = 30;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::max(1, std::atoi(argv[i + 1]));
    // The server side is a process of its own, started before any thread,
    // so each side's CPU is its own.
    int toServer[2], fromServer[2];
    if (::pipe(toServer) != 0 || ::pipe(fromServer) != 0)
        return 1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(toServer[1]);
        ::close(fromServer[0]);
        std::_Exit(RunServer(toServer[0], fromServer[1]));
    }
    ::close(toServer[0]);
    ::close(fromServer[1]);
    uint16_t port = 0;
    int rc = ReadAll(fromServer[0], &port, sizeof(port)) ? RunSession(port, toServer[1], fromServer[0], seconds) : 1;
    ::close(toServer[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (rc == 0)
        rc = RunEncoderCost();
    return rc;
}
