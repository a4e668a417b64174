#pragma once
// The session's send buffers: grabbed frames and sound blocks on their way from a collect thread to its send thread.
#include "lumacast/src/TcpTransfer/MessageTypes.h"
#include "lumacast/src/codec/Pictavox.h"
#include "platform/Event.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace lumacast {

// One captured frame or sound block waiting to be compressed and sent.
struct FRAME_ITEM {
    uint32_t ulFrameType = MSG_VIDEO_FRAME;
    uint8_t bKeyFrame = 0;
    uint32_t ulTickCount = 0;
    ByteBuffer data;
};

// The video buffer keeps the four newest frames: the delay between grab and
// send stays short when sending falls behind. Its frame event is set while
// frames wait (and by Wake); a take that finds the buffer empty resets it.
class CVideoSendBuffer {
public:
    static constexpr size_t kMaxVideoFrames = 4;

    // Appends a grabbed frame; true when the oldest had to be given up for it.
    bool Push(FRAME_ITEM&& item);
    // The oldest frame, if it is a video frame with data; anything else taken is dropped.
    bool TakeOldest(FRAME_ITEM& item);
    // Waits at most ms for the frame event; true when it is set.
    bool WaitFrame(int ms) { return m_hVideoFrameEvent.Wait(ms); }
    // Sets the frame event, so that a send thread waiting for a frame looks again.
    void Wake() { m_hVideoFrameEvent.Set(); }
    void Clear();
    // A raw frame's buffer goes back after its frame was compressed, and the
    // next grab fills it again: no picture-sized allocation a frame.
    void KeepSpareVideoFrame(ByteBuffer&& buffer);
    ByteBuffer TakeSpareVideoFrame();

private:
    std::mutex m_csVideoSendBuf;
    std::deque<FRAME_ITEM> m_lstVideoSendBuf;
    ByteBuffer m_spareVideoFrame; // a sent frame's buffer, for the next grab
    platform::CEvent m_hVideoFrameEvent {true, false};
};

// The sound buffer keeps every block: sound is captured at the pace it is
// sent. Its frame event works as the video buffer's.
class CAudioSendBuffer {
public:
    void Push(FRAME_ITEM&& item);
    // The oldest block, if it is a sound block with data; anything else taken is dropped.
    bool TakeOldest(FRAME_ITEM& item);
    bool WaitFrame(int ms) { return m_hAudioFrameEvent.Wait(ms); }
    void Wake() { m_hAudioFrameEvent.Set(); }
    void Clear();

private:
    std::mutex m_csAudioSendBuf;
    std::deque<FRAME_ITEM> m_lstAudioSendBuf;
    platform::CEvent m_hAudioFrameEvent {true, false};
};

} // namespace lumacast
