#pragma once
// One receive queue of a connection with its bounds. What a peer sends is
// held here until the engine takes it, so every queue is bounded in
// messages and in bytes:
// - video frames: when full, frames are given up up to the next key frame
//   (a P-frame whose reference is gone would smear every frame after it);
// - sound blocks: the oldest block is given up;
// - everything else (control messages, a handful per session): a peer past
//   the bound is misbehaving and its connection is closed.
#include "lumacast/src/TcpTransfer/NetMsg.h"
#include "platform/Event.h"

#include <cstddef>
#include <deque>
#include <mutex>

namespace lumacast {

enum class QueueKind { Video, Audio, Common };

struct QueueBounds {
    size_t messages;
    size_t bytes;
};

// The bounds of each kind of queue.
QueueBounds BoundsOf(QueueKind kind);

class CRecvQueue {
public:
    explicit CRecvQueue(QueueKind kind) : m_kind(kind), m_bounds(BoundsOf(kind)) {}

    // False when the message does not fit a common queue (the caller closes
    // the connection). Frames given up are counted (TakeDropped).
    bool Push(NetMsgPtr msg);
    // The oldest message, or null; an empty queue resets its event when asked.
    NetMsgPtr Take(bool resetWhenEmpty);
    // Frames given up since the last call.
    size_t TakeDropped();
    size_t Size();
    platform::CEvent& Event() { return m_event; }

private:
    static bool IsKeyFrame(CNetMsg& msg);
    bool Fits(size_t length) const;
    // Video: makes room for `incoming`; false when it is to be given up too.
    bool DropToKeyFrame(CNetMsg& incoming);
    void PopFront();

    const QueueKind m_kind;
    const QueueBounds m_bounds;
    std::mutex m_lock;
    std::deque<NetMsgPtr> m_messages;
    size_t m_bytes = 0;
    size_t m_dropped = 0;
    bool m_bWaitKey = false; // video: frames are given up until a key frame comes
    platform::CEvent m_event {true, false};
};

} // namespace lumacast
