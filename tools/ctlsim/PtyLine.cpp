// The simulator's pseudo-terminal, its link path and its serving thread.
#include "PtyLine.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

namespace ctlsim {

namespace {

constexpr long kDriftPeriodSeconds = 3;

void CloseFd(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

std::string ErrnoText(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

void PtyLine::CloseAll()
{
    CloseFd(m_master);
    CloseFd(m_slave);
    CloseFd(m_wake);
    CloseFd(m_timer);
    CloseFd(m_driftTimer);
}

bool PtyLine::Open(const std::string& linkPath, std::string* error)
{
    auto fail = [&](const std::string& text) {
        if (error)
            *error = text;
        CloseAll();
        return false;
    };
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0)
        return fail(ErrnoText("posix_openpt"));
    if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
        return fail(ErrnoText("grantpt/unlockpt"));
    char name[128];
    if (::ptsname_r(m_master, name, sizeof name) != 0)
        return fail(ErrnoText("ptsname"));
    m_slaveName = name;
    // Holding the slave open keeps the master readable when the service closes its side.
    m_slave = ::open(name, O_RDWR | O_NOCTTY);
    if (m_slave < 0)
        return fail(ErrnoText("open slave"));
    termios tio{};
    if (::tcgetattr(m_slave, &tio) != 0)
        return fail(ErrnoText("tcgetattr"));
    // Raw at once: nothing the service writes may be echoed back before it sets the line up.
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B4800);
    ::cfsetospeed(&tio, B4800);
    if (::tcsetattr(m_slave, TCSANOW, &tio) != 0)
        return fail(ErrnoText("tcsetattr"));
    int flags = ::fcntl(m_master, F_GETFL);
    if (flags < 0 || ::fcntl(m_master, F_SETFL, flags | O_NONBLOCK) != 0)
        return fail(ErrnoText("fcntl"));

    m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    m_driftTimer = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_wake < 0 || m_timer < 0 || m_driftTimer < 0)
        return fail(ErrnoText("eventfd/timerfd"));
    itimerspec period{};
    period.it_value.tv_sec = period.it_interval.tv_sec = kDriftPeriodSeconds;
    ::timerfd_settime(m_driftTimer, 0, &period, nullptr);

    // Replace whatever sits at the link path in one step.
    const std::string tmp = linkPath + ".ctlsim-tmp." + std::to_string(::getpid());
    ::unlink(tmp.c_str());
    if (::symlink(name, tmp.c_str()) != 0)
        return fail(ErrnoText("symlink"));
    if (::rename(tmp.c_str(), linkPath.c_str()) != 0) {
        std::string text = ErrnoText("rename link");
        ::unlink(tmp.c_str());
        return fail(text);
    }
    m_link = linkPath;
    return true;
}

bool PtyLine::Start(const Options& options, std::string* error)
{
    if (m_running) {
        if (error)
            *error = "already running";
        return false;
    }
    if (options.linkPath.empty()) {
        if (error)
            *error = "no link path";
        return false;
    }
    if (!Open(options.linkPath, error))
        return false;
    m_model.SetPaced(options.paced);
    m_model.SetDrift(options.drift);
    m_stop = false;
    m_timing.Clear();
    m_thread = std::thread([this] { Serve(); });
    m_running = true;
    return true;
}

void PtyLine::Stop()
{
    if (!m_running)
        return;
    m_stop = true;
    uint64_t one = 1;
    if (::write(m_wake, &one, sizeof one) < 0) {
        // The eventfd cannot be full with a single writer; the flag is set anyway.
    }
    m_thread.join();
    m_running = false;
    char target[256];
    ssize_t n = ::readlink(m_link.c_str(), target, sizeof target - 1);
    if (n > 0) {
        target[n] = 0;
        if (m_slaveName == target)
            ::unlink(m_link.c_str());
    }
    m_link.clear();
    CloseAll();
    m_timing.Clear();
}

void PtyLine::ArmTimer()
{
    itimerspec spec{};
    Clock::time_point due;
    if (m_timing.NextDue(&due)) {
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(due.time_since_epoch()).count();
        if (ns <= 0)
            ns = 1;
        spec.it_value.tv_sec = ns / 1'000'000'000;
        spec.it_value.tv_nsec = ns % 1'000'000'000;
    }
    // steady_clock is CLOCK_MONOTONIC, so its time points are the timer's absolute times.
    ::timerfd_settime(m_timer, TFD_TIMER_ABSTIME, &spec, nullptr);
}

// Writes every byte that is due; bytes the line cannot take now are dropped.
void PtyLine::Flush()
{
    uint8_t buf[LineTiming::kMaxQueued];
    const size_t n = m_timing.TakeDue(Clock::now(), buf);
    size_t done = 0;
    while (done < n) {
        ssize_t w = ::write(m_master, buf + done, n - done);
        if (w > 0) {
            done += static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        break;
    }
}

void PtyLine::Serve()
{
    while (!m_stop) {
        ArmTimer();
        pollfd fds[4] = {
            {m_master, POLLIN, 0},
            {m_wake, POLLIN, 0},
            {m_timer, POLLIN, 0},
            {m_driftTimer, POLLIN, 0},
        };
        if (::poll(fds, 4, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        uint64_t ticks;
        if (fds[1].revents & POLLIN)
            continue; // stop asked; checked at the top
        if ((fds[3].revents & POLLIN) && ::read(m_driftTimer, &ticks, sizeof ticks) > 0)
            m_model.Drift();
        if ((fds[2].revents & POLLIN) && ::read(m_timer, &ticks, sizeof ticks) < 0) {
            // Disarmed meanwhile; nothing to do.
        }
        if (fds[0].revents & POLLIN) {
            uint8_t buf[512];
            ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n > 0)
                m_timing.OnBytes(buf, static_cast<size_t>(n), Clock::now());
        } else if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            // We hold a slave open, so this should not happen; do not spin on it.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        Flush();
    }
}

} // namespace ctlsim
