#include "Simulator.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

namespace ctlsim {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

constexpr size_t kFrame = 9;
// What the stray-byte fault appends after an answer.
constexpr uint8_t kStrayByte = 0x5A;
// 4800 baud, 8N1: ten bit times per byte, so a 9-byte frame takes 18.75 ms on the line.
constexpr nanoseconds kFrameTime{18'750'000};
constexpr nanoseconds kByteTime{18'750'000 / 9};
// A request left incomplete this long is dropped, so one lost byte cannot shift
// every later frame out of step.
constexpr nanoseconds kFrameGap{1'000'000'000};
constexpr nanoseconds kDriftPeriod{3'000'000'000};
// Answers the line cannot take at once are dropped as a real controller's
// bits would be; this bounds what waits for its time slot.
constexpr size_t kMaxQueued = 4096;

constexpr int kUsers = 16;

uint8_t Checksum(const uint8_t* frame)
{
    unsigned sum = 0;
    for (size_t i = 0; i < 8; ++i)
        sum += frame[i];
    return static_cast<uint8_t>(sum);
}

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

std::vector<std::string> Words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string w;
    while (in >> w)
        words.push_back(w);
    return words;
}

bool ParseHexDigits(const std::string& s, unsigned long max, unsigned long* out)
{
    if (s.empty() || s.size() > 8)
        return false;
    unsigned long v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        v = v * 16 + static_cast<unsigned long>(d);
    }
    if (v > max)
        return false;
    *out = v;
    return true;
}

bool ParseDecimal(const std::string& s, long min, long max, long* out)
{
    size_t i = 0;
    bool negative = false;
    if (!s.empty() && s[0] == '-') {
        negative = true;
        i = 1;
    }
    if (i == s.size() || s.size() - i > 9)
        return false;
    long v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        v = v * 10 + (s[i] - '0');
    }
    if (negative)
        v = -v;
    if (v < min || v > max)
        return false;
    *out = v;
    return true;
}

bool HasHexPrefix(const std::string& s)
{
    return s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
}

// Register address: hex, with or without 0x.
bool ParseAddress(const std::string& s, uint8_t* out)
{
    unsigned long v;
    if (!ParseHexDigits(HasHexPrefix(s) ? s.substr(2) : s, 0xFF, &v))
        return false;
    *out = static_cast<uint8_t>(v);
    return true;
}

// Byte value: decimal (negative allowed, stored as its two's complement) or 0xHEX.
bool ParseByteValue(const std::string& s, uint8_t* out)
{
    if (HasHexPrefix(s)) {
        unsigned long v;
        if (!ParseHexDigits(s.substr(2), 0xFF, &v))
            return false;
        *out = static_cast<uint8_t>(v);
        return true;
    }
    long v;
    if (!ParseDecimal(s, -128, 255, &v))
        return false;
    *out = static_cast<uint8_t>(v & 0xFF);
    return true;
}

bool AllDigits(const std::string& s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Packs decimal digits two to a byte, high nibble first; a nibble F ends a
// number shorter than the area and the rest is zero.
void PackBcd(const std::string& digits, uint8_t* out, size_t bytes)
{
    std::vector<uint8_t> nibbles;
    for (char c : digits)
        nibbles.push_back(static_cast<uint8_t>(c - '0'));
    if (nibbles.size() < bytes * 2)
        nibbles.push_back(0xF);
    nibbles.resize(bytes * 2, 0);
    for (size_t i = 0; i < bytes; ++i)
        out[i] = static_cast<uint8_t>((nibbles[2 * i] << 4) | nibbles[2 * i + 1]);
}

struct Queued {
    uint8_t byte;
    Clock::time_point due;
};

} // namespace

struct Simulator::Impl {
    // Model state, shared between the serving thread and callers; guarded by mu.
    mutable std::mutex mu;
    std::array<uint8_t, 256> regs{};
    std::array<uint8_t, 256> users{};
    uint8_t status = 0;
    Fault fault = Fault::None;
    int faultCount = 0;
    bool paced = false;
    bool drift = false;
    Stats stats;
    std::mt19937 rng{std::random_device{}()};

    // Line and thread; set up by Start, torn down by Stop.
    int master = -1;
    int slave = -1;
    int wake = -1;
    int timer = -1;
    int driftTimer = -1;
    std::string link;
    std::string slaveName;
    std::thread thread;
    std::atomic<bool> running{false};
    bool stopFlag = false; // guarded by mu

    // Serving thread only.
    uint8_t rx[kFrame] = {};
    size_t rxLen = 0;
    Clock::time_point rxFirst;
    Clock::time_point rxLast;
    std::deque<Queued> out;

    Impl() { Reset(); }

    void Reset()
    {
        regs.fill(0);
        users.fill(0xFF);
        regs[0x78] = 55;  // humidity %
        regs[0x68] = 24;  // main temperature
        regs[0x3C] = 18;  // refrigerant, whole degrees
        regs[0x6B] = 4;   // refrigerant, sixteenths
        regs[0x7A] = 22;  // auxiliary, whole degrees
        regs[0x7B] = 8;   // auxiliary, sixteenths
        regs[0x3F] = 3;   // watchdog count
        regs[0x4B] = 0;   // call status
        regs[0x6D] = 25;  // room set temperature
        regs[0x6E] = 0x25;
        regs[0x7D] = 60;  // humidity limit
        regs[0x7E] = 0x60;
        regs[0x3B] = 30;  // outdoor unit
        regs[0x26] = 0x10; // mains present
        regs[0x25] = 0x00; // door closed
        regs[0x22] = 0x00; // no alarm
        // User 0, the administrator: password 123456, telephone 13800138000.
        static const uint8_t admin[10] = {0x12, 0x34, 0x56, 0x13, 0x80, 0x01, 0x38, 0x00, 0x0F, 0x00};
        std::memcpy(users.data(), admin, sizeof admin);
        status = 0;
    }

    // Decides the fault for one answer and consumes it. Caller holds mu.
    Fault TakeFault(bool isProbe, bool isWrite)
    {
        if (fault == Fault::None || faultCount <= 0)
            return Fault::None;
        bool matches;
        switch (fault) {
        case Fault::BadProbe: matches = isProbe; break;
        case Fault::NoAck: matches = isWrite; break;
        default: matches = !isProbe; break;
        }
        if (!matches)
            return Fault::None;
        Fault f = fault;
        if (--faultCount <= 0) {
            fault = Fault::None;
            faultCount = 0;
        }
        return f;
    }

    // Answers one well-formed request into ans (room for kFrame + 1 bytes);
    // returns the number of answer bytes to send.
    size_t Answer(const uint8_t* req, uint8_t* ans)
    {
        std::memset(ans, 0, kFrame);
        const uint8_t kind = req[0], code = req[1], addr = req[2];
        const bool isProbe = kind == 0x91 && code == 0x19;
        const bool regWrite = kind == 0x92 && code >= 0x51 && code <= 0x54;
        const bool userWrite = kind == 0x8F && code >= 0x01 && code <= 0x04;
        const bool isWrite = regWrite || userWrite;

        std::lock_guard<std::mutex> lock(mu);
        ++stats.requests;
        if (isProbe)
            ++stats.probes;
        if (isWrite)
            ++stats.writes;
        const Fault f = TakeFault(isProbe, isWrite);
        if (f == Fault::Silent)
            return 0;

        if (isProbe) {
            ans[0] = 0x19;
            ans[1] = 0x91;
        } else if (kind == 0x92 && code >= 0xA1 && code <= 0xA8) {
            for (int i = 0; i < code - 0xA0; ++i)
                ans[i] = regs[static_cast<uint8_t>(addr + i)];
        } else if (kind == 0x8F && code >= 0x81 && code <= 0x88) {
            for (int i = 0; i < code - 0x80; ++i)
                ans[i] = users[static_cast<uint8_t>(addr + i)];
        } else if (isWrite) {
            if (f == Fault::NoAck) {
                // A refused write changes nothing.
                ans[0] = 0x55;
            } else {
                const int n = regWrite ? code - 0x50 : code;
                auto& area = regWrite ? regs : users;
                for (int i = 0; i < n; ++i)
                    area[static_cast<uint8_t>(addr + i)] = req[4 + i];
                ans[0] = 0xAA;
            }
        } else if (kind == 0x9A) {
            ans[2] = status;
        }
        // Anything else is answered all zero: the controller ignores it.

        ans[8] = Checksum(ans);
        if (f == Fault::BadChecksum || f == Fault::BadProbe)
            ans[8] = static_cast<uint8_t>(ans[8] + 1);
        if (f == Fault::StrayByte) {
            ans[kFrame] = kStrayByte;
            return kFrame + 1;
        }
        return f == Fault::ShortAnswer ? 5 : kFrame;
    }

    void Schedule(const uint8_t* ans, size_t n, Clock::time_point requestBegan, bool pacedNow)
    {
        if (n == 0 || out.size() + n > kMaxQueued)
            return;
        if (!pacedNow) {
            for (size_t i = 0; i < n; ++i)
                out.push_back({ans[i], Clock::time_point{}});
            return;
        }
        // The request's own line time first, and never before the previous answer has gone out.
        Clock::time_point start = requestBegan + kFrameTime;
        if (!out.empty() && out.back().due > start)
            start = out.back().due;
        for (size_t i = 0; i < n; ++i)
            out.push_back({ans[i], start + kByteTime * static_cast<long>(i + 1)});
    }

    void OnBytes(const uint8_t* data, size_t len, Clock::time_point now)
    {
        if (rxLen > 0 && now - rxLast > kFrameGap)
            rxLen = 0;
        bool pacedNow;
        {
            std::lock_guard<std::mutex> lock(mu);
            pacedNow = paced;
        }
        for (size_t i = 0; i < len; ++i) {
            if (rxLen == 0) {
                rxFirst = now;
                if (!out.empty()) {
                    std::lock_guard<std::mutex> lock(mu);
                    ++stats.overlaps;
                }
            }
            rx[rxLen++] = data[i];
            if (rxLen < kFrame)
                continue;
            rxLen = 0;
            if (Checksum(rx) != rx[8]) {
                std::lock_guard<std::mutex> lock(mu);
                ++stats.badRequests;
                continue;
            }
            uint8_t ans[kFrame + 1];
            const size_t n = Answer(rx, ans);
            Schedule(ans, n, rxFirst, pacedNow);
        }
        rxLast = now;
    }

    // Writes every byte that is due; bytes the line cannot take now are dropped.
    void Flush(Clock::time_point now)
    {
        uint8_t buf[kMaxQueued];
        size_t n = 0;
        while (!out.empty() && out.front().due <= now) {
            buf[n++] = out.front().byte;
            out.pop_front();
        }
        size_t done = 0;
        while (done < n) {
            ssize_t w = ::write(master, buf + done, n - done);
            if (w > 0) {
                done += static_cast<size_t>(w);
                continue;
            }
            if (w < 0 && errno == EINTR)
                continue;
            break;
        }
    }

    void ArmTimer()
    {
        itimerspec spec{};
        if (!out.empty()) {
            auto ns = std::chrono::duration_cast<nanoseconds>(out.front().due.time_since_epoch()).count();
            if (ns <= 0)
                ns = 1;
            spec.it_value.tv_sec = ns / 1'000'000'000;
            spec.it_value.tv_nsec = ns % 1'000'000'000;
        }
        // steady_clock is CLOCK_MONOTONIC, so its time points are the timer's absolute times.
        ::timerfd_settime(timer, TFD_TIMER_ABSTIME, &spec, nullptr);
    }

    void Drift()
    {
        std::lock_guard<std::mutex> lock(mu);
        if (!drift)
            return;
        struct Bound {
            uint8_t addr;
            int lo, hi;
        };
        static const Bound bounds[] = {
            {0x78, 30, 80}, // humidity
            {0x68, 15, 35}, // main temperature
            {0x3C, 5, 30},  // refrigerant
            {0x7A, 15, 35}, // auxiliary
            {0x3B, 10, 40}, // outdoor unit
        };
        std::uniform_int_distribution<int> step(-1, 1);
        for (const Bound& b : bounds) {
            int v = static_cast<int8_t>(regs[b.addr]) + step(rng);
            if (v < b.lo)
                v = b.lo;
            if (v > b.hi)
                v = b.hi;
            regs[b.addr] = static_cast<uint8_t>(v);
        }
    }

    void Serve()
    {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mu);
                if (stopFlag)
                    return;
            }
            ArmTimer();
            pollfd fds[4] = {
                {master, POLLIN, 0},
                {wake, POLLIN, 0},
                {timer, POLLIN, 0},
                {driftTimer, POLLIN, 0},
            };
            int r = ::poll(fds, 4, -1);
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            uint64_t ticks;
            if (fds[1].revents & POLLIN)
                continue; // stop asked; checked at the top
            if (fds[3].revents & POLLIN) {
                if (::read(driftTimer, &ticks, sizeof ticks) > 0)
                    Drift();
            }
            if (fds[2].revents & POLLIN) {
                if (::read(timer, &ticks, sizeof ticks) < 0) {
                    // Disarmed meanwhile; nothing to do.
                }
            }
            if (fds[0].revents & POLLIN) {
                uint8_t buf[512];
                ssize_t n = ::read(master, buf, sizeof buf);
                const auto now = Clock::now();
                if (n > 0)
                    OnBytes(buf, static_cast<size_t>(n), now);
            } else if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                // We hold a slave open, so this should not happen; do not spin on it.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            Flush(Clock::now());
        }
    }

    bool Start(const Options& options, std::string* error)
    {
        if (running) {
            if (error)
                *error = "already running";
            return false;
        }
        auto fail = [&](const std::string& text) {
            if (error)
                *error = text;
            CloseFd(master);
            CloseFd(slave);
            CloseFd(wake);
            CloseFd(timer);
            CloseFd(driftTimer);
            return false;
        };
        if (options.linkPath.empty())
            return fail("no link path");

        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0)
            return fail(ErrnoText("posix_openpt"));
        if (::grantpt(master) != 0 || ::unlockpt(master) != 0)
            return fail(ErrnoText("grantpt/unlockpt"));
        char name[128];
        if (::ptsname_r(master, name, sizeof name) != 0)
            return fail(ErrnoText("ptsname"));
        slaveName = name;
        // Holding the slave open keeps the master readable when the service closes its side.
        slave = ::open(name, O_RDWR | O_NOCTTY);
        if (slave < 0)
            return fail(ErrnoText("open slave"));
        termios tio{};
        if (::tcgetattr(slave, &tio) != 0)
            return fail(ErrnoText("tcgetattr"));
        // Raw at once: nothing the service writes may be echoed back before it sets the line up.
        ::cfmakeraw(&tio);
        ::cfsetispeed(&tio, B4800);
        ::cfsetospeed(&tio, B4800);
        if (::tcsetattr(slave, TCSANOW, &tio) != 0)
            return fail(ErrnoText("tcsetattr"));
        int flags = ::fcntl(master, F_GETFL);
        if (flags < 0 || ::fcntl(master, F_SETFL, flags | O_NONBLOCK) != 0)
            return fail(ErrnoText("fcntl"));

        wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        driftTimer = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        if (wake < 0 || timer < 0 || driftTimer < 0)
            return fail(ErrnoText("eventfd/timerfd"));
        itimerspec period{};
        period.it_value.tv_sec = period.it_interval.tv_sec = kDriftPeriod.count() / 1'000'000'000;
        ::timerfd_settime(driftTimer, 0, &period, nullptr);

        // Replace whatever sits at the link path in one step.
        const std::string tmp = options.linkPath + ".ctlsim-tmp." + std::to_string(::getpid());
        ::unlink(tmp.c_str());
        if (::symlink(name, tmp.c_str()) != 0)
            return fail(ErrnoText("symlink"));
        if (::rename(tmp.c_str(), options.linkPath.c_str()) != 0) {
            std::string text = ErrnoText("rename link");
            ::unlink(tmp.c_str());
            return fail(text);
        }
        link = options.linkPath;

        {
            std::lock_guard<std::mutex> lock(mu);
            paced = options.paced;
            drift = options.drift;
            stopFlag = false;
        }
        rxLen = 0;
        out.clear();
        thread = std::thread([this] { Serve(); });
        running = true;
        return true;
    }

    void Stop()
    {
        if (!running)
            return;
        {
            std::lock_guard<std::mutex> lock(mu);
            stopFlag = true;
        }
        uint64_t one = 1;
        if (::write(wake, &one, sizeof one) < 0) {
            // The eventfd cannot be full with a single writer; the flag is set anyway.
        }
        thread.join();
        running = false;
        // Remove the link only while it still names our slave.
        char target[256];
        ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0) {
            target[n] = 0;
            if (slaveName == target)
                ::unlink(link.c_str());
        }
        link.clear();
        CloseFd(master);
        CloseFd(slave);
        CloseFd(wake);
        CloseFd(timer);
        CloseFd(driftTimer);
        out.clear();
        rxLen = 0;
    }

    std::string UserCommand(const std::vector<std::string>& w)
    {
        long user;
        if (w.size() < 3 || !ParseDecimal(w[1], 0, kUsers - 1, &user))
            return "err usage: user N tel DIGITS|pass DIGITS|clear|show";
        uint8_t* rec = users.data() + 16 * user;
        const std::string& what = w[2];
        if (what == "show" && w.size() == 3) {
            std::string text;
            char hex[4];
            for (int i = 0; i < 16; ++i) {
                std::snprintf(hex, sizeof hex, i ? " %02X" : "%02X", rec[i]);
                text += hex;
            }
            return text;
        }
        if (what == "clear" && w.size() == 3) {
            std::memset(rec, 0xFF, 16);
            return "ok";
        }
        if (what == "tel" && w.size() == 4) {
            if (!AllDigits(w[3]) || w[3].size() > 14)
                return "err telephone: 1 to 14 digits";
            PackBcd(w[3], rec + 3, 7);
            return "ok";
        }
        if (what == "pass" && w.size() == 4) {
            if (!AllDigits(w[3]) || w[3].size() != 6)
                return "err password: 6 digits";
            PackBcd(w[3], rec, 3);
            return "ok";
        }
        return "err usage: user N tel DIGITS|pass DIGITS|clear|show";
    }

    std::string FaultCommand(const std::vector<std::string>& w)
    {
        static const struct {
            const char* name;
            Fault fault;
        } names[] = {
            {"checksum", Fault::BadChecksum}, {"short", Fault::ShortAnswer}, {"silent", Fault::Silent},
            {"probe", Fault::BadProbe},       {"noack", Fault::NoAck},      {"stray", Fault::StrayByte},
        };
        if (w.size() == 2 && w[1] == "off") {
            fault = Fault::None;
            faultCount = 0;
            return "ok";
        }
        if (w.size() < 2 || w.size() > 3)
            return "err usage: fault checksum|short|silent|probe|noack|stray [COUNT] | fault off";
        long count = 1;
        if (w.size() == 3 && !ParseDecimal(w[2], 1, 1'000'000'000, &count))
            return "err bad count";
        for (const auto& n : names) {
            if (w[1] == n.name) {
                fault = n.fault;
                faultCount = static_cast<int>(count);
                return "ok";
            }
        }
        return "err unknown fault";
    }

    static bool OnOff(const std::vector<std::string>& w, bool* value)
    {
        if (w.size() != 2)
            return false;
        if (w[1] == "on")
            *value = true;
        else if (w[1] == "off")
            *value = false;
        else
            return false;
        return true;
    }

    std::string Command(const std::string& line)
    {
        const std::vector<std::string> w = Words(line);
        if (w.empty())
            return "err empty command";
        const std::string& cmd = w[0];
        std::lock_guard<std::mutex> lock(mu);
        if (cmd == "set") {
            uint8_t addr, value;
            if (w.size() != 3)
                return "err usage: set ADDR VALUE";
            if (!ParseAddress(w[1], &addr))
                return "err bad address";
            if (!ParseByteValue(w[2], &value))
                return "err bad value";
            regs[addr] = value;
            return "ok";
        }
        if (cmd == "get") {
            uint8_t addr;
            if (w.size() != 2)
                return "err usage: get ADDR";
            if (!ParseAddress(w[1], &addr))
                return "err bad address";
            return std::to_string(regs[addr]);
        }
        if (cmd == "status") {
            uint8_t value;
            if (w.size() != 2)
                return "err usage: status VALUE";
            if (!ParseByteValue(w[1], &value))
                return "err bad value";
            status = value;
            return "ok";
        }
        if (cmd == "user")
            return UserCommand(w);
        if (cmd == "fault")
            return FaultCommand(w);
        if (cmd == "pace") {
            bool v;
            if (!OnOff(w, &v))
                return "err usage: pace on|off";
            paced = v;
            return "ok";
        }
        if (cmd == "drift") {
            bool v;
            if (!OnOff(w, &v))
                return "err usage: drift on|off";
            drift = v;
            return "ok";
        }
        if (cmd == "stats") {
            if (w.size() != 1)
                return "err usage: stats";
            return "requests=" + std::to_string(stats.requests) + " probes=" + std::to_string(stats.probes) +
                   " writes=" + std::to_string(stats.writes) + " bad=" + std::to_string(stats.badRequests) +
                   " overlaps=" + std::to_string(stats.overlaps);
        }
        if (cmd == "quit") {
            // Ending the program is the caller's part.
            return w.size() == 1 ? "ok" : "err usage: quit";
        }
        return "err unknown command";
    }
};

Simulator::Simulator() : m_impl(std::make_unique<Impl>()) {}

Simulator::~Simulator()
{
    Stop();
}

bool Simulator::Start(const Options& options, std::string* error)
{
    return m_impl->Start(options, error);
}

void Simulator::Stop()
{
    m_impl->Stop();
}

bool Simulator::Running() const
{
    return m_impl->running;
}

std::string Simulator::Command(const std::string& line)
{
    return m_impl->Command(line);
}

uint8_t Simulator::Register(uint8_t address) const
{
    std::lock_guard<std::mutex> lock(m_impl->mu);
    return m_impl->regs[address];
}

void Simulator::SetRegister(uint8_t address, uint8_t value)
{
    std::lock_guard<std::mutex> lock(m_impl->mu);
    m_impl->regs[address] = value;
}

std::array<uint8_t, 16> Simulator::UserRecord(int user) const
{
    std::array<uint8_t, 16> record;
    record.fill(0xFF);
    if (user < 0 || user >= kUsers)
        return record;
    std::lock_guard<std::mutex> lock(m_impl->mu);
    std::memcpy(record.data(), m_impl->users.data() + 16 * user, 16);
    return record;
}

void Simulator::SetUserRecord(int user, const std::array<uint8_t, 16>& record)
{
    if (user < 0 || user >= kUsers)
        return;
    std::lock_guard<std::mutex> lock(m_impl->mu);
    std::memcpy(m_impl->users.data() + 16 * user, record.data(), 16);
}

void Simulator::InjectFault(Fault fault, int count)
{
    std::lock_guard<std::mutex> lock(m_impl->mu);
    if (fault == Fault::None || count <= 0) {
        m_impl->fault = Fault::None;
        m_impl->faultCount = 0;
        return;
    }
    m_impl->fault = fault;
    m_impl->faultCount = count;
}

void Simulator::SetPaced(bool paced)
{
    std::lock_guard<std::mutex> lock(m_impl->mu);
    m_impl->paced = paced;
}

Stats Simulator::GetStats() const
{
    std::lock_guard<std::mutex> lock(m_impl->mu);
    return m_impl->stats;
}

} // namespace ctlsim
