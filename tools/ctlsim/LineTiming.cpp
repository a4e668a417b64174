// Frames in, paced answer bytes out: the 4800-baud line between service and controller.
#include "LineTiming.h"

namespace ctlsim {

namespace {

using std::chrono::nanoseconds;

// 4800 baud, 8N1: ten bit times per byte, so a 9-byte frame takes 18.75 ms on the line.
constexpr nanoseconds kFrameTime{18'750'000};
constexpr nanoseconds kByteTime{18'750'000 / 9};
// A request left incomplete this long is dropped, so one lost byte cannot shift
// every later frame out of step.
constexpr nanoseconds kFrameGap{1'000'000'000};

} // namespace

void LineTiming::Schedule(const uint8_t* ans, size_t n, Clock::time_point requestBegan, bool paced)
{
    if (n == 0 || m_out.size() + n > kMaxQueued)
        return;
    if (!paced) {
        for (size_t i = 0; i < n; ++i)
            m_out.push_back({ans[i], Clock::time_point{}});
        return;
    }
    // The request's own line time first, and never before the previous answer has gone out.
    Clock::time_point start = requestBegan + kFrameTime;
    if (!m_out.empty() && m_out.back().due > start)
        start = m_out.back().due;
    for (size_t i = 0; i < n; ++i)
        m_out.push_back({ans[i], start + kByteTime * static_cast<long>(i + 1)});
}

void LineTiming::OnBytes(const uint8_t* data, size_t len, Clock::time_point now)
{
    if (m_rxLen > 0 && now - m_rxLast > kFrameGap)
        m_rxLen = 0;
    const bool paced = m_model.Paced();
    for (size_t i = 0; i < len; ++i) {
        if (m_rxLen == 0) {
            m_rxFirst = now;
            if (!m_out.empty())
                m_model.CountOverlap();
        }
        m_rx[m_rxLen++] = data[i];
        if (m_rxLen < kFrame)
            continue;
        m_rxLen = 0;
        uint8_t ans[kFrame + 1];
        const size_t n = m_model.Answer(m_rx, ans);
        Schedule(ans, n, m_rxFirst, paced);
    }
    m_rxLast = now;
}

size_t LineTiming::TakeDue(Clock::time_point now, uint8_t* out)
{
    size_t n = 0;
    while (!m_out.empty() && m_out.front().due <= now) {
        out[n++] = m_out.front().byte;
        m_out.pop_front();
    }
    return n;
}

bool LineTiming::NextDue(Clock::time_point* due) const
{
    if (m_out.empty())
        return false;
    *due = m_out.front().due;
    return true;
}

void LineTiming::Clear()
{
    m_out.clear();
    m_rxLen = 0;
}

} // namespace ctlsim
