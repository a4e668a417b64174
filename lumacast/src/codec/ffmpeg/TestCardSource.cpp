/*
 * Plays the part of a camera by drawing test cards at a steady rate. ReadYuv420 waits for the next
 * picture time, stamps the moment and draws; Read does the same into the object's own buffer and
 * hands it out as a frame.
 */
#include "lumacast/src/codec/ffmpeg/VideoSource.h"
#include "lumacast/src/codec/ffmpeg/FrameScaler.h"
#include "platform/Tick.h"

#include <ctime>
#include <sys/time.h>
#include <thread>

namespace lumacast::ff {

namespace {

uint32_t LocalMsOfDay()
{
    timeval now {};
    ::gettimeofday(&now, nullptr);
    std::tm local {};
    const time_t seconds = now.tv_sec;
    ::localtime_r(&seconds, &local);
    return uint32_t(((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000 + now.tv_usec / 1000);
}

} // namespace

// At 25 pictures a second the period is 40000 microseconds; rates below 1 count as 1.
CTestCardSource::CTestCardSource(int fps)
    : m_period(std::chrono::microseconds(1000000 / std::max(1, fps))), m_next(std::chrono::steady_clock::now()),
      m_frame(av_frame_alloc())
{
}

bool CTestCardSource::ReadYuv420(int width, int height, CFrameScaler&, ByteBuffer& yuv, std::string& error)
{
    if (!m_frame || !SizeAllowed(width, height)) {
        error = "Unsupported video size.";
        return false;
    }
    // Like a camera, a picture every period: a reader that comes early waits
    // for it (at most one period), one that comes late gets one at once.
    const auto now = std::chrono::steady_clock::now();
    if (m_next > now)
        std::this_thread::sleep_until(m_next);
    // A late reader restarts the schedule from now, so missed pictures are not delivered in a
    // burst. The stamp is taken after the wait, so that it marks this picture's own time.
    m_next = std::max(m_next + m_period, now);
    m_stamp.tick = platform::GetTickCount();
    m_stamp.msOfDay = LocalMsOfDay();
    DrawTestCardYuv(m_stamp, width, height, yuv);
    return true;
}

const AVFrame* CTestCardSource::Read(int width, int height, std::string& error)
{
    CFrameScaler unused;
    if (!ReadYuv420(width, height, unused, m_picture, error))
        return nullptr;
    // The returned frame stays owned by this object and is reused by the next Read.
    av_frame_unref(m_frame.get());
    WrapYuv420(m_frame.get(), m_picture.data(), width, height);
    return m_frame.get();
}

} // namespace lumacast::ff
