/*
 * Runs a program as a child process with its standard streams tied to pipes or files, and makes
 * sure it is reaped. Start() keeps the pid and the parent's pipe ends; the signal and wait methods
 * then work on that pid. A positive m_pid means a child not yet reaped, and it blocks another
 * Start() until a wait has collected it. The destructor kills and reaps a child that is left.
 */
#include "Child.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace orvtest {

namespace {

int OpenFor(const std::string& path, bool write)
{
    return write ? ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
                 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

void CloseAll(std::initializer_list<int> fds)
{
    for (int fd : fds)
        if (fd >= 0)
            ::close(fd);
}

} // namespace

Child::~Child()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    CloseIn();
    if (m_out >= 0)
        ::close(m_out);
}

bool Child::Start(const std::vector<std::string>& argv, const ChildIo& io)
{
    if (argv.empty() || m_pid > 0)
        return false;
    // Started again after an end: the last run's pipes go.
    CloseIn();
    if (m_out >= 0)
        ::close(m_out);
    m_out = -1;
    // Everything is made before fork: the test program has threads, so the
    // child only moves descriptors and execs.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Compares up to and including the "=", so one name can't match a longer one. An entry without
    // "=" gives npos + 1, which is 0, and overrides nothing.
    auto overridden = [&io](const char* entry) {
        for (const std::string& e : io.env) {
            const size_t name = e.find('=') + 1;
            if (name > 0 && std::strncmp(entry, e.c_str(), name) == 0)
                return true;
        }
        return false;
    };
    std::vector<char*> env;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "NOTIFY_SOCKET=", 14) != 0 && !overridden(*e))
            env.push_back(*e);
    for (const std::string& e : io.env)
        env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);

    int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1};
    if ((io.pipeIn && ::pipe2(inPipe, O_CLOEXEC) != 0) || (io.pipeOut && ::pipe2(outPipe, O_CLOEXEC) != 0)) {
        CloseAll({inPipe[0], inPipe[1], outPipe[0], outPipe[1]});
        return false;
    }
    const int in = io.pipeIn ? inPipe[0] : OpenFor(io.inPath, false);
    const int out = io.pipeOut ? outPipe[1] : OpenFor(io.outPath, true);
    const bool errToFile = !io.keepErr && !io.errPath.empty();
    const int err = errToFile ? OpenFor(io.errPath, true) : -1;
    const bool opened = in >= 0 && out >= 0 && (!errToFile || err >= 0);
    const char* cwd = io.cwd.empty() ? nullptr : io.cwd.c_str();

    pid_t pid = opened ? ::fork() : -1;
    if (pid == 0) {
        ::dup2(in, 0);
        ::dup2(out, 1);
        // Unless stderr is kept, it goes to its own file when one is named, and otherwise joins
        // stdout.
        if (!io.keepErr)
            ::dup2(err >= 0 ? err : out, 2);
        if (io.newSession)
            ::setsid();
        if (cwd && ::chdir(cwd) != 0)
            ::_exit(126);
        ::execve(args[0], args.data(), env.data());
        ::_exit(127);
    }
    // The parent drops the child's ends. If it kept the write end of the output pipe, a reader of
    // m_out would never see end of file.
    CloseAll({in, out, err});
    if (pid < 0) {
        CloseAll({inPipe[1], outPipe[0]});
        return false;
    }
    m_pid = pid;
    m_in = inPipe[1];
    m_out = outPipe[0];
    return true;
}

bool Child::Running() const
{
    if (m_pid <= 0)
        return false;
    // Looks without reaping, so a later Wait still gets the exit code.
    siginfo_t info {};
    return ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

void Child::Signal(int sig)
{
    if (m_pid > 0)
        ::kill(m_pid, sig);
}

// Polls every 10 ms and checks at least once, even with a timeout of 0. Returns the raw wait
// status, or -1 when there is no child or time runs out; after a timeout the child can still be
// waited for.
int Child::WaitStatus(int timeoutMs)
{
    if (m_pid <= 0)
        return -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return status;
        }
        if (std::chrono::steady_clock::now() >= until)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int Child::Wait(int timeoutMs)
{
    const int status = WaitStatus(timeoutMs);
    // Death by a signal also gives -1, the same as a timeout; WaitStatus tells them apart.
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int Child::WaitOrKill(int timeoutMs)
{
    const int rc = Wait(timeoutMs);
    // The pid is still set only if the wait did not reap the child. The result stays -1 then, even
    // though the child is now gone.
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    return rc;
}

void Child::CloseIn()
{
    if (m_in >= 0)
        ::close(m_in);
    m_in = -1;
}

} // namespace orvtest
