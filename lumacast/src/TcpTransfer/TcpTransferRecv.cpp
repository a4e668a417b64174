// The receiving half of the transport: one thread per connection reads
// packages, reassembles messages and queues them for the engine.
#include "common/log/Log.h"
#include "lumacast/src/TcpTransfer/MessageTypes.h"
#include "lumacast/src/TcpTransfer/RateCount.h"
#include "lumacast/src/TcpTransfer/SocketOptions.h"
#include "lumacast/src/TcpTransfer/TcpTransfer.h"
#include "lumacast/src/TcpTransfer/Wire.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/socket.h>

namespace lumacast {

using orv::LOG_ERROR;
using orv::LOG_INFO;

namespace {

int QueueIndex(int queue)
{
    return queue == QUEUE_VIDEO ? 0 : queue == QUEUE_AUDIO ? 1 : 2;
}

int QueueIndexOfType(uint32_t type)
{
    return type == MSG_VIDEO_FRAME ? 0 : type == MSG_AUDIO_FRAME ? 1 : 2;
}

void ReportDrops(CRateCount& drops, bool now)
{
    const size_t n = now ? drops.Flush() : drops.Due();
    if (n != 0)
        ORV_LOG(LOG_ERROR, "Recv Queue Full.Dropped Frames = %u", static_cast<unsigned>(n));
}

} // namespace

void CTcpTransfer::RecvDataThreadContent(ConnPtr conn)
{
    ORV_LOG(LOG_INFO, "Start RecvDataThreadContent.");
    conn->SetLastRecvMs(NowMs());
    CRateCount drops;
    while (!conn->Closed()) {
        int error = TR_OK;
        NetMsgPtr msg = RecvPackage(*conn, &error);
        if (!msg) {
            if (!conn->Closed())
                ORV_LOG(LOG_ERROR, "RecvPackage Failed.ErrorCode = %d", error);
            break;
        }
        const uint32_t type = MessageType(msg->GetBuf(), msg->GetLen());
        if (!Queue(*conn, std::move(msg), type))
            break;
        drops.Add(conn->TakeDropped());
        ReportDrops(drops, false);
        // A hang-up ends the connection's traffic; what was queued is still read.
        if (type == MSG_CUT_VIDEO) {
            if (m_nMode == MODE_CLIENT)
                m_bConnect = false;
            break;
        }
    }
    ReportDrops(drops, true);
    if (m_nMode == MODE_CLIENT)
        m_bConnect = false;
    conn->Shut();
    ORV_LOG(LOG_INFO, "End RecvDataThreadContent.");
}

bool CTcpTransfer::Queue(CConnection& conn, NetMsgPtr msg, uint32_t type)
{
    const unsigned length = static_cast<unsigned>(msg->GetLen());
    // Frames beyond their queue's bound are given up (and counted); a peer
    // that piles up control messages is not a viewer.
    if (conn.Queue(QueueIndexOfType(type)).Push(std::move(msg)))
        return true;
    ORV_LOG(LOG_ERROR, "Recv Common Queue Full.Connection Closed.uType = %u,Len = %u", static_cast<unsigned>(type),
            length);
    return false;
}

// ---- receiving -----------------------------------------------------------

int CTcpTransfer::RecvBytes(CConnection& conn, unsigned char* position, size_t length, int64_t& deadline)
{
    if (position == nullptr || length == 0)
        return TR_BAD_ARGUMENT;
    while (length > 0) {
        if (conn.Closed())
            return TR_BROKEN;
        ssize_t n = ::recv(conn.Fd(), position, length, MSG_WAITALL);
        if (n > 0) {
            position += n;
            length -= static_cast<size_t>(n);
            conn.SetLastRecvMs(NowMs());
            if (deadline == 0)
                deadline = conn.LastRecvMs() + kMessageTimeOutMs;
            continue;
        }
        if (n == 0)
            return TR_BROKEN;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            if (!IsBrokenErrno(errno))
                ORV_LOG(LOG_ERROR, "System Error.ErrorCode = %d.", errno);
            return TR_BROKEN;
        }
        // Between messages a peer may be quiet (keepalive finds one that is
        // gone) unless the engine set a limit; a message once begun must be complete in time.
        const int64_t now = NowMs();
        if (deadline != 0 && now >= deadline) {
            ORV_LOG(LOG_ERROR, "Recv Message Timed Out.TimeOut = %d ms", kMessageTimeOutMs);
            return TR_TIMEOUT;
        }
        const int idleLimit = conn.IdleLimitMs();
        if (deadline == 0 && idleLimit > 0 && now - conn.LastRecvMs() >= idleLimit) {
            ORV_LOG(LOG_ERROR, "Peer Silent.TimeOut = %d ms", idleLimit);
            return TR_TIMEOUT;
        }
    }
    return TR_OK;
}

std::vector<unsigned char> CBufferPool::Take(size_t size)
{
    {
        std::lock_guard<std::mutex> lock(m_cs);
        for (auto it = m_free.begin(); it != m_free.end(); ++it)
            if (it->size() >= size) {
                std::vector<unsigned char> b = std::move(*it);
                m_free.erase(it);
                return b;
            }
    }
    std::vector<unsigned char> b;
    b.resize(size);
    return b;
}

void CBufferPool::Give(std::vector<unsigned char>&& buffer)
{
    // Only buffers worth keeping: small ones cost nothing to make again.
    if (buffer.size() < 65536 || buffer.size() > kMaxMessageSize + 1)
        return;
    std::lock_guard<std::mutex> lock(m_cs);
    if (m_free.size() < kKeep)
        m_free.push_back(std::move(buffer));
}

NetMsgPtr CTcpTransfer::RecvPackage(CConnection& conn, int* error)
{
    // Every claim is checked before anything is allocated for it; a peer that
    // breaks the framing is cut off (the stream can no longer be trusted).
    auto reject = [&](const char* format, unsigned a, unsigned b) -> NetMsgPtr {
        ORV_LOG(LOG_ERROR, format, a, b);
        *error = TR_BROKEN;
        return nullptr;
    };
    unsigned char probe[kMsgHeadSize];
    std::vector<unsigned char> buffer;
    uint32_t total = 0; // the message's own length, once its head is in
    uint32_t assembled = 0;
    uint32_t count = 0;
    int64_t deadline = 0; // set by the message's first bytes
    for (uint32_t expected = 0;; ++expected) {
        unsigned char raw[kPackageHeadSize];
        int r = RecvBytes(conn, raw, sizeof(raw), deadline);
        if (r != TR_OK) {
            *error = r;
            return nullptr;
        }
        const PackageHead h = DecodePackageHead(raw);
        if (h.flag != kPackageFlag)
            return reject("Package Flag Error.Flag = %x,Index = %u", h.flag, h.index);
        if (h.index != expected)
            return reject("Package Index Error.Index = %u,Expected = %u", h.index, expected);
        if (expected == 0)
            count = h.count;
        if (count == 0 || h.count != count)
            return reject("Package Count Error.Count = %u,First = %u", h.count, count);
        const uint32_t limit = total != 0 ? total : kMaxMessageSize;
        // Each package still to come carries at least one byte.
        const uint64_t need = uint64_t(assembled) + h.size + (count - 1 - expected);
        if (h.size == 0 || need > limit)
            return reject("Package Size Error.PackageSize = %u,Assembled = %u", h.size, assembled);
        uint32_t left = h.size;
        // Until the message's own head is in, its bytes go to the probe; then
        // its length is checked and its buffer taken.
        while (left > 0 && total == 0) {
            const uint32_t step = std::min<uint32_t>(left, kMsgHeadSize - assembled);
            r = RecvBytes(conn, probe + assembled, step, deadline);
            if (r != TR_OK) {
                *error = r;
                return nullptr;
            }
            assembled += step;
            left -= step;
            if (assembled == kMsgHeadSize) {
                total = GetBe32(probe);
                if (total < kMsgHeadSize || total > kMaxMessageSize)
                    return reject("Message Length Error.MsgLen = %u,Limit = %u", total, kMaxMessageSize);
                if (need > total)
                    return reject("Package Size Error.PackageSize = %u,MsgLen = %u", h.size, total);
                try {
                    buffer = m_pPool->Take(size_t(total) + 1);
                } catch (const std::bad_alloc&) {
                    ORV_LOG(LOG_ERROR, "new Failed.PackageCount = %d,PackageSize = %d", count, h.size);
                    *error = TR_NO_MEMORY;
                    return nullptr;
                }
                std::memcpy(buffer.data(), probe, kMsgHeadSize);
            }
        }
        if (left > 0) {
            r = RecvBytes(conn, buffer.data() + assembled, left, deadline);
            if (r != TR_OK) {
                *error = r;
                return nullptr;
            }
            assembled += left;
        }
        if (expected + 1 == count)
            break;
    }
    if (total == 0 || assembled != total)
        return reject("Message Length Error.MsgLen = %u,Assembled = %u", total, assembled);
    return std::make_unique<CNetMsg>(std::move(buffer), total, m_pPool);
}

NetMsgPtr CTcpTransfer::RecvMsg(int queue, int* error, SOCKET connection)
{
    int dummy = 0;
    if (error == nullptr)
        error = &dummy;
    *error = TR_OK;
    const int mode = m_nMode;
    if (mode == MODE_DATAGRAM) {
        *error = TR_NO_RIGHT;
        return nullptr;
    }
    if (mode == MODE_SERVER && connection == INVALID_SOCKET) {
        *error = TR_BAD_ARGUMENT;
        return nullptr;
    }
    ConnPtr conn = FindConnection(connection);
    if (!conn) {
        *error = TR_BROKEN;
        return nullptr;
    }
    CRecvQueue& q = conn->Queue(QueueIndex(queue));
    auto take = [&q](bool resetWhenEmpty) { return q.Take(resetWhenEmpty); };
    if (NetMsgPtr msg = take(false))
        return msg;
    // The event may still be set from messages already taken: wait again
    // (it is reset under the queue's lock) until the time-out is used up.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_nQueueTimeOutMs.load());
    while (!conn->Closed()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        q.Event().Wait(static_cast<int>(left));
        if (NetMsgPtr msg = take(!conn->Closed()))
            return msg;
    }
    if (NetMsgPtr msg = take(false))
        return msg;
    *error = conn->Closed() ? TR_BROKEN : TR_QUEUE_EMPTY;
    return nullptr;
}

} // namespace lumacast
