// Purger: stops the monitoring service "Service" and deletes its registration.
// Run by the package's removal or by hand; no arguments, no configuration.
#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "purger/RemoveService.h"
#include "purger/SystemdServiceManager.h"

namespace {

// The standard descriptors must be open before anything else is: a closed
// stderr would otherwise become the bus socket and the journal lines would
// be written into it.
bool InitFramework()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1)
            continue;
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened != fd) {
            if (opened >= 0)
                ::close(opened);
            return false;
        }
    }
    return true;
}

} // namespace

int main()
{
    if (!InitFramework()) {
        std::fputs("错误: MFC 初始化失败\n", stdout);
        return 1;
    }
    purger::CSystemdServiceManager scm;
    purger::RemovalEnv env;
    env.wait = [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    env.journal = [](const std::string& line) { std::fprintf(stderr, "Purger: %s\n", line.c_str()); };
    if (!purger::RemoveService(scm, env)) {
        std::fputs("服务停止失败!\n", stderr);
        std::fflush(stderr);
    }
    return 0;
}
