// The ctlsim program: start line, commands on stdin and on the control socket,
// the line itself, and each way of stopping it.
#include <gtest/gtest.h>

#include "tests/support/Child.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Reads from fd until `text` ends with a line feed count of `lines`, or the time runs out.
std::string ReadLines(int fd, int lines, int timeoutMs)
{
    // The text grows across reads, since a pipe or socket may deliver one line in pieces or
    // several lines at once. Whatever arrives past the last wanted line is returned too; nothing
    // is kept for the next call.
    std::string got;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::count(got.begin(), got.end(), '\n') < lines) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        // A negative timeout would make poll wait without end, so the remaining time is tested
        // first. Running out of time returns the partial text, and the caller's comparison then
        // fails and shows it.
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        char buf[256];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

bool Exists(const std::string& path)
{
    struct stat st;
    // lstat looks at the link itself. With stat, a link left behind whose pty is already gone
    // would count as absent.
    return ::lstat(path.c_str(), &st) == 0;
}

// ctlsim with stdin and stdout on pipes; stderr stays the test's own.
class Program {
public:
    bool Start(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv {std::string(ORV_BIN_DIR) + "/ctlsim"};
        argv.insert(argv.end(), args.begin(), args.end());
        orvtest::ChildIo io;
        io.pipeIn = io.pipeOut = true;
        io.keepErr = true;
        return m_child.Start(argv, io);
    }
    void CloseStdin() { m_child.CloseIn(); }
    void Type(const std::string& text)
    {
        // A fatal assertion here returns only from Type; the calling test goes on and fails at its
        // next read.
        ASSERT_EQ(::write(m_child.In(), text.data(), text.size()), (ssize_t)text.size());
    }
    int out() const { return m_child.Out(); }
    pid_t pid() const { return m_child.Pid(); }
    // Waits up to timeoutMs for the program to end; returns its wait status or -1.
    int Wait(int timeoutMs) { return m_child.WaitStatus(timeoutMs); }

private:
    orvtest::Child m_child;
};

int ConnectControl(const std::string& path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address was zeroed and the last byte of sun_path is never written, so the path stays
    // terminated.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    for (int i = 0; i < 100; ++i) {
        // Up to 100 tries, 20 ms apart, give the program about two seconds to listen. The caller
        // owns the returned descriptor and must close it.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
            return fd;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(fd);
    return -1;
}

enum class StopBy { Term, Int, QuitOnSocket, QuitOnStdin };

struct StopCase {
    const char* name;
    StopBy how;
};

TEST(CtlsimProgram, ServesCommandsAndLineAndStopsCleanly)
{
    const std::string prog = std::string(ORV_BIN_DIR) + "/ctlsim";
    if (::access(prog.c_str(), X_OK) != 0)
        GTEST_SKIP() << prog << " not built";

    const StopCase cases[] = {
        {"SIGTERM", StopBy::Term},
        {"SIGINT", StopBy::Int},
        {"quit on the control socket", StopBy::QuitOnSocket},
        {"quit on stdin", StopBy::QuitOnStdin},
    };
    // Each way of stopping gets a fresh directory and a fresh process, so a file found at the end
    // can only come from that round.
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        const orvtest::TempDir tmp("ctlsim-prog");
        ASSERT_FALSE(tmp.Path().empty());
        const std::string dir = tmp.Path();
        const std::string link = dir + "/ttyCTL", sock = dir + "/ctl.sock";

        Program p;
        ASSERT_TRUE(p.Start({"--link", link, "--control", sock, "--quiet"}));
        const std::string first = ReadLines(p.out(), 1, 5000);
        const std::string prefix = "ctlsim: linked " + link + " -> /dev/pts/";
        // rfind with position 0 matches only at the start of the text; the pts number after the
        // prefix differs from run to run.
        ASSERT_EQ(first.rfind(prefix, 0), 0u) << first;

        // Commands on stdin are answered on stdout, one line each.
        p.Type("set 78 40\nget 78\nbogus\n");
        const std::string replies = ReadLines(p.out(), 3, 3000);
        // "ok\n" and "40\n" are three characters each, so the error reply starts at offset 6. This
        // check must be fatal: substr(6, 4) throws on a text shorter than that.
        ASSERT_EQ(replies.substr(0, 6), "ok\n40\n") << replies;
        EXPECT_EQ(replies.substr(6, 4), "err ") << replies;

        // End of stdin does not stop it; the control socket still serves.
        if (c.how != StopBy::QuitOnStdin)
            p.CloseStdin();
        int ctl = ConnectControl(sock);
        ASSERT_GE(ctl, 0);
        // Addresses are hexadecimal in either letter case, and get replies in decimal: 0x41 comes
        // back as 65.
        const std::string cmds = "set 7d 0x41\nget 7D\n";
        ASSERT_EQ(::write(ctl, cmds.data(), cmds.size()), (ssize_t)cmds.size());
        EXPECT_EQ(ReadLines(ctl, 2, 3000), "ok\n65\n");

        // And the line answers with what the commands set.
        int line = ::open(link.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(line, 0);
        termios tio{};
        ::tcgetattr(line, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(line, TCSANOW, &tio);
        // The last byte is the low byte of the sum of the first eight: 0x92 + 0xA1 + 0x78 = 0x1AB,
        // hence 0xAB.
        const uint8_t req[9] = {0x92, 0xA1, 0x78, 0, 0, 0, 0, 0, 0xAB};
        ASSERT_EQ(::write(line, req, 9), 9);
        uint8_t got[9] = {};
        size_t n = 0;
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        // The answer may come in pieces, so reads append at got + n until nine bytes are there.
        // The 100 ms poll lets the deadline be checked again.
        while (n < 9 && Clock::now() < deadline) {
            pollfd pf{line, POLLIN, 0};
            if (::poll(&pf, 1, 100) > 0) {
                ssize_t r = ::read(line, got + n, 9 - n);
                if (r > 0)
                    n += static_cast<size_t>(r);
            }
        }
        ASSERT_EQ(n, 9u);
        // The 40 was set over stdin, so stdin, control socket and line share one state. All other
        // data bytes are zero, which makes the checksum in got[8] 40 as well.
        EXPECT_EQ(got[0], 40);
        EXPECT_EQ(got[8], 40);
        ::close(line);

        switch (c.how) {
        case StopBy::Term: ::kill(p.pid(), SIGTERM); break;
        case StopBy::Int: ::kill(p.pid(), SIGINT); break;
        case StopBy::QuitOnSocket:
            ASSERT_EQ(::write(ctl, "quit\n", 5), 5);
            EXPECT_EQ(ReadLines(ctl, 1, 3000), "ok\n");
            break;
        case StopBy::QuitOnStdin: p.Type("quit\n"); break;
        }
        const int status = p.Wait(5000);
        ::close(ctl);
        // -1 is no wait status, so it has to be ruled out before the macros below take it apart.
        ASSERT_NE(status, -1) << "did not stop";
        // A process that dies of the signal itself does not count as exited. For SIGTERM and
        // SIGINT the program must therefore catch the signal and return 0.
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_FALSE(Exists(link)) << "link left behind";
        EXPECT_FALSE(Exists(sock)) << "control socket left behind";
    }
}

TEST(CtlsimProgram, RefusesBadArguments)
{
    const std::string prog = std::string(ORV_BIN_DIR) + "/ctlsim";
    if (::access(prog.c_str(), X_OK) != 0)
        GTEST_SKIP() << prog << " not built";
    // In order: no arguments, an option but no link, --link without its value, an unknown option
    // after a good link, and a link in a directory that does not exist.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--paced"},
        {"--link"},
        {"--link", "/tmp/x", "--bogus"},
        {"--link", "/nonexistent-dir/ttyCTL"},
    };
    for (const auto& args : cases) {
        Program p;
        // Start succeeds even for bad arguments, because the refusal shows only in the exit status
        // of the process.
        ASSERT_TRUE(p.Start(args));
        p.CloseStdin();
        const int status = p.Wait(5000);
        ASSERT_NE(status, -1);
        // Only an ordinary exit with a nonzero code is a refusal; an end by a signal fails here
        // too.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << (args.empty() ? "(none)" : args.back());
    }
}

} // namespace
