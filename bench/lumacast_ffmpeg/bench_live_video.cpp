// The live picture between two engines on one host, as Service and Client
// run it: the server process opens the test card at 320 x 240 and 25
// frames a second, the client process decodes and hands each frame to a
// surface. Measured: capture-to-surface latency (the card's capture tick
// against the tick when the picture reaches the surface), frames a second
// held, and CPU of each side over the same window (getrusage), beside the
// ffmpeg command doing the same job at the same time (the test source drawn
// at 320 x 240 and 25 fps, MPEG-4 at 400 kbit/s, one thread): its CPU over
// the window and per frame. Then the camera object's CompressFrame per frame
// in the session's rhythm (a frame every 40 ms) and back to back.
// Codec backend: the FFmpeg one (the test card as the camera), linked in.
//
// bench_live_video [--seconds S]   (default 30, after 2 s of warm-up)
// It needs the ffmpeg command (Debian's ffmpeg package) for its yardstick.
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
#include <fcntl.h>
#include <mutex>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace lumacast;
using namespace lumacast::ff;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFps = 25;
// The goals each figure is printed against.
constexpr double kCameraGoalPercent = 1.2, kCameraGoalRatio = 0.45, kViewerGoalPercent = 0.6;
constexpr double kLatencyGoalMedianMs = 10, kLatencyGoal95Ms = 40;

const char* Verdict(bool held)
{
    return held ? "held" : "MISSED";
}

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

// CPU seconds a process has used so far, from /proc; negative when it is gone.
double ProcessCpuSeconds(pid_t pid)
{
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (f == nullptr)
        return -1;
    char buf[1024] = {0};
    const size_t n = std::fread(buf, 1, sizeof(buf) - 1, f);
    std::fclose(f);
    buf[n] = 0;
    // utime and stime are the 12th and 13th fields after the command's closing parenthesis.
    const char* p = std::strrchr(buf, ')');
    unsigned long utime = 0, stime = 0;
    if (p == nullptr || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
        return -1;
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

// The yardstick: the ffmpeg command doing the camera side's job in real time.
class FfmpegCommand {
public:
    static constexpr const char* kText =
        "ffmpeg -re -f lavfi -i testsrc=size=320x240:rate=25 -c:v mpeg4 -b:v 400k -threads 1 -f null -";
    bool Start()
    {
        const char* argv[] = {"ffmpeg", "-nostdin", "-loglevel", "quiet", "-re", "-f", "lavfi", "-i",
                              "testsrc=size=320x240:rate=25", "-c:v", "mpeg4", "-b:v", "400k", "-threads", "1",
                              "-f", "null", "-", nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        const int r = posix_spawnp(&m_pid, "ffmpeg", &fa, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (r != 0) {
            m_pid = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return ::waitpid(m_pid, nullptr, WNOHANG) == 0; // still running
    }
    double CpuSeconds() const { return m_pid > 0 ? ProcessCpuSeconds(m_pid) : -1; }
    ~FfmpegCommand()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

private:
    pid_t m_pid = -1;
};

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

struct SessionFigures {
    double serverCpuPerFrameUs = -1; // the camera side's whole job per frame
    double ffmpegCpuPerFrameUs = -1;
};

int RunSession(uint16_t port, int commands, int answers, int seconds, SessionFigures& figures)
{
    FfmpegCommand ffmpeg;
    if (!ffmpeg.Start()) {
        std::printf("bench_live_video cannot run: the ffmpeg command (its yardstick) does not start; install Debian's "
                    "ffmpeg package\n");
        return 1;
    }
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
    const double ffmpegStart = ffmpeg.CpuSeconds();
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
    const double ffmpegCpu = ffmpeg.CpuSeconds() - ffmpegStart;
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
    const double median = Percentile(lat, 0.5), p95 = Percentile(lat, 0.95);
    std::printf("  capture-to-surface  median %.0f ms, 95th percentile %.0f ms, max %.0f ms (%zu frames, 1 ms ticks); "
                "goal median <= %.0f ms, 95th <= %.0f ms: %s\n",
                median, p95, Percentile(lat, 1.0), lat.size(), kLatencyGoalMedianMs, kLatencyGoal95Ms,
                Verdict(median >= 0 && median <= kLatencyGoalMedianMs && p95 <= kLatencyGoal95Ms));
    const double ffmpegShare = 100.0 * ffmpegCpu / elapsed;
    const double serverShare = 100.0 * serverCpu / elapsed, clientShare = 100.0 * clientCpu / elapsed;
    const double ratio = serverCpu / ffmpegCpu;
    std::printf("  CPU server side     %.2f %% of one core (capture, scale, encode, send); goal <= %.1f %%: %s\n",
                serverShare, kCameraGoalPercent, Verdict(serverShare <= kCameraGoalPercent));
    std::printf("                      = %.2f x the ffmpeg command; goal <= %.2f x: %s\n", ratio, kCameraGoalRatio,
                Verdict(ratio <= kCameraGoalRatio));
    std::printf("  CPU client side     %.2f %% of one core (receive, decode, RGB, surface, stamp read); goal <= %.1f %%: "
                "%s\n",
                clientShare, kViewerGoalPercent, Verdict(clientShare <= kViewerGoalPercent));
    std::printf("  yardstick, same window: %s\n      %.2f %% of one core\n", FfmpegCommand::kText, ffmpegShare);
    figures.serverCpuPerFrameUs = frames > 0 ? serverCpu * 1e6 / double(frames) : -1;
    figures.ffmpegCpuPerFrameUs = ffmpegCpu * 1e6 / (elapsed * kFps);
    return serverCpu > 0 && ffmpegCpu > 0 && frames > 0 ? 0 : 1;
}

// ---- encoder cost --------------------------------------------------------

double ThreadCpuUs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

struct Cost {
    std::vector<double> us;
    size_t bytes = 0;
};

void PrintCost(const char* name, const Cost& c, size_t frames)
{
    double sum = 0;
    for (double v : c.us)
        sum += v;
    std::printf("  %-28s mean %6.0f us, median %6.0f us, 95th %6.0f us CPU a frame", name, sum / double(c.us.size()),
                Percentile(c.us, 0.5), Percentile(c.us, 0.95));
    if (frames > 0)
        std::printf("; %.0f kbit/s at %d fps", double(c.bytes) * 8 * kFps / double(frames) / 1000, kFps);
    std::printf("\n");
}

int RunEncoderCost(const SessionFigures& session)
{
    // 10 s of the card, drawn ahead so only encoding is timed.
    const int frames = 250;
    std::vector<ByteBuffer> yuv(frames);
    for (int i = 0; i < frames; ++i)
        DrawTestCardYuv({uint32_t(i * 40), uint32_t(i * 40)}, kWidth, kHeight, yuv[size_t(i)]);
    CFfmpegPictavox camera(CameraOptions {true, "/nonexistent"});
    NameList names;
    camera.EnumDevices(names);
    if (camera.OpenDevice(0, nullptr, 26) < 0 || !camera.SetVideoSize(kWidth, kHeight) ||
        !camera.InitCompressParam(0, nullptr, FourCC("ffds"))) {
        std::printf("bench_live_video cannot run the encoder figures: camera: %s\n", camera.GetLastError().c_str());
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
    // The encoder as the session drives it, a frame every 40 ms, then back
    // to back (three rounds), which leaves its caches warm between frames.
    Cost rhythm, backToBack;
    std::vector<std::pair<ByteBuffer, int>> stream;
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        next += std::chrono::milliseconds(1000 / kFps);
        std::this_thread::sleep_until(next);
        ByteBuffer out;
        int key = 0;
        const double t = ThreadCpuUs();
        camera.CompressFrame(yuv[size_t(i)].data(), yuv[size_t(i)].size(), out, key);
        rhythm.us.push_back(ThreadCpuUs() - t);
        rhythm.bytes += out.size();
        stream.emplace_back(std::move(out), key);
    }
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < frames; ++i) {
            ByteBuffer out;
            int key = 0;
            const double t = ThreadCpuUs();
            camera.CompressFrame(yuv[size_t(i)].data(), yuv[size_t(i)].size(), out, key);
            backToBack.us.push_back(ThreadCpuUs() - t);
            backToBack.bytes += out.size();
        }
    backToBack.bytes /= 3;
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
    std::printf("encoder cost, %d frames of the card %dx%d\n", frames, kWidth, kHeight);
    PrintCost("CompressFrame, every 40 ms", rhythm, frames);
    PrintCost("CompressFrame, back to back", backToBack, frames);
    const double ratio = session.serverCpuPerFrameUs / session.ffmpegCpuPerFrameUs;
    std::printf("  against the ffmpeg command, whole job a frame (same window as the session): camera side %.0f us, "
                "ffmpeg %.0f us = %.2f x (goal <= %.2f x: %s)\n",
                session.serverCpuPerFrameUs, session.ffmpegCpuPerFrameUs, ratio, kCameraGoalRatio,
                Verdict(ratio <= kCameraGoalRatio));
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
    SessionFigures figures;
    int rc = ReadAll(fromServer[0], &port, sizeof(port)) ? RunSession(port, toServer[1], fromServer[0], seconds, figures)
                                                         : 1;
    ::close(toServer[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (rc == 0)
        rc = RunEncoderCost(figures);
    return rc;
}
