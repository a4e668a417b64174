#pragma once
// promtool (Debian package prometheus, installed by scripts/deps) for the
// tests and the benchmarks: where it is, and one run of it with its output.
// Header-only: bench programs include test rigs without linking orv_test_support.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace orvtest {

// $PROMTOOL, or promtool where the Debian package puts it; "" when neither.
inline std::string FindPromtool()
{
    if (const char* env = std::getenv("PROMTOOL"); env != nullptr && ::access(env, X_OK) == 0)
        return env;
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        const std::string path = std::string(dir) + "/promtool";
        if (::access(path.c_str(), X_OK) == 0)
            return path;
    }
    return std::string();
}

// Runs promtool with args (stdin from inPath), its stdout and stderr into
// *output; its exit code, or -1 when it could not run or ended by a signal.
inline int RunPromtool(const std::vector<std::string>& args, std::string* output,
                       const std::string& inPath = "/dev/null")
{
    const std::string tool = FindPromtool();
    // Everything the child needs is made before the fork: only async-signal-safe calls after it.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(tool.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int pipeFds[2];
    if (tool.empty() || ::pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open(inPath.c_str(), O_RDONLY);
        if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(pipeFds[1], 1) < 0 || ::dup2(pipeFds[1], 2) < 0)
            ::_exit(127);
        ::execv(tool.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    if (pid < 0) {
        ::close(pipeFds[0]);
        return -1;
    }
    char buf[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) != 0;) {
        if (n > 0 && output != nullptr)
            output->append(buf, static_cast<size_t>(n));
        else if (n < 0 && errno != EINTR)
            break;
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace orvtest
