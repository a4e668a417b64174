#include "lumacast/src/TcpTransfer/PendingConnections.h"

#include "common/log/Log.h"
#include "lumacast/src/TcpTransfer/FirstMessage.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <netinet/in.h>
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

// The peer's address without the port; empty when unknown.
std::string PeerAddress(int fd)
{
    sockaddr_storage a {};
    socklen_t length = sizeof(a);
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        return std::string();
    if (a.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(a).sin_addr;
        return std::string(reinterpret_cast<const char*>(&in), sizeof(in));
    }
    if (a.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(a).sin6_addr;
        return std::string(reinterpret_cast<const char*>(&in6), sizeof(in6));
    }
    return std::string();
}

} // namespace

CPendingConnections::~CPendingConnections()
{
    for (const Entry& e : m_entries)
        ::close(e.fd);
}

size_t CPendingConnections::PlaceToGiveUp(const std::string& peer) const
{
    // Places without a request per address, and the oldest of each (the
    // entries are in the order they came).
    std::map<std::string, std::pair<size_t, size_t>> waiting; // address -> count, first index
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (!m_entries[i].ready)
            ++waiting.try_emplace(m_entries[i].peer, 0, i).first->second.first;
    size_t most = 0;
    size_t place = m_entries.size();
    for (const auto& [address, count] : waiting) {
        const size_t n = count.first + (address == peer ? 1 : 0);
        if (n > most || (n == most && count.second < place)) {
            most = n;
            place = count.second;
        }
    }
    return place;
}

void CPendingConnections::Add(int fd)
{
    std::string peer = PeerAddress(fd);
    if (m_entries.size() >= m_nCapacity) {
        const size_t place = PlaceToGiveUp(peer);
        m_refused.Add();
        if (place == m_entries.size()) {
            ::close(fd);
            ReportCounts();
            return;
        }
        Drop(place);
        ReportCounts();
    }
    m_entries.push_back({fd, Clock::now(), false, std::move(peer)});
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
