// ctlsim: the controller simulator as a program. Serves the pty on the
// simulator's own thread; this thread takes commands from stdin and from an
// optional unix control socket, and waits for SIGINT/SIGTERM.
#include "Simulator.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr size_t kMaxLine = 256;
constexpr size_t kMaxClients = 16;

void Usage()
{
    std::fprintf(stderr,
                 "usage: ctlsim --link PATH [--paced] [--drift] [--control SOCKPATH] [--quiet]\n");
}

// Collects lines from a byte stream; a line longer than kMaxLine is answered
// with an error once and skipped up to its line feed.
struct LineBuffer {
    std::string text;
    bool overlong = false;

    template <typename F> void Feed(const char* data, size_t n, F&& onLine)
    {
        for (size_t i = 0; i < n; ++i) {
            char c = data[i];
            if (c == '\n') {
                if (overlong)
                    onLine(std::string(), true);
                else
                    onLine(text, false);
                text.clear();
                overlong = false;
            } else if (!overlong) {
                if (text.size() >= kMaxLine) {
                    overlong = true;
                    text.clear();
                } else if (c != '\r') {
                    text.push_back(c);
                }
            }
        }
    }
};

struct Client {
    int fd;
    LineBuffer lines;
};

bool IsQuit(const std::string& line)
{
    size_t b = line.find_first_not_of(" \t");
    if (b == std::string::npos)
        return false;
    size_t e = line.find_last_not_of(" \t");
    return line.compare(b, e - b + 1, "quit") == 0;
}

bool SendAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

int OpenControl(const std::string& path, std::string* error)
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

} // namespace

int main(int argc, char** argv)
{
    ctlsim::Options options;
    std::string control;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--link" && i + 1 < argc)
            options.linkPath = argv[++i];
        else if (a == "--control" && i + 1 < argc)
            control = argv[++i];
        else if (a == "--paced")
            options.paced = true;
        else if (a == "--drift")
            options.drift = true;
        else if (a == "--quiet")
            quiet = true;
        else {
            Usage();
            return 2;
        }
    }
    if (options.linkPath.empty()) {
        Usage();
        return 2;
    }

    // Blocked before the serving thread starts, so only signalfd sees them.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // Started in the background of a shell, a read of the terminal fails instead of stopping us.
    std::signal(SIGTTIN, SIG_IGN);
    int sigFd = ::signalfd(-1, &mask, SFD_CLOEXEC);
    if (sigFd < 0) {
        std::fprintf(stderr, "ctlsim: signalfd: %s\n", std::strerror(errno));
        return 1;
    }

    int listenFd = -1;
    if (!control.empty()) {
        std::string error;
        listenFd = OpenControl(control, &error);
        if (listenFd < 0) {
            std::fprintf(stderr, "ctlsim: %s\n", error.c_str());
            return 1;
        }
    }

    ctlsim::Simulator sim;
    std::string error;
    if (!sim.Start(options, &error)) {
        std::fprintf(stderr, "ctlsim: %s\n", error.c_str());
        if (listenFd >= 0) {
            ::close(listenFd);
            ::unlink(control.c_str());
        }
        return 1;
    }
    char target[256] = "?";
    ssize_t tn = ::readlink(options.linkPath.c_str(), target, sizeof target - 1);
    if (tn > 0)
        target[tn] = 0;
    std::printf("ctlsim: linked %s -> %s\n", options.linkPath.c_str(), target);
    std::fflush(stdout);

    std::vector<Client> clients;
    LineBuffer stdinLines;
    bool stdinOpen = true;
    bool quit = false;
    const char* why = "quit";

    while (!quit) {
        std::vector<pollfd> fds;
        fds.push_back({sigFd, POLLIN, 0});
        fds.push_back({stdinOpen ? 0 : -1, POLLIN, 0});
        fds.push_back({listenFd, POLLIN, 0});
        for (const Client& c : clients)
            fds.push_back({c.fd, POLLIN, 0});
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
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[512];
            ssize_t n = ::read(0, buf, sizeof buf);
            if (n <= 0) {
                // End of stdin does not stop the simulator; a signal or quit does.
                stdinOpen = false;
            } else {
                stdinLines.Feed(buf, static_cast<size_t>(n), [&](const std::string& line, bool overlong) {
                    if (quit)
                        return;
                    std::string reply = overlong ? "err line too long" : sim.Command(line);
                    std::printf("%s\n", reply.c_str());
                    std::fflush(stdout);
                    if (!overlong && IsQuit(line) && reply == "ok")
                        quit = true;
                });
            }
        }
        // Only the clients polled this round have a slot in fds.
        const size_t polled = clients.size();
        if (listenFd >= 0 && (fds[2].revents & POLLIN)) {
            int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                if (clients.size() >= kMaxClients) {
                    SendAll(fd, "err too many connections\n");
                    ::close(fd);
                } else {
                    clients.push_back({fd, {}});
                }
            }
        }
        for (size_t i = 0; i < polled && !quit; ++i) {
            const short ev = fds[3 + i].revents;
            if (!(ev & (POLLIN | POLLHUP | POLLERR)))
                continue;
            Client& c = clients[i];
            char buf[512];
            ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
            bool keep = n > 0;
            if (keep) {
                c.lines.Feed(buf, static_cast<size_t>(n), [&](const std::string& line, bool overlong) {
                    if (quit || !keep)
                        return;
                    std::string reply = overlong ? "err line too long" : sim.Command(line);
                    keep = SendAll(c.fd, reply + "\n");
                    if (!overlong && IsQuit(line) && reply == "ok")
                        quit = true;
                });
            }
            if (!keep) {
                ::close(c.fd);
                c.fd = -1;
            }
        }
        // Drop closed clients; their poll slots are rebuilt next round.
        std::vector<Client> alive;
        for (Client& c : clients)
            if (c.fd >= 0)
                alive.push_back(std::move(c));
        clients.swap(alive);
    }

    sim.Stop(); // removes the link
    for (Client& c : clients)
        ::close(c.fd);
    if (listenFd >= 0) {
        ::close(listenFd);
        ::unlink(control.c_str());
    }
    ::close(sigFd);
    if (!quiet) {
        ctlsim::Stats s = sim.GetStats();
        std::fprintf(stderr, "ctlsim: stopped (%s): requests=%llu probes=%llu writes=%llu bad=%llu overlaps=%llu\n",
                     why, static_cast<unsigned long long>(s.requests), static_cast<unsigned long long>(s.probes),
                     static_cast<unsigned long long>(s.writes), static_cast<unsigned long long>(s.badRequests),
                     static_cast<unsigned long long>(s.overlaps));
    }
    return 0;
}
