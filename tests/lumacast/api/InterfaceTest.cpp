// The exported interface as Service and Client use it: two objects in one
// process hold whole sessions, end them from either side, keep a second
// client waiting, and survive a host that stops them from the callback.
#include "lumacast/CommunicateInterface.h"
#include "platform/CodePage.h"
#include "tests/lumacast/RawPeer.h"
#include "tests/support/EventLog.h"
#include "tests/support/LogFiles.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <dlfcn.h>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using lumatest::FreePort;

using Clock = std::chrono::steady_clock;

int ThreadCount()
{
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d))
            n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n;
}

// One host: its object, the events it saw, and what it does on an event.
class Host {
public:
    void Record(int event, void* data)
    {
        const int value = static_cast<int>(reinterpret_cast<intptr_t>(data));
        std::function<void(int, int)> action;
        CCommunicateInterface* host = nullptr;
        m_log.Record(event, data);
        {
            std::lock_guard<std::mutex> lock(m_cs);
            action = m_onEvent;
            host = m_bServeCamera ? m_comm : nullptr;
        }
        // As the service does: a request opens the camera at 320 x 240, no sound.
        if (host != nullptr && event == lumacast::EVENT_VIDEO_REQUEST) {
            host->SetVideoSize(320, 240);
            host->OpenDevice(true, false);
        }
        if (action)
            action(event, value);
    }
    int Count(int event) const { return m_log.Count(event); }
    void Reset(CCommunicateInterface* c, bool camera)
    {
        m_log.Clear();
        std::lock_guard<std::mutex> lock(m_cs);
        m_comm = c;
        m_bServeCamera = camera;
        m_onEvent = nullptr;
    }
    // What the host does on each event after recording it (null: nothing).
    void OnEvent(std::function<void(int, int)> action)
    {
        std::lock_guard<std::mutex> lock(m_cs);
        m_onEvent = std::move(action);
    }

private:
    orvtest::EventLog m_log;
    std::mutex m_cs; // over what it does
    CCommunicateInterface* m_comm = nullptr;
    bool m_bServeCamera = false;
    std::function<void(int, int)> m_onEvent;
};

Host g_server, g_client, g_second;
void ServerCallBack(int e, void* d) { g_server.Record(e, d); }
void ClientCallBack(int e, void* d) { g_client.Record(e, d); }
void SecondCallBack(int e, void* d) { g_second.Record(e, d); }

struct Surface : IVideoSurface {
    std::atomic<int> frames {0};
    void DrawFrame(int, int, const unsigned char* rgb, size_t length) override
    {
        if (rgb != nullptr && length == 320u * 240 * 3)
            ++frames;
    }
};

// Starts the server on a port free a moment ago; another program may take
// it meanwhile (the suites of this machine run side by side), then the next
// free one is tried. The port, or 0.
unsigned short StartOnAFreePort(CCommunicateInterface& c)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        const unsigned short port = FreePort();
        if (c.StartServer(port))
            return port;
    }
    return 0;
}

// A server host and a client host in this process, the client's picture on a surface.
class Session : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = std::make_unique<CCommunicateInterface>();
        client = std::make_unique<CCommunicateInterface>();
        for (CCommunicateInterface* c : {server.get(), client.get()})
            c->SetLogLevel(0);
        g_server.Reset(server.get(), true);
        g_client.Reset(client.get(), false);
        server->SetShowVideoHwnd(nullptr, nullptr);
        server->RegisterCallBack(ServerCallBack);
        port = StartOnAFreePort(*server);
        ASSERT_NE(port, 0);
        client->SetShowVideoHwnd(&surface, nullptr);
    }
    void TearDown() override
    {
        g_server.Reset(nullptr, false);
        g_client.Reset(nullptr, false);
    }
    // Connects, asks for video and waits for decoded frames.
    void Watch(CCommunicateInterface& c, CCommunicateInterface::CallBack cb, Surface& s)
    {
        c.RegisterCallBack(cb);
        ASSERT_TRUE(c.ConnectToServer("127.0.0.1", port));
        ASSERT_TRUE(c.VideoRequest());
        ASSERT_TRUE(orvtest::WaitFor([&] { return s.frames >= 3; }, 5000)) << "no picture";
    }

    std::unique_ptr<CCommunicateInterface> server, client;
    Surface surface;
    unsigned short port = 0;
};

} // namespace

TEST(Exports, OnlyTheInterfaceClassIsVisible)
{
    void* lib = ::dlopen(ORV_BIN_DIR "/libLumacast.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    EXPECT_NE(::dlsym(lib, "_ZN21CCommunicateInterfaceC1Ev"), nullptr);
    EXPECT_NE(::dlsym(lib, "_ZN21CCommunicateInterface10StopServerEv"), nullptr);
    EXPECT_EQ(::dlsym(lib, "_ZN3orv3LogEv"), nullptr) << "the log object stays the library's own";
    EXPECT_EQ(::dlsym(lib, "_ZN8lumacast12CTcpTransfer4InitEii"), nullptr);
    ::dlclose(lib);
}

TEST_F(Session, EventsOfARequestAndItsAnswer)
{
    Watch(*client, ClientCallBack, surface);
    EXPECT_EQ(g_server.Count(1001), 1);
    EXPECT_TRUE(orvtest::WaitFor([] { return g_server.Count(2010) == 1; }, 2000));
    EXPECT_EQ(g_client.Count(1002), 1);
    EXPECT_EQ(g_client.Count(1010), 1);
    // A second connect during the session opens nothing.
    EXPECT_TRUE(client->ConnectToServer("127.0.0.1", port));
    EXPECT_EQ(g_server.Count(1001), 1);
}

// Who ends the session decides who sees 1005 twice (a hang-up received) or
// once (a broken connection); a side whose callback was forgotten sees none.
TEST_F(Session, HangUpFromEitherSide)
{
    struct Case {
        const char* name;
        std::function<bool(CCommunicateInterface& server, CCommunicateInterface& client)> end;
        int serverEvents, clientEvents;
    };
    const Case cases[] = {
        {"client hangs up", [](auto&, auto& c) { return c.CutVideo() == 1; }, 2, 1},
        {"server hangs up", [](auto& s, auto&) { return s.CutVideo() == 1; }, 1, 2},
        {"server stops", [](auto& s, auto&) { return s.StopServer() == 1; }, 0, 2},
        {"client drops the line", [](auto&, auto& c) { return c.DisConnectServer() == 1; }, 1, 0},
    };
    for (const Case& c : cases) {
        g_server.Reset(server.get(), true);
        g_client.Reset(client.get(), false);
        server->RegisterCallBack(ServerCallBack);
        // The last case's port was let go: another program may have it by now.
        port = StartOnAFreePort(*server);
        ASSERT_NE(port, 0) << c.name;
        surface.frames = 0;
        Watch(*client, ClientCallBack, surface);
        ASSERT_TRUE(c.end(*server, *client)) << c.name;
        EXPECT_TRUE(orvtest::WaitFor([&] {
            return g_server.Count(1005) == c.serverEvents && g_client.Count(1005) == c.clientEvents;
        }, 3000)) << c.name << ": server " << g_server.Count(1005) << " client " << g_client.Count(1005);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(g_server.Count(1005), c.serverEvents) << c.name;
        EXPECT_EQ(g_client.Count(1005), c.clientEvents) << c.name;
        client->DisConnectServer();
    }
}

TEST_F(Session, SecondClientWaitsForTheFirstSessionToEnd)
{
    Watch(*client, ClientCallBack, surface);
    CCommunicateInterface second;
    second.SetLogLevel(0);
    Surface secondSurface;
    second.SetShowVideoHwnd(&secondSurface, nullptr);
    g_second.Reset(&second, false);
    second.RegisterCallBack(SecondCallBack);
    ASSERT_TRUE(second.ConnectToServer("127.0.0.1", port));
    ASSERT_TRUE(second.VideoRequest());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(g_second.Count(1002), 0);
    ASSERT_TRUE(client->CutVideo());
    EXPECT_TRUE(orvtest::WaitFor([&] { return g_second.Count(1002) == 1 && secondSurface.frames >= 3; }, 3000));
    second.CutVideo();
    g_second.Reset(nullptr, false);
}

// The client's panel hangs up from inside the callback; Service stops from it.
TEST_F(Session, StopsFromInsideTheCallback)
{
    struct Case {
        const char* name;
        Host* host;
        int event;
        std::function<int()> call;
    };
    const Case cases[] = {
        {"client CutVideo on 1010", &g_client, 1010, [this] { return client->CutVideo(); }},
        {"client DisConnectServer on 1002", &g_client, 1002, [this] { return client->DisConnectServer(); }},
        {"server StopServer on 2010", &g_server, 2010, [this] { return server->StopServer(); }},
        {"server CutVideo on 2010", &g_server, 2010, [this] { return server->CutVideo(); }},
    };
    for (const Case& c : cases) {
        g_server.Reset(server.get(), true);
        g_client.Reset(client.get(), false);
        server->RegisterCallBack(ServerCallBack);
        ASSERT_TRUE(server->StartServer(port)) << c.name;
        std::atomic<bool> returned {false};
        std::atomic<long> tookMs {-1};
        c.host->OnEvent([&, call = c.call, event = c.event](int e, int) {
            if (e != event || tookMs >= 0)
                return;
            tookMs = 0;
            const auto start = Clock::now();
            call();
            tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            returned = true;
        });
        client->RegisterCallBack(ClientCallBack);
        ASSERT_TRUE(client->ConnectToServer("127.0.0.1", port)) << c.name;
        ASSERT_TRUE(client->VideoRequest()) << c.name;
        EXPECT_TRUE(orvtest::WaitFor([&] { return returned.load(); }, 5000)) << c.name;
        EXPECT_LT(tookMs, 1000) << c.name;
        c.host->OnEvent(nullptr);
        client->DisConnectServer();
    }
}

// The client's window thread hangs up while a library thread sits in the
// callback waiting for that window thread.
TEST_F(Session, HangUpWhileTheCallbackWaitsForTheHost)
{
    std::mutex cs;
    std::condition_variable cv;
    bool hostDone = false;
    std::atomic<bool> inCallback {false}, waitedOut {false};
    g_client.OnEvent([&](int e, int) {
        if (e != 1010)
            return;
        inCallback = true;
        std::unique_lock<std::mutex> lock(cs);
        if (!cv.wait_for(lock, std::chrono::seconds(5), [&] { return hostDone; }))
            waitedOut = true;
    });
    client->RegisterCallBack(ClientCallBack);
    ASSERT_TRUE(client->ConnectToServer("127.0.0.1", port));
    ASSERT_TRUE(client->VideoRequest());
    ASSERT_TRUE(orvtest::WaitFor([&] { return inCallback.load(); }, 3000));
    const auto start = Clock::now();
    EXPECT_TRUE(client->CutVideo());
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    {
        std::lock_guard<std::mutex> lock(cs);
        hostDone = true;
    }
    cv.notify_all();
    EXPECT_TRUE(orvtest::WaitFor([] { return g_server.Count(1005) == 2; }, 3000));
    client.reset(); // the thread that was in the callback is joined here
    EXPECT_FALSE(waitedOut);
}

TEST_F(Session, StopAndDestructionEndEveryThreadWithinASecond)
{
    // Besides the process's own threads only the listen thread runs before a
    // session (the log is off: no writer thread).
    const int baseline = ThreadCount() - 1;
    Watch(*client, ClientCallBack, surface);
    EXPECT_GT(ThreadCount(), baseline + 5);
    const auto start = Clock::now();
    ASSERT_TRUE(client->DisConnectServer());
    ASSERT_TRUE(server->StopServer());
    const auto stopped = Clock::now() - start;
    EXPECT_LT(stopped, std::chrono::seconds(1));
    EXPECT_TRUE(orvtest::WaitFor([&] { return ThreadCount() == baseline; }, 1000)) << ThreadCount();

    // A stop forgets the callback: register it again, as the hosts do.
    server->RegisterCallBack(ServerCallBack);
    ASSERT_TRUE(server->StartServer(port));
    surface.frames = 0;
    Watch(*client, ClientCallBack, surface);
    const auto destroyStart = Clock::now();
    client.reset();
    server.reset();
    EXPECT_LT(Clock::now() - destroyStart, std::chrono::seconds(1));
    EXPECT_EQ(ThreadCount(), baseline);
}

TEST(Interface, RefusedFrameRateKeepsTheOldOneAndTextsAreGbk)
{
    CCommunicateInterface comm;
    comm.SetLogLevel(0);
    EXPECT_EQ(comm.SetVideoFrameRate(0), 0);
    EXPECT_EQ(comm.GetLastErrorString(), platform::Utf8ToGbk("无效的参数!"));
    EXPECT_EQ(comm.SetVideoFrameRate(201), 0);
    EXPECT_EQ(comm.SetVideoFrameRate(25), 1);
    EXPECT_EQ(comm.OpenDevice(false, false), 1);
    EXPECT_EQ(comm.RespondtVideoRequest(0), 0) << "no connection to answer on";
    ASSERT_NE(StartOnAFreePort(comm), 0);
    EXPECT_EQ(comm.RespondtVideoRequest(0), 0);
    EXPECT_EQ(comm.GetLastErrorString(), platform::Utf8ToGbk("无效的参数!"));
    EXPECT_EQ(comm.CutVideo(), 0) << "no session";
    comm.SetShowVideoHwnd(nullptr, nullptr);
    EXPECT_EQ(comm.GetLastErrorString(), platform::Utf8ToGbk("成功!"));
    EXPECT_EQ(comm.ConnectToServer(nullptr, 1), 0);
}

TEST(Interface, TheLibraryLogRunsUntilTheLastObjectGoes)
{
    const std::string dir = ORV_BIN_DIR "/data/log/";
    const std::string pid = std::to_string(::getpid());
    auto first = std::make_unique<CCommunicateInterface>();
    auto second = std::make_unique<CCommunicateInterface>();
    second->SetLogLevel(2);
    first.reset();
    second->WriteLogStr("after the first object " + pid, 2, __FILE__, __LINE__);
    // The last object's end writes out what is queued.
    second.reset();
    // An object made after that logs again.
    CCommunicateInterface third;
    third.SetLogLevel(2);
    third.WriteLogStr("from a later object " + pid, 2, __FILE__, __LINE__);
    EXPECT_TRUE(orvtest::WaitForLogText(dir, "after the first object " + pid, 5000, "Lumacast"));
    EXPECT_TRUE(orvtest::WaitForLogText(dir, "from a later object " + pid, 5000, "Lumacast"));
}
