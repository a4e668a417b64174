/*
 * Tests CSerialPort on pseudo-terminals, so no serial hardware is needed. The PtyTest fixture
 * makes a master and slave pair; the port opens the slave while the test plays the device on the
 * master. The tests cover the line settings, the byte flow both ways, the lock between openers and
 * its release when a process is killed, the read time-outs, a hang-up and the error codes. Time
 * limits are checked loosely, as a loaded machine may run late.
 */
#include "platform/SerialPort.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <csignal>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace platform;

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock does not jump when the system time is set.
long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A pseudo-terminal stands in for the controller's line: the test holds the
// master side, the port under test opens the slave path.
class PtyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The slave can be opened only after grantpt and unlockpt. O_NOCTTY keeps the terminal
        // from becoming the controlling one of the test program.
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(m_master, 0);
        ASSERT_EQ(::grantpt(m_master), 0);
        ASSERT_EQ(::unlockpt(m_master), 0);
        const char* name = ::ptsname(m_master);
        ASSERT_NE(name, nullptr);
        // ptsname returns a static buffer that the next call overwrites, so the name is copied.
        m_slave = name;
    }
    void TearDown() override
    {
        // A test that closes the master itself sets it to -1, so the number is not closed twice.
        if (m_master >= 0)
            ::close(m_master);
    }

    // Opens the port the way the service does.
    void OpenPort(CSerialPort* port, const SerialTimeouts& t)
    {
        // Opening comes first, since the other calls fail on a closed port. A failed assertion
        // leaves only this helper, not the calling test.
        ASSERT_TRUE(port->Open(m_slave)) << port->LastError();
        ASSERT_TRUE(port->SetupQueues(1024, 1024));
        ASSERT_TRUE(port->Purge());
        ASSERT_TRUE(port->SetLine8N1(4800)) << port->LastError();
        ASSERT_TRUE(port->SetTimeouts(t));
    }

    void MasterWrite(const std::vector<uint8_t>& bytes)
    {
        ASSERT_EQ(::write(m_master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    std::vector<uint8_t> MasterRead(size_t count)
    {
        std::vector<uint8_t> got;
        auto start = Clock::now();
        // Gives up after 3 s or at the end of the stream and returns what came. Callers compare
        // the whole vector, so a short answer fails there.
        while (got.size() < count && MsSince(start) < 3000) {
            struct pollfd pfd = {m_master, POLLIN, 0};
            if (::poll(&pfd, 1, 100) <= 0)
                continue;
            uint8_t buf[512];
            ssize_t n = ::read(m_master, buf, sizeof(buf));
            if (n <= 0)
                break;
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }

    int m_master = -1;
    std::string m_slave;
};

// For a read the first number counts per byte and the second once per call: 9 x 100 + 100 = 1000
// ms.
const SerialTimeouts kLineTimeouts = {100, 100, 100, 100}; // 9 bytes: about 1 s per call

TEST_F(PtyTest, OpensRaw8N1AndMovesEveryByteUnchanged)
{
    CSerialPort port;
    OpenPort(&port, kLineTimeouts);

    // Master and slave share one termios: what the port set is visible here.
    struct termios tio;
    ASSERT_EQ(::tcgetattr(m_master, &tio), 0);
    EXPECT_EQ(::cfgetispeed(&tio), static_cast<speed_t>(B4800));
    EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B4800));
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    // No parity, one stop bit and no hardware flow control.
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    // CLOCAL ignores the modem lines, CREAD switches the receiver on.
    EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    // Any of these would change binary data: flow control takes out 0x11 and 0x13, ICRNL turns
    // 0x0D into 0x0A, ISTRIP makes 0x19 of 0x99.
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP), 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);

    // Every byte value, the control characters a cooked line would eat included.
    std::vector<uint8_t> all(256);
    // The counter is an int because a byte would wrap from 255 to 0 and never end the loop.
    for (int i = 0; i < 256; ++i)
        all[static_cast<size_t>(i)] = static_cast<uint8_t>(i);

    size_t written = 0;
    ASSERT_TRUE(port.Write(all.data(), all.size(), &written));
    EXPECT_EQ(written, all.size());
    EXPECT_EQ(MasterRead(all.size()), all);

    MasterWrite(all);
    std::vector<uint8_t> in(all.size());
    size_t got = 0;
    // A fixed 3 s for the whole read. The line's own time-outs would allow 256 x 100 + 100 ms,
    // over 25 s, before a lost byte showed.
    SerialTimeouts slow = {0, 3000, 100, 100};
    ASSERT_TRUE(port.SetTimeouts(slow));
    ASSERT_TRUE(port.Read(in.data(), in.size(), &got)) << port.LastError();
    EXPECT_EQ(got, all.size());
    EXPECT_EQ(in, all);
}

// Runs open() on the path in a child process without root rights, as a
// second program would; returns 0 or the errno it got.
int OpenAsOtherUser(const std::string& path)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        // Root passes over file modes and the tty's exclusive flag, so the child gives up its
        // rights first. The group goes before the user, as afterwards the right to change it is
        // gone. The exit code 200 lies above the masked errno values, which reach 127 at most.
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(200);
        int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ::_exit(fd < 0 ? (errno & 0x7f) : 0);
    }
    int status = 0;
    // -1 means no answer: the fork or the wait failed, or a signal ended the child. The exit
    // status holds a value only after WIFEXITED.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

bool ExclusiveFlagSet(int fd)
{
    int set = 0;
    return ::ioctl(fd, TIOCGEXCL, &set) == 0 && set != 0;
}

// The lock must also work between two ports in one process, and it passes back and forth: second
// opens after first closes, then first again, which must still be able to set the line.
TEST_F(PtyTest, OneOpenerAtATimeUntilClosed)
{
    CSerialPort first;
    ASSERT_TRUE(first.Open(m_slave));

    CSerialPort second;
    EXPECT_FALSE(second.Open(m_slave));
    EXPECT_EQ(second.LastError(), EBUSY);
    EXPECT_FALSE(second.IsOpen());

    first.Close();
    EXPECT_FALSE(first.IsOpen());
    first.Close(); // closing twice is harmless
    ASSERT_TRUE(second.Open(m_slave)) << second.LastError();
    second.Close();
    ASSERT_TRUE(first.Open(m_slave)) << first.LastError();
    EXPECT_TRUE(first.SetLine8N1(4800));
}

// A service killed with the line open, while another process (here the
// test, as the simulator or a port's other user) holds it open too: the
// lock goes with the killed process and nothing of it stays on the tty, so
// the restarted service, not root, opens the line.
TEST_F(PtyTest, KilledOpenerLeavesTheLineFreeForTheNext)
{
    // The child that opens the line later is not root; without this mode it could be refused for
    // its rights alone.
    ASSERT_EQ(::chmod(m_slave.c_str(), 0666), 0);
    // As long as this descriptor is open the tty keeps its state, so a flag left by the killed
    // process would still be there to see.
    const int held = ::open(m_slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // The child reports through the pipe once it has tried to open, so the checks do not run ahead
    // of it.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        CSerialPort port;
        const char opened = port.Open(m_slave) ? 1 : 0;
        if (::write(ready[1], &opened, 1) != 1)
            ::_exit(1);
        // Holds the port until the signal comes and never returns into the test framework. SIGKILL
        // runs no destructor, so the port gets no chance to tidy up.
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char opened = 0;
    // The parent has closed its own writing end, so a child that dies early makes this read return
    // 0 instead of blocking.
    ASSERT_EQ(::read(ready[0], &opened, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(ExclusiveFlagSet(held)) << "the open set the tty's exclusive flag";
    CSerialPort meanwhile;
    EXPECT_FALSE(meanwhile.Open(m_slave)) << "two openers at once";

    ::kill(pid, SIGKILL);
    int status = 0;
    // kill only sends the signal. After waitpid the process is gone and its descriptors are
    // closed, so the checks below see the final state.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);

    EXPECT_FALSE(ExclusiveFlagSet(held));
    EXPECT_EQ(OpenAsOtherUser(m_slave), 0);
    CSerialPort next;
    EXPECT_TRUE(next.Open(m_slave)) << next.LastError();
    ::close(held);
}

TEST_F(PtyTest, ReadReturnsAsSoonAsAllBytesAreIn)
{
    CSerialPort port;
    // 500 ms per byte: nine bytes could wait 4.6 s, so returning early shows.
    OpenPort(&port, {500, 100, 100, 100});
    const std::vector<uint8_t> frame = {0x13, 0x5b, 1, 2, 3, 4, 5, 6, 0x99};
    // Four bytes come after about 50 ms, the other five after about 150. A read that took the
    // first part for the whole would be back before 100 ms.
    std::thread peer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        MasterWrite({frame.begin(), frame.begin() + 4});
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        MasterWrite({frame.begin() + 4, frame.end()});
    });
    std::vector<uint8_t> in(9);
    size_t got = 0;
    auto start = Clock::now();
    bool ok = port.Read(in.data(), in.size(), &got);
    long long ms = MsSince(start);
    // Joined before the assertions: a fatal one returns from the test, and destroying a running
    // thread object would end the program.
    peer.join();
    ASSERT_TRUE(ok) << port.LastError();
    EXPECT_EQ(got, 9u);
    EXPECT_EQ(in, frame);
    EXPECT_GE(ms, 100); // waited for the second part
    EXPECT_LT(ms, 3000);
}

struct TimeoutCase {
    const char* name;
    size_t bytesSent;
};

// PtyTest is already a Test, so only the parameter interface is added; TestWithParam would bring
// in a second Test base.
class ReadTimeoutTest : public PtyTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(ReadTimeoutTest, ReturnsWhatCameWhenTheTotalTimeOutEnds)
{
    CSerialPort port;
    OpenPort(&port, kLineTimeouts); // 9 x 100 + 100 = 1000 ms
    std::vector<uint8_t> sent;
    for (size_t i = 0; i < GetParam().bytesSent; ++i)
        sent.push_back(static_cast<uint8_t>(0xA0 + i));
    if (!sent.empty())
        MasterWrite(sent);
    std::vector<uint8_t> in(9, 0);
    // Starts at a wrong value, so the port has to set the count itself, also to 0.
    size_t got = 99;
    auto start = Clock::now();
    // Running out of time is no failure: the call succeeds and the short count tells the caller.
    ASSERT_TRUE(port.Read(in.data(), in.size(), &got)) << port.LastError();
    long long ms = MsSince(start);
    EXPECT_EQ(got, sent.size());
    EXPECT_EQ(std::vector<uint8_t>(in.begin(), in.begin() + static_cast<long>(got)), sent);
    // The lower bound sits a little under the 1000 ms to allow for rounding.
    EXPECT_GE(ms, 950);
    EXPECT_LT(ms, 3000);
}

INSTANTIATE_TEST_SUITE_P(Answers, ReadTimeoutTest,
                         ::testing::Values(TimeoutCase{"Nothing", 0}, TimeoutCase{"Partial", 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PtyTest, ZeroTimeOutsReturnAtOnceWithWhatIsThere)
{
    CSerialPort port;
    OpenPort(&port, {0, 0, 0, 0});
    uint8_t in[9];
    size_t got = 99;
    auto start = Clock::now();
    ASSERT_TRUE(port.Read(in, sizeof(in), &got));
    EXPECT_EQ(got, 0u);
    EXPECT_LT(MsSince(start), 500);

    MasterWrite({7, 8, 9});
    size_t total = 0;
    start = Clock::now();
    // Each call returns at once, so the bytes are gathered over several, each one writing behind
    // the last. The short sleep keeps the loop from spinning while nothing is there.
    while (total < 3 && MsSince(start) < 2000) {
        ASSERT_TRUE(port.Read(in + total, sizeof(in) - total, &got));
        total += got;
        if (got == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(total, 3u);
    EXPECT_EQ(in[0], 7);
    EXPECT_EQ(in[2], 9);
}

TEST_F(PtyTest, HangUpIsAnErrorNotAWait)
{
    CSerialPort port;
    // The time-outs would allow 9 x 500 + 5000 = 9500 ms, so a return within 3 s shows that the
    // hang-up ended the read.
    OpenPort(&port, {500, 5000, 100, 100});
    ::close(m_master);
    m_master = -1;
    uint8_t in[9];
    size_t got = 99;
    auto start = Clock::now();
    EXPECT_FALSE(port.Read(in, sizeof(in), &got));
    EXPECT_LT(MsSince(start), 3000);
    EXPECT_EQ(got, 0u);
    EXPECT_NE(port.LastError(), 0);
}

TEST(SerialPort, FailuresReportTheSystemError)
{
    orvtest::TempDir dir;
    std::string plain = dir.File("plain");
    ::close(::open(plain.c_str(), O_CREAT | O_WRONLY, 0644));

    struct {
        std::string path;
        int error;
    } opens[] = {
        {dir.File("missing"), ENOENT}, // existing devices only
        {plain, ENOTTY},
    };
    for (const auto& c : opens) {
        SCOPED_TRACE(c.path);
        CSerialPort port;
        EXPECT_FALSE(port.Open(c.path));
        EXPECT_EQ(port.LastError(), c.error);
        EXPECT_FALSE(port.IsOpen());
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("missing")));

    CSerialPort closed;
    uint8_t buf[4] = {};
    size_t n = 99;
    // A port that was never opened refuses each call, and a refused transfer still sets the count,
    // here from 99 to 0.
    EXPECT_FALSE(closed.Write(buf, sizeof(buf), &n));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(closed.LastError(), EBADF);
    EXPECT_FALSE(closed.Read(buf, sizeof(buf), &n));
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(closed.Purge());
    EXPECT_FALSE(closed.SetLine8N1(4800));
    EXPECT_FALSE(closed.SetTimeouts({}));
}

TEST_F(PtyTest, UnknownBaudRateIsRefused)
{
    CSerialPort port;
    ASSERT_TRUE(port.Open(m_slave));
    // A refused rate leaves the port usable: it stays open and takes 9600 next.
    EXPECT_FALSE(port.SetLine8N1(4801));
    EXPECT_EQ(port.LastError(), EINVAL);
    EXPECT_TRUE(port.SetLine8N1(9600));
}

} // namespace
