#pragma once
// A program started by a test: arguments, where its standard streams go, a
// signal, and waiting for its end with a time limit. A child still running
// when the object goes away is killed and reaped.
#include <string>
#include <sys/types.h>
#include <vector>

namespace orvtest {

struct ChildIo {
    std::string cwd;                     // empty: the test's own folder
    std::string inPath = "/dev/null";    // ignored with pipeIn
    std::string outPath = "/dev/null";   // ignored with pipeOut
    std::string errPath = "/dev/null";   // empty: stderr goes where stdout goes
    bool keepErr = false;                // stderr stays the test's own (errPath ignored)
    bool pipeIn = false;                 // stdin is a pipe the test writes to
    bool pipeOut = false;                // stdout is a pipe the test reads
    bool newSession = false;             // no controlling terminal: prompts cannot reach the developer's tty
    std::vector<std::string> env;        // "NAME=value" entries set for the child (over the test's own)
};

class Child {
public:
    Child() = default;
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // argv[0] is the program. NOTIFY_SOCKET is left out of its environment so it
    // never talks to whatever runs the tests.
    bool Start(const std::vector<std::string>& argv, const ChildIo& io = ChildIo());

    pid_t Pid() const { return m_pid; }
    bool Running() const;
    void Signal(int sig);

    // The wait status, or -1 when it did not end within timeoutMs (it keeps running).
    int WaitStatus(int timeoutMs);
    // The exit code, or -1 when it ended by a signal or did not end in time.
    int Wait(int timeoutMs);
    // Like Wait, but SIGKILLs and reaps it when it did not end in time.
    int WaitOrKill(int timeoutMs);

    int In() const { return m_in; }   // with pipeIn, else -1
    int Out() const { return m_out; } // with pipeOut, else -1
    void CloseIn();

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
};

} // namespace orvtest
