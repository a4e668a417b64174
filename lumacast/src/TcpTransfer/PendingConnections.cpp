#include "lumacast/src/TcpTransfer/PendingConnections.h"

#include "common/log/Log.h"
#include "lumacast/src/TcpTransfer/FirstMessage.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace lumacast {

using orv::LOG_ERROR;

namespace {

// Wakes the wait only once more bytes than those already looked at are in,
// so a connection that sends its request a byte at a time costs one look per byte.
void WakeAfter(int fd, int bytes)
{
    ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof(bytes));
}

} // namespace

CPendingConnections::~CPendingConnections()
{
    for (const Entry& e : m_entries)
        ::close(e.fd);
}

void CPendingConnections::Add(int fd)
{
    if (m_entries.size() >= m_nCapacity) {
        auto idle = std::find_if(m_entries.begin(), m_entries.end(), [](const Entry& e) { return !e.ready; });
        m_refused.Add();
        if (idle == m_entries.end()) {
            ::close(fd);
            ReportCounts();
            return;
        }
        Drop(static_cast<size_t>(idle - m_entries.begin()));
        ReportCounts();
    }
    m_entries.push_back({fd, Clock::now(), false});
}

void CPendingConnections::AddPollFds(std::vector<pollfd>& fds) const
{
    // A connection with its request in is only watched for going away.
    for (const Entry& e : m_entries)
        fds.push_back({e.fd, static_cast<short>(e.ready ? POLLRDHUP : (POLLIN | POLLRDHUP)), 0});
}

bool CPendingConnections::Examine(Entry& e)
{
    unsigned char peek[kFirstMessagePeek];
    const ssize_t n = ::recv(e.fd, peek, sizeof(peek), MSG_PEEK | MSG_DONTWAIT);
    if (n == 0)
        return false;
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    switch (ReadFirstMessage(peek, static_cast<size_t>(n))) {
    case FirstMessage::VideoRequest:
        e.ready = true;
        WakeAfter(e.fd, 1);
        return true;
    case FirstMessage::Incomplete:
        WakeAfter(e.fd, static_cast<int>(n) + 1);
        return true;
    case FirstMessage::Refused:
    default:
        m_badRequest.Add();
        return false;
    }
}

void CPendingConnections::OnPoll(const std::vector<pollfd>& fds, size_t first)
{
    // Entries and poll slots are in the same order; dropping walks backwards.
    for (size_t i = std::min(m_entries.size(), fds.size() - first); i-- > 0;) {
        const short revents = fds[first + i].revents;
        Entry& e = m_entries[i];
        if (revents == 0)
            continue;
        bool keep = true;
        if ((revents & POLLIN) && !e.ready)
            keep = Examine(e);
        if (keep && (revents & (POLLHUP | POLLERR | POLLRDHUP)))
            keep = false;
        if (!keep)
            Drop(i);
    }
    ReportCounts();
}

void CPendingConnections::Expire()
{
    const auto now = Clock::now();
    for (size_t i = m_entries.size(); i-- > 0;)
        if (!m_entries[i].ready && now - m_entries[i].since >= std::chrono::milliseconds(m_nRequestTimeOutMs)) {
            Drop(i);
            m_timedOut.Add();
        }
    ReportCounts();
}

void CPendingConnections::ReportCounts()
{
    // Counts held back within the last second go out once it is over.
    if (size_t n = m_refused.Due())
        ORV_LOG(LOG_ERROR, "Too Many Waiting Connections.Refused = %u", static_cast<unsigned>(n));
    if (size_t n = m_timedOut.Due())
        ORV_LOG(LOG_ERROR, "No Video Request In %d ms.Closed = %u", m_nRequestTimeOutMs, static_cast<unsigned>(n));
    if (size_t n = m_badRequest.Due())
        ORV_LOG(LOG_ERROR, "Not A Video Request.Closed = %u", static_cast<unsigned>(n));
}

int CPendingConnections::NextDeadlineMs() const
{
    int next = -1;
    const auto now = Clock::now();
    for (const Entry& e : m_entries) {
        if (e.ready)
            continue;
        const auto left = e.since + std::chrono::milliseconds(m_nRequestTimeOutMs) - now;
        const int ms = static_cast<int>(std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1));
        next = next < 0 ? ms : std::min(next, ms);
    }
    return next;
}

int CPendingConnections::TakeReady()
{
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].ready) {
            const int fd = m_entries[i].fd;
            m_entries.erase(m_entries.begin() + static_cast<long>(i));
            return fd;
        }
    return -1;
}

void CPendingConnections::Drop(size_t i)
{
    ::close(m_entries[i].fd);
    m_entries.erase(m_entries.begin() + static_cast<long>(i));
}

} // namespace lumacast
