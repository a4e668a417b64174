// The session's send buffers: the four-frame limit, the spare frame and the frame events.
#include "lumacast/src/SendBuffers.h"

#include "common/log/Log.h"

namespace lumacast {

using orv::LOG_DEBUG;
using orv::LOG_ERROR;

namespace {

// The oldest item of a send buffer, if it is a frame of the type with data.
// An empty buffer resets its event; anything else taken is dropped.
bool TakeOldest(std::mutex& lock, std::deque<FRAME_ITEM>& buffer, platform::CEvent& event, uint32_t type,
                FRAME_ITEM& item)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        if (buffer.empty()) {
            event.Reset();
            return false;
        }
        item = std::move(buffer.front());
        buffer.pop_front();
    }
    if (item.ulFrameType != type) {
        ORV_LOG(LOG_ERROR, "Unknown Frame.");
        return false;
    }
    return !item.data.empty();
}

} // namespace

bool CVideoSendBuffer::Push(FRAME_ITEM&& item)
{
    std::lock_guard<std::mutex> lock(m_csVideoSendBuf);
    bool dropped = false;
    if (m_lstVideoSendBuf.size() >= kMaxVideoFrames) {
        ORV_LOG(LOG_DEBUG, "give up frame.");
        m_lstVideoSendBuf.pop_front();
        dropped = true;
    }
    m_lstVideoSendBuf.push_back(std::move(item));
    m_hVideoFrameEvent.Set();
    return dropped;
}

bool CVideoSendBuffer::TakeOldest(FRAME_ITEM& item)
{
    return lumacast::TakeOldest(m_csVideoSendBuf, m_lstVideoSendBuf, m_hVideoFrameEvent, MSG_VIDEO_FRAME, item);
}

void CVideoSendBuffer::Clear()
{
    std::lock_guard<std::mutex> lock(m_csVideoSendBuf);
    m_lstVideoSendBuf.clear();
}

void CVideoSendBuffer::KeepSpareVideoFrame(ByteBuffer&& buffer)
{
    std::lock_guard<std::mutex> lock(m_csVideoSendBuf);
    if (buffer.capacity() > m_spareVideoFrame.capacity())
        m_spareVideoFrame = std::move(buffer);
}

ByteBuffer CVideoSendBuffer::TakeSpareVideoFrame()
{
    std::lock_guard<std::mutex> lock(m_csVideoSendBuf);
    return std::move(m_spareVideoFrame);
}

void CAudioSendBuffer::Push(FRAME_ITEM&& item)
{
    std::lock_guard<std::mutex> lock(m_csAudioSendBuf);
    m_lstAudioSendBuf.push_back(std::move(item));
    m_hAudioFrameEvent.Set();
}

bool CAudioSendBuffer::TakeOldest(FRAME_ITEM& item)
{
    return lumacast::TakeOldest(m_csAudioSendBuf, m_lstAudioSendBuf, m_hAudioFrameEvent, MSG_AUDIO_FRAME, item);
}

void CAudioSendBuffer::Clear()
{
    std::lock_guard<std::mutex> lock(m_csAudioSendBuf);
    m_lstAudioSendBuf.clear();
}

} // namespace lumacast
