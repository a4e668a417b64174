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

struct Args {
    ctlsim::Options options;
    std::string control; // the control socket's path, empty for none
    bool quiet = false;
};

bool ParseArgs(int argc, char** argv, Args* args)
{
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--link" && i + 1 < argc)
            args->options.linkPath = argv[++i];
        else if (a == "--control" && i + 1 < argc)
            args->control = argv[++i];
        else if (a == "--paced")
            args->options.paced = true;
        else if (a == "--drift")
            args->options.drift = true;
        else if (a == "--quiet")
            args->quiet = true;
        else
            return false;
    }
    return !args->options.linkPath.empty();
}

// SIGINT and SIGTERM as a descriptor, -1 when it cannot be had. Called
// before the serving thread starts, so only the descriptor sees them.
int StopSignals()
{
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // Started in the background of a shell, a read of the terminal fails instead of stopping us.
    std::signal(SIGTTIN, SIG_IGN);
    return ::signalfd(-1, &mask, SFD_CLOEXEC);
}

void CloseControl(int listenFd, const std::string& control)
{
    if (listenFd >= 0) {
        ::close(listenFd);
        ::unlink(control.c_str());
    }
}

void PrintStats(const char* why, const ctlsim::Stats& s)
{
    std::fprintf(stderr, "ctlsim: stopped (%s): requests=%llu probes=%llu writes=%llu bad=%llu overlaps=%llu\n", why,
                 static_cast<unsigned long long>(s.requests), static_cast<unsigned long long>(s.probes),
                 static_cast<unsigned long long>(s.writes), static_cast<unsigned long long>(s.badRequests),
                 static_cast<unsigned long long>(s.overlaps));
}

} // namespace

int main(int argc, char** argv)
{
    Args args;
    if (!ParseArgs(argc, argv, &args)) {
        Usage();
        return 2;
    }
    const int sigFd = StopSignals();
    if (sigFd < 0) {
        std::fprintf(stderr, "ctlsim: signalfd: %s\n", std::strerror(errno));
        return 1;
    }

    int listenFd = -1;
    if (!args.control.empty()) {
        std::string error;
        listenFd = ctlsim::OpenControlSocket(args.control, &error);
        if (listenFd < 0) {
            std::fprintf(stderr, "ctlsim: %s\n", error.c_str());
            return 1;
        }
    }

    ctlsim::Simulator sim;
    std::string error;
    if (!sim.Start(args.options, &error)) {
        std::fprintf(stderr, "ctlsim: %s\n", error.c_str());
        CloseControl(listenFd, args.control);
        return 1;
    }
    char target[256] = "?";
    ssize_t tn = ::readlink(args.options.linkPath.c_str(), target, sizeof target - 1);
    if (tn > 0)
        target[tn] = 0;
    std::printf("ctlsim: linked %s -> %s\n", args.options.linkPath.c_str(), target);
    std::fflush(stdout);

    const char* why = ctlsim::ServeControl(sim, sigFd, listenFd);

    sim.Stop(); // removes the link
    CloseControl(listenFd, args.control);
    ::close(sigFd);
    if (!args.quiet)
        PrintStats(why, sim.GetStats());
    return 0;
}
