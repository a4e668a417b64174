// lcast: a small command-line host of the video library, for users, tests
// and scripts. serve offers the camera as Service does, view connects and
// counts decoded frames as Client would, photo saves one camera frame.
#include "lumacast/CommunicateInterface.h"
#include "platform/CodePage.h"
#include "platform/Ini.h"
#include "platform/ModulePath.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <string>

namespace {

const char* const kUsage =
    "usage: lcast serve --port P [--fps N] [--camera N]\n"
    "       lcast view --server HOST --port P [--seconds S]\n"
    "       lcast photo [--port P] [--camera N] --out FILE\n";

// Shared by the main thread and the library threads that run the callbacks, so that two output
// lines never mix.
std::mutex g_csOut;
// Set by Serve before it registers ServeCallBack, because a request may arrive on a library thread
// as soon as the server listens.
CCommunicateInterface* g_pComm = nullptr;

// Every line goes out at once: scripts and tests read them as they come.
void PrintLine(const char* format, long a, long b = 0, long c = 0)
{
    // The values are passed as long, so the format must read them with %ld; ones it doesn't name
    // are ignored, as b and c are for "listening %ld".
    std::lock_guard<std::mutex> lock(g_csOut);
    std::printf(format, a, b, c);
    std::fflush(stdout);
}

// Returns 1 so that a caller can hand the result straight on as the exit status. An empty text
// selects the fallback.
int Fail(const std::string& gbkText, const char* fallback)
{
    std::string text = platform::GbkToUtf8(gbkText);
    std::fprintf(stderr, "lcast: %s\n", text.empty() ? fallback : text.c_str());
    return 1;
}

// The defaults double as "not given": port -1 makes serve and view fail in Parse, and fps 0 leaves
// the library's own rate alone.
struct Options {
    std::string command;
    std::string server = "127.0.0.1";
    std::string out;
    long port = -1;
    long fps = 0;
    long camera = 0;
    long seconds = 5;
};

// Accepts a decimal number only if it fills the whole text and lies in lo..hi, both included;
// otherwise value is untouched. "80x" fails because end stops at the x, and "" because end never
// moves. errno is cleared first, since strtol sets it on overflow but doesn't reset it.
bool ParseNumber(const char* text, long lo, long hi, long& value)
{
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi)
        return false;
    value = v;
    return true;
}

// Options come in pairs, so a name without a value is refused: in "serve --port" the index 2 is
// the last one. Which options suit which command isn't checked, only that the needed ones are
// there.
bool Parse(int argc, char** argv, Options& o)
{
    if (argc < 2)
        return false;
    o.command = argv[1];
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc)
            return false;
        const char* v = argv[++i];
        bool ok = true;
        if (a == "--port")
            ok = ParseNumber(v, 0, 65535, o.port);
        else if (a == "--fps")
            ok = ParseNumber(v, 1, 200, o.fps);
        else if (a == "--camera")
            ok = ParseNumber(v, 0, 65535, o.camera);
        else if (a == "--seconds")
            ok = ParseNumber(v, 1, 86400, o.seconds);
        else if (a == "--server")
            o.server = v;
        else if (a == "--out")
            o.out = v;
        else
            return false;
        if (!ok)
            return false;
    }
    if (o.command == "serve" || o.command == "view")
        return o.port >= 0;
    if (o.command == "photo")
        return !o.out.empty();
    return false;
}

// Must run after the object is constructed, since the constructor sets the log level to 1 and
// would undo this one.
void Configure(CCommunicateInterface& comm)
{
    const std::string ini = platform::GetModuleFolder() + "/conf/config.ini";
    comm.SetLogLevel(platform::GetPrivateProfileInt("BaseParam", "loglevel", 0, ini));
}

// ---- serve ---------------------------------------------------------------

void ServeCallBack(int nEvent, void* pData)
{
    PrintLine("event %ld %ld\n", nEvent, static_cast<long>(reinterpret_cast<intptr_t>(pData)));
    // As the service does: a client asked for video, open the camera only.
    if (nEvent == lumacast::EVENT_VIDEO_REQUEST && g_pComm != nullptr) {
        g_pComm->SetVideoSize(320, 240);
        g_pComm->OpenDevice(true, false);
    }
}

int Serve(const Options& o)
{
    // SIGINT and SIGTERM are taken by sigwait below, never by a library thread.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // Threads inherit the signal mask of their creator, so this has to come before the library
    // object and its threads exist.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    CCommunicateInterface comm;
    Configure(comm);
    if (o.fps != 0)
        comm.SetVideoFrameRate(static_cast<unsigned short>(o.fps));
    comm.SetShowVideoHwnd(nullptr, nullptr);
    comm.SetVideoPort(static_cast<unsigned short>(o.camera));
    g_pComm = &comm;
    comm.RegisterCallBack(ServeCallBack);
    if (!comm.StartServer(static_cast<unsigned short>(o.port)))
        return Fail(comm.GetLastErrorString(), "cannot listen");
    PrintLine("listening %ld\n", o.port);
    int sig = 0;
    sigwait(&stop, &sig);
    comm.StopServer();
    g_pComm = nullptr;
    return 0;
}

// ---- view ----------------------------------------------------------------

using Clock = std::chrono::steady_clock;

// Written on a library thread and read by View on the main thread, hence the atomics.
class CFrameCounter : public IVideoSurface {
public:
    void DrawFrame(int, int, const unsigned char*, size_t) override
    {
        // The increment yields the old count, so just one call sees 0 and stamps the time;
        // FirstTicks means something only once Frames is above 0.
        if (m_nFrames++ == 0)
            m_tFirst = Clock::now().time_since_epoch().count();
    }
    long Frames() const { return m_nFrames; }
    long FirstTicks() const { return m_tFirst; }

private:
    std::atomic<long> m_nFrames {0};
    std::atomic<long> m_tFirst {0};
};

// Guards g_bEnded. The flag is set under the mutex, so View can't miss the wake-up between testing
// it and going to sleep.
std::mutex g_csEnded;
std::condition_variable g_cvEnded;
bool g_bEnded = false;

void ViewCallBack(int nEvent, void* pData)
{
    PrintLine("event %ld %ld\n", nEvent, static_cast<long>(reinterpret_cast<intptr_t>(pData)));
    if (nEvent == lumacast::EVENT_SESSION_END) {
        std::lock_guard<std::mutex> lock(g_csEnded);
        g_bEnded = true;
        g_cvEnded.notify_all();
    }
}

// Succeeds only if at least one frame was decoded before the session ended or the time ran out.
int View(const Options& o)
{
    CCommunicateInterface comm;
    Configure(comm);
    // Declared after comm and therefore destroyed before it, while the library still holds its
    // address; both ways out call DisConnectServer first.
    CFrameCounter surface;
    comm.SetShowVideoHwnd(&surface, nullptr);
    comm.SetVideoAutoConnectMode(0);
    comm.RegisterCallBack(ViewCallBack);
    // Taken before the connect, so the deadline and both figures include it: with 5 seconds and a
    // connect of 1 second, 4 are left for the picture.
    const Clock::time_point start = Clock::now();
    if (!comm.ConnectToServer(o.server.c_str(), static_cast<unsigned short>(o.port)) || !comm.VideoRequest()) {
        std::string error = comm.GetLastErrorString();
        comm.DisConnectServer();
        return Fail(error, "cannot connect");
    }
    {
        std::unique_lock<std::mutex> lock(g_csEnded);
        g_cvEnded.wait_until(lock, start + std::chrono::seconds(o.seconds), [] { return g_bEnded; });
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const long frames = surface.Frames();
    // The division takes clock ticks to be nanoseconds: a first frame 250000000 ticks after the
    // start gives 250. Without a frame the value is -1.
    const long firstMs =
        frames > 0 ? static_cast<long>((surface.FirstTicks() - start.time_since_epoch().count()) / 1000000) : -1;
    {
        std::lock_guard<std::mutex> lock(g_csOut);
        std::printf("frames %ld fps %.1f first-frame-ms %ld\n", frames, elapsed > 0 ? frames / elapsed : 0.0,
                    firstMs);
        std::fflush(stdout);
    }
    // Read before CutVideo, which replaces the last result with its own.
    std::string error = comm.GetLastErrorString();
    comm.CutVideo();
    comm.DisConnectServer();
    if (frames < 1)
        // Connected and asked, but no picture: the last result says "成功!" then.
        return Fail(error == platform::Utf8ToGbk("成功!") ? std::string() : error, "no frame decoded");
    return 0;
}

// ---- photo ---------------------------------------------------------------

int Photo(const Options& o)
{
    CCommunicateInterface comm;
    Configure(comm);
    comm.SetVideoPort(static_cast<unsigned short>(o.camera));
    // Outside a session the parameters go nowhere, but the camera opens.
    comm.OpenDevice(true, false);
    // OpenDevice's result needs no check of its own: without an open camera this call fails and
    // supplies the text.
    if (!comm.CapturePhoto(o.out.c_str()))
        return Fail(comm.GetLastErrorString(), "cannot take a photo");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!Parse(argc, argv, o)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (o.command == "serve")
        return Serve(o);
    if (o.command == "view")
        return View(o);
    return Photo(o);
}
