#include "platform/ServiceHost.h"

#include "platform/Firewall.h"

#include "tests/support/NotifyListener.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace platform;

namespace {

void IgnoreControl(uint32_t) {}

struct StatusCase {
    uint32_t state;
    const char* datagram;
};

const StatusCase kStatusCases[] = {
    {SERVICE_START_PENDING, "STATUS=starting"},
    {SERVICE_RUNNING, "READY=1\nSTATUS=running"},
    {SERVICE_STOPPED, "STOPPING=1\nSTATUS=stopped"},
};

class NotifyTest : public ::testing::TestWithParam<bool> {};

TEST_P(NotifyTest, EachStatusSendsItsDatagram)
{
    orvtest::TempDir dir;
    std::string name = GetParam() ? "orv-notify-" + std::to_string(::getpid()) : dir.File("notify.sock");
    orvtest::NotifyListener listener(name, GetParam());
    ASSERT_TRUE(listener.Bound());
    SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandler("Service", IgnoreControl);
    ASSERT_NE(handle, nullptr);
    for (const auto& c : kStatusCases) {
        SCOPED_TRACE(c.datagram);
        SERVICE_STATUS status;
        status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        status.dwCurrentState = c.state;
        EXPECT_TRUE(SetServiceStatus(handle, status));
        EXPECT_EQ(listener.Receive(), c.datagram);
    }
}

INSTANTIATE_TEST_SUITE_P(Sockets, NotifyTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Abstract" : "Path"); });

TEST(Notify, WithoutSocketDoesNothingAndBadTargetsFail)
{
    ::unsetenv("NOTIFY_SOCKET");
    EXPECT_TRUE(NotifySystemd("READY=1"));

    orvtest::TempDir dir;
    const std::string bad[] = {
        dir.File("nobody-listens.sock"),
        "relative/path.sock",
        "/" + std::string(200, 'x'), // longer than a socket address holds
    };
    for (const auto& target : bad) {
        SCOPED_TRACE(target);
        ::setenv("NOTIFY_SOCKET", target.c_str(), 1);
        EXPECT_FALSE(NotifySystemd("READY=1"));
    }
    ::unsetenv("NOTIFY_SOCKET");
}

TEST(ServiceHost, RejectsMissingHandlerTableAndHandle)
{
    EXPECT_EQ(RegisterServiceCtrlHandler("Service", nullptr), nullptr);
    SERVICE_STATUS status;
    status.dwCurrentState = SERVICE_RUNNING;
    int other = 0;
    EXPECT_FALSE(SetServiceStatus(&other, status));
    EXPECT_FALSE(StartServiceCtrlDispatcher(nullptr));
    SERVICE_TABLE_ENTRY empty[] = {{nullptr, nullptr}};
    EXPECT_FALSE(StartServiceCtrlDispatcher(empty));
}

// State of the service run inside the child process.
std::atomic<uint32_t> g_controls[8];
std::atomic<int> g_controlCount{0};
std::atomic<int> g_failure{0};

void RecordControl(uint32_t control)
{
    int i = g_controlCount.load();
    if (i < 8) {
        g_controls[i].store(control);
        g_controlCount.store(i + 1);
    }
}

bool WaitForControls(int count)
{
    for (int i = 0; i < 500 && g_controlCount.load() < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return g_controlCount.load() >= count;
}

bool SignalBlocked(int sig)
{
    sigset_t mask;
    return ::pthread_sigmask(SIG_BLOCK, nullptr, &mask) == 0 && sigismember(&mask, sig) == 1;
}

void TestServiceMain(int argc, char** argv)
{
    if (argc != 1 || std::strcmp(argv[0], "OrvTestService") != 0 || argv[1] != nullptr) {
        g_failure = 1;
        return;
    }
    if (RegisterServiceCtrlHandler(argv[0], RecordControl) == nullptr) {
        g_failure = 2;
        return;
    }
    // Threads the service starts inherit the blocked signals.
    bool workerBlocked = false;
    std::thread([&] { workerBlocked = SignalBlocked(SIGTERM) && SignalBlocked(SIGUSR1); }).join();
    if (!workerBlocked) {
        g_failure = 3;
        return;
    }
    const int signals[] = {SIGUSR1, SIGUSR2, SIGINT, SIGTERM};
    for (int i = 0; i < 4; ++i) {
        ::kill(::getpid(), signals[i]);
        if (!WaitForControls(i + 1)) {
            g_failure = 10 + i;
            return;
        }
    }
}

TEST(ServiceHost, DispatcherTurnsSignalsIntoControls)
{
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::alarm(20); // a hung dispatcher ends the child instead of the test run
        SERVICE_TABLE_ENTRY table[] = {{"OrvTestService", TestServiceMain}, {nullptr, nullptr}};
        bool ran = StartServiceCtrlDispatcher(table);
        if (!ran)
            ::_exit(2);
        if (g_failure != 0)
            ::_exit(10 + g_failure);
        const uint32_t expected[] = {SERVICE_CONTROL_PAUSE, SERVICE_CONTROL_CONTINUE, SERVICE_CONTROL_STOP,
                                     SERVICE_CONTROL_STOP};
        if (g_controlCount != 4)
            ::_exit(3);
        for (int i = 0; i < 4; ++i)
            if (g_controls[i] != expected[i])
                ::_exit(4 + i);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A firewall backend that admits everything, to check the swap.
class OpenFirewall : public IFirewallManager {
public:
    int OpenCurrentProfile(std::shared_ptr<IFirewallProfile>* profile) override
    {
        profile->reset();
        return 0;
    }
};

TEST(Firewall, DefaultHasNoManagerAndBackendSwaps)
{
    std::shared_ptr<IFirewallProfile> profile;
    EXPECT_EQ(FirewallManager().OpenCurrentProfile(&profile), 2);
    EXPECT_EQ(profile, nullptr);
    OpenFirewall open;
    SetFirewallManager(&open);
    EXPECT_EQ(FirewallManager().OpenCurrentProfile(&profile), 0);
    SetFirewallManager(nullptr);
    EXPECT_EQ(FirewallManager().OpenCurrentProfile(&profile), 2);
}

} // namespace
