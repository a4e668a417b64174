#include "lumacast/src/TcpTransfer/RecvQueue.h"

#include "lumacast/src/TcpTransfer/Wire.h"

namespace lumacast {

namespace {

constexpr size_t kMiB = 1024 * 1024;
// Byte offset of the key flag in a frame message.
constexpr size_t kKeyFlagAt = 12;

} // namespace

QueueBounds BoundsOf(QueueKind kind)
{
    switch (kind) {
    case QueueKind::Video:
        // Half a second at 30 fps; two of the largest frames a receiver takes.
        return {16, 2 * size_t(kMaxMessageSize)};
    case QueueKind::Audio:
        // About three seconds of 20 ms blocks; a block is a few hundred bytes.
        return {128, kMiB};
    case QueueKind::Common:
    default:
        // A session exchanges a handful of control messages.
        return {64, 256 * 1024};
    }
}

bool CRecvQueue::IsKeyFrame(CNetMsg& msg)
{
    return msg.GetLen() > kKeyFlagAt && msg.GetBuf()[kKeyFlagAt] != 0;
}

bool CRecvQueue::Fits(size_t length) const
{
    return m_messages.size() < m_bounds.messages && m_bytes + length <= m_bounds.bytes;
}

void CRecvQueue::PopFront()
{
    m_bytes -= m_messages.front()->GetLen();
    m_messages.pop_front();
    ++m_dropped;
}

bool CRecvQueue::DropToKeyFrame(CNetMsg& incoming)
{
    if (IsKeyFrame(incoming)) {
        // Everything older is of no use to the decoder once this one is in.
        while (!m_messages.empty())
            PopFront();
        return Fits(incoming.GetLen());
    }
    // The newest queued key frame (not the front one) restarts the picture.
    size_t key = 0;
    for (size_t i = m_messages.size(); i-- > 1;)
        if (IsKeyFrame(*m_messages[i])) {
            key = i;
            break;
        }
    if (key == 0) {
        while (!m_messages.empty())
            PopFront();
        m_bWaitKey = true;
        return false;
    }
    while (key-- > 0)
        PopFront();
    if (Fits(incoming.GetLen()))
        return true;
    while (!m_messages.empty())
        PopFront();
    m_bWaitKey = true;
    return false;
}

bool CRecvQueue::Push(NetMsgPtr msg)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const size_t length = msg->GetLen();
    switch (m_kind) {
    case QueueKind::Common:
        if (!Fits(length))
            return false;
        break;
    case QueueKind::Audio:
        while (!m_messages.empty() && !Fits(length))
            PopFront();
        if (!Fits(length)) {
            ++m_dropped;
            return true;
        }
        break;
    case QueueKind::Video:
        if (m_bWaitKey && !IsKeyFrame(*msg)) {
            ++m_dropped;
            return true;
        }
        m_bWaitKey = false;
        if (!Fits(length) && !DropToKeyFrame(*msg)) {
            ++m_dropped;
            return true;
        }
        break;
    }
    m_bytes += length;
    m_messages.push_back(std::move(msg));
    m_event.Set();
    return true;
}

NetMsgPtr CRecvQueue::Take(bool resetWhenEmpty)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_messages.empty()) {
        if (resetWhenEmpty)
            m_event.Reset();
        return nullptr;
    }
    NetMsgPtr msg = std::move(m_messages.front());
    m_messages.pop_front();
    m_bytes -= msg->GetLen();
    return msg;
}

size_t CRecvQueue::TakeDropped()
{
    std::lock_guard<std::mutex> lock(m_lock);
    const size_t n = m_dropped;
    m_dropped = 0;
    return n;
}

size_t CRecvQueue::Size()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_messages.size();
}

} // namespace lumacast
