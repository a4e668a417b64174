#include "platform/ServiceHost.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

std::atomic<ServiceCtrlHandlerProc> g_handler{nullptr};
// The handle given out; its address is all that matters.
int g_statusHandle = 0;

void Dispatch(int sig)
{
    uint32_t control = 0;
    switch (sig) {
    case SIGTERM:
    case SIGINT:
        control = SERVICE_CONTROL_STOP;
        break;
    case SIGUSR1:
        control = SERVICE_CONTROL_PAUSE;
        break;
    case SIGUSR2:
        control = SERVICE_CONTROL_CONTINUE;
        break;
    default:
        return;
    }
    ServiceCtrlHandlerProc handler = g_handler.load();
    if (handler != nullptr)
        handler(control);
}

} // namespace

bool StartServiceCtrlDispatcher(const SERVICE_TABLE_ENTRY* table)
{
    if (table == nullptr || table[0].lpServiceProc == nullptr)
        return false;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGUSR2);
    // Blocked before the service thread starts, so it and every thread it
    // creates inherit the mask and the signals wait here for sigtimedwait.
    sigset_t old;
    if (::pthread_sigmask(SIG_BLOCK, &set, &old) != 0)
        return false;

    std::vector<char> name;
    const char* serviceName = table[0].lpServiceName != nullptr ? table[0].lpServiceName : "";
    name.assign(serviceName, serviceName + std::strlen(serviceName) + 1);
    char* argv[2] = {name.data(), nullptr};
    ServiceMainProc serviceMain = table[0].lpServiceProc;
    std::atomic<bool> finished{false};

    std::thread serviceThread;
    try {
        serviceThread = std::thread([&] {
            serviceMain(1, argv);
            finished.store(true);
        });
    } catch (const std::system_error&) {
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
        return false;
    }

    const struct timespec wait = {0, 200 * 1000 * 1000};
    while (!finished.load()) {
        siginfo_t info;
        int sig = ::sigtimedwait(&set, &info, &wait);
        if (sig > 0)
            Dispatch(sig);
    }
    serviceThread.join();
    // The mask stays: a late stop signal while the program winds down must
    // not kill it before its files are closed.
    return true;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandler(const char*, ServiceCtrlHandlerProc handler)
{
    if (handler == nullptr)
        return nullptr;
    g_handler.store(handler);
    return &g_statusHandle;
}

bool SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS& status)
{
    if (handle != &g_statusHandle)
        return false;
    switch (status.dwCurrentState) {
    case SERVICE_RUNNING:
        return NotifySystemd("READY=1\nSTATUS=running");
    case SERVICE_STOPPED:
        return NotifySystemd("STOPPING=1\nSTATUS=stopped");
    case SERVICE_START_PENDING:
        return NotifySystemd("STATUS=starting");
    default:
        return true; // nothing systemd needs to hear
    }
}

bool NotifySystemd(const std::string& state)
{
    const char* env = std::getenv("NOTIFY_SOCKET");
    if (env == nullptr || env[0] == '\0')
        return true;
    std::string path = env;
    struct sockaddr_un addr;
    std::memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    if ((path[0] != '/' && path[0] != '@') || path.size() > sizeof(addr.sun_path) - (path[0] == '/' ? 1 : 0))
        return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    socklen_t len = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + path.size());
    if (path[0] == '@')
        addr.sun_path[0] = '\0'; // abstract name: exact length, no terminator
    else
        len += 1;

    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ssize_t sent;
    do {
        sent = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<struct sockaddr*>(&addr), len);
    } while (sent < 0 && errno == EINTR);
    ::close(fd);
    return sent == static_cast<ssize_t>(state.size());
}

} // namespace platform
