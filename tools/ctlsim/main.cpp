// ctlsim: the controller simulator as a program. Serves the pty on the
// simulator's own thread; this thread takes commands from stdin and from an
// optional unix control socket, and waits for SIGINT/SIGTERM.
#include "ControlServer.h"
#include "Simulator.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/signalfd.h>
#include <unistd.h>

namespace {

void Usage()
{
    std::fprintf(stderr,
                 "usage: ctlsim --link PATH [--paced] [--drift] [--control SOCKPATH] [--quiet]\n");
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
        listenFd = ctlsim::OpenControlSocket(control, &error);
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

    const char* why = ctlsim::ServeControl(sim, sigFd, listenFd);

    sim.Stop(); // removes the link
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
