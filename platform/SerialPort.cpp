#include "platform/SerialPort.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

bool BaudToSpeed(int baud, speed_t* speed)
{
    static const struct {
        int baud;
        speed_t speed;
    } table[] = {
        {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
        {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
        {230400, B230400}, {460800, B460800}, {921600, B921600},
    };
    for (const auto& entry : table) {
        if (entry.baud == baud) {
            *speed = entry.speed;
            return true;
        }
    }
    return false;
}

// Total time-out of one call in ms; negative settings count as 0.
long long TotalTimeout(int multiplierMs, int constantMs, size_t length)
{
    long long mult = multiplierMs > 0 ? multiplierMs : 0;
    long long cons = constantMs > 0 ? constantMs : 0;
    constexpr long long kMaxMs = 24LL * 3600 * 1000;
    long long len = length > static_cast<size_t>(kMaxMs) ? kMaxMs : static_cast<long long>(length);
    long long total = mult * len + cons;
    return total > kMaxMs ? kMaxMs : total;
}

int RemainingMs(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
        return 0;
    // Round up so poll does not wake a hair before the deadline and spin.
    return static_cast<int>(left) + 1;
}

enum class LineWait { Ready, TimedOut, Failed };

// Waits until the line is ready for `events` or the call's time-out is spent.
// A hang-up seen by the previous wait while the call would still block is a
// failure (EIO), not a reason to wait out the time-out.
LineWait WaitForLine(int fd, short events, long long totalMs, Clock::time_point deadline, bool* hungUp, int* error)
{
    if (*hungUp) {
        *error = EIO;
        return LineWait::Failed;
    }
    int waitMs = RemainingMs(deadline);
    if (totalMs == 0 || waitMs == 0)
        return LineWait::TimedOut;
    struct pollfd pfd = {fd, events, 0};
    int r = ::poll(&pfd, 1, waitMs);
    if (r < 0 && errno != EINTR) {
        *error = errno;
        return LineWait::Failed;
    }
    if (r > 0 && (pfd.revents & POLLNVAL)) {
        *error = EBADF;
        return LineWait::Failed;
    }
    *hungUp = r > 0 && (pfd.revents & (POLLHUP | POLLERR)) && !(pfd.revents & pfd.events);
    return LineWait::Ready;
}

} // namespace

CSerialPort::~CSerialPort()
{
    Close();
}

bool CSerialPort::Open(const std::string& devicePath)
{
    Close();
    int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        m_nLastError = errno;
        return false;
    }
    // A plain file or a pipe is no serial port.
    if (!::isatty(fd)) {
        m_nLastError = errno == 0 ? ENOTTY : errno;
        ::close(fd);
        return false;
    }
    // The advisory lock keeps a second service (or anything that plays by
    // the same rule) off the line, and goes with the process however it
    // ends. The tty's exclusive flag is not used: it belongs to the tty, not
    // the process, so while anyone else holds the line open it outlives a
    // killed service and locks the restarted one out.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        m_nLastError = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_nLastError = 0;
    return true;
}

bool CSerialPort::SetupQueues(size_t, size_t)
{
    // The tty layer sizes its own queues; the call stays so that opening a
    // port keeps its steps and its "SetupComm() Failed" record.
    if (m_fd < 0) {
        m_nLastError = EBADF;
        return false;
    }
    return true;
}

bool CSerialPort::Flush(int queues)
{
    int fd = m_fd;
    if (fd < 0) {
        m_nLastError = EBADF;
        return false;
    }
    if (::tcflush(fd, queues) != 0) {
        m_nLastError = errno;
        return false;
    }
    return true;
}

bool CSerialPort::Purge()
{
    return Flush(TCIOFLUSH);
}

bool CSerialPort::DiscardInput()
{
    return Flush(TCIFLUSH);
}

bool CSerialPort::SetLine8N1(int baud)
{
    int fd = m_fd;
    if (fd < 0) {
        m_nLastError = EBADF;
        return false;
    }
    speed_t speed;
    if (!BaudToSpeed(baud, &speed)) {
        m_nLastError = EINVAL;
        return false;
    }
    struct termios tio;
    if (::tcgetattr(fd, &tio) != 0) {
        m_nLastError = errno;
        return false;
    }
    ::cfmakeraw(&tio);
    if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0) {
        m_nLastError = errno;
        return false;
    }
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // VMIN 1 keeps "no data" an EAGAIN on the non-blocking descriptor
    // rather than a zero-length read.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        m_nLastError = errno;
        return false;
    }
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (::ioctl(fd, TIOCMBIC, &lines) != 0 && errno != ENOTTY && errno != EINVAL) {
        // A pseudo-terminal has no modem lines; anything else is a failure.
        m_nLastError = errno;
        return false;
    }
    return true;
}

bool CSerialPort::SetTimeouts(const SerialTimeouts& timeouts)
{
    if (m_fd < 0) {
        m_nLastError = EBADF;
        return false;
    }
    m_timeouts = timeouts;
    return true;
}

bool CSerialPort::Write(const uint8_t* data, size_t length, size_t* written)
{
    size_t done = 0;
    if (written != nullptr)
        *written = 0;
    int fd = m_fd;
    if (fd < 0) {
        m_nLastError = EBADF;
        return false;
    }
    long long totalMs = TotalTimeout(m_timeouts.writeTotalMultiplierMs, m_timeouts.writeTotalConstantMs, length);
    auto deadline = Clock::now() + std::chrono::milliseconds(totalMs);
    bool ok = true;
    bool hungUp = false;
    while (done < length) {
        ssize_t n = ::write(fd, data + done, length - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            m_nLastError = errno;
            ok = false;
            break;
        }
        const LineWait wait = WaitForLine(fd, POLLOUT, totalMs, deadline, &hungUp, &m_nLastError);
        if (wait == LineWait::TimedOut)
            break;
        if (wait == LineWait::Failed) {
            ok = false;
            break;
        }
    }
    if (written != nullptr)
        *written = done;
    return ok;
}

bool CSerialPort::Read(uint8_t* data, size_t length, size_t* read)
{
    size_t done = 0;
    if (read != nullptr)
        *read = 0;
    int fd = m_fd;
    if (fd < 0) {
        m_nLastError = EBADF;
        return false;
    }
    long long totalMs = TotalTimeout(m_timeouts.readTotalMultiplierMs, m_timeouts.readTotalConstantMs, length);
    auto deadline = Clock::now() + std::chrono::milliseconds(totalMs);
    bool ok = true;
    bool hungUp = false;
    while (done < length) {
        ssize_t n = ::read(fd, data + done, length - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0) {
            // End of file on a tty in raw mode: the line has hung up.
            m_nLastError = EIO;
            ok = false;
            break;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            m_nLastError = errno;
            ok = false;
            break;
        }
        const LineWait wait = WaitForLine(fd, POLLIN, totalMs, deadline, &hungUp, &m_nLastError);
        if (wait == LineWait::TimedOut)
            break;
        if (wait == LineWait::Failed) {
            ok = false;
            break;
        }
    }
    if (read != nullptr)
        *read = done;
    return ok;
}

void CSerialPort::Close()
{
    int fd = m_fd.exchange(-1);
    if (fd < 0)
        return;
    ::close(fd);
}

} // namespace platform
