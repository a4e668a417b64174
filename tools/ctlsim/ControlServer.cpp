// The control server: line buffers, socket clients, one poll loop.
#include "ControlServer.h"

#include "platform/WriteFully.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace ctlsim {

namespace {


constexpr size_t kMaxLine = 256;
constexpr size_t kMaxClients = 16;

// Collects lines from a byte stream; a line longer than kMaxLine is answered
// with an error once and skipped up to its line feed.
class LineBuffer {
public:
    template <typename F> void Feed(const char* data, size_t n, F&& onLine)
    {
        for (size_t i = 0; i < n; ++i) {
            char c = data[i];
            if (c == '\n') {
                if (m_overlong)
                    onLine(std::string(), true);
                else
                    onLine(m_text, false);
                m_text.clear();
                m_overlong = false;
            } else if (!m_overlong) {
                if (m_text.size() >= kMaxLine) {
                    m_overlong = true;
                    m_text.clear();
                } else if (c != '\r') {
                    m_text.push_back(c);
                }
            }
        }
    }

private:
    std::string m_text;
    bool m_overlong = false; // the current line went past kMaxLine; its rest is skipped
};

// One socket client: its connection, closed with it, and its partial line.
class Client {
public:
    explicit Client(int fd) : m_fd(fd) {}
    ~Client() { Close(); }
    Client(Client&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)), m_lines(std::move(other.m_lines)) {}
    Client& operator=(Client&&) = delete;

    int Fd() const { return m_fd; }
    bool Open() const { return m_fd >= 0; }
    void Close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    LineBuffer& Lines() { return m_lines; }

private:
    int m_fd;
    LineBuffer m_lines;
};

bool IsQuit(const std::string& line)
{
    size_t b = line.find_first_not_of(" \t");
    if (b == std::string::npos)
        return false;
    size_t e = line.find_last_not_of(" \t");
    return line.compare(b, e - b + 1, "quit") == 0;
}

} // namespace

int OpenControlSocket(const std::string& path, std::string* error)
{
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) {
        *error = "control path too long";
        return -1;
    }
    // Only a stale socket is removed; any other file at the path is left alone.
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            *error = "control path exists and is not a socket";
            return -1;
        }
        ::unlink(path.c_str());
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
        *error = std::string("bind/listen: ") + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}


namespace {

// The loop's state: the open stdin, the socket clients, and whether a quit was taken.
class ControlLoop {
public:
    ControlLoop(Simulator& sim, int listenFd) : m_sim(sim), m_listenFd(listenFd) {}

    const char* Run(int sigFd)
    {
        const char* why = "quit";
        while (!m_quit) {
            std::vector<pollfd> fds;
            fds.push_back({sigFd, POLLIN, 0});
            fds.push_back({m_stdinOpen ? 0 : -1, POLLIN, 0});
            fds.push_back({m_listenFd, POLLIN, 0});
            for (const Client& c : m_clients)
                fds.push_back({c.Fd(), POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR)
                    continue;
                std::fprintf(stderr, "ctlsim: poll: %s\n", std::strerror(errno));
                break;
            }
            if (fds[0].revents & POLLIN) {
                signalfd_siginfo info;
                if (::read(sigFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
                    why = info.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM";
                break;
            }
            if (fds[1].revents & (POLLIN | POLLHUP | POLLERR))
                ReadStdin();
            // Only the clients polled this round have a slot in fds.
            const size_t polled = m_clients.size();
            if (m_listenFd >= 0 && (fds[2].revents & POLLIN))
                Accept();
            for (size_t i = 0; i < polled && !m_quit; ++i)
                if (fds[3 + i].revents & (POLLIN | POLLHUP | POLLERR))
                    ReadClient(m_clients[i]);
            DropClosed();
        }
        return why;
    }

private:
    // The reply to one line; a well-formed "quit" ends the loop after its reply.
    std::string Reply(const std::string& line, bool overlong)
    {
        std::string reply = overlong ? "err line too long" : m_sim.Command(line);
        if (!overlong && IsQuit(line) && reply == "ok")
            m_quit = true;
        return reply;
    }

    void ReadStdin()
    {
        char buf[512];
        ssize_t n = ::read(0, buf, sizeof buf);
        if (n <= 0) {
            // End of stdin does not stop the simulator; a signal or quit does.
            m_stdinOpen = false;
            return;
        }
        m_stdinLines.Feed(buf, static_cast<size_t>(n), [&](const std::string& line, bool overlong) {
            if (m_quit)
                return;
            std::printf("%s\n", Reply(line, overlong).c_str());
            std::fflush(stdout);
        });
    }

    void Accept()
    {
        int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        if (m_clients.size() >= kMaxClients) {
            platform::WriteFully(fd, "err too many connections\n");
            ::close(fd);
            return;
        }
        m_clients.emplace_back(fd);
    }

    void ReadClient(Client& c)
    {
        char buf[512];
        ssize_t n = ::recv(c.Fd(), buf, sizeof buf, 0);
        bool keep = n > 0;
        if (keep) {
            c.Lines().Feed(buf, static_cast<size_t>(n), [&](const std::string& line, bool overlong) {
                if (m_quit || !keep)
                    return;
                keep = platform::WriteFully(c.Fd(), Reply(line, overlong) + "\n");
            });
        }
        if (!keep)
            c.Close();
    }

    // Closed clients go; their poll slots are rebuilt next round.
    void DropClosed()
    {
        std::vector<Client> alive;
        for (Client& c : m_clients)
            if (c.Open())
                alive.push_back(std::move(c));
        m_clients.swap(alive);
    }

    Simulator& m_sim;
    int m_listenFd;
    std::vector<Client> m_clients;
    LineBuffer m_stdinLines;
    bool m_stdinOpen = true;
    bool m_quit = false;
};

} // namespace

const char* ServeControl(Simulator& sim, int sigFd, int listenFd)
{
    ControlLoop loop(sim, listenFd);
    return loop.Run(sigFd);
}

} // namespace ctlsim
