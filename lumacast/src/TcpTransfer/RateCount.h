#pragma once
// Counts events that would flood the log one record each (frames given up,
// connections refused): the count is reported at most once a second.
#include <chrono>
#include <cstddef>

namespace lumacast {

class CRateCount {
public:
    void Add(size_t n = 1) { m_count += n; }
    // The count to report now (and counting starts again), else 0: the
    // first event is reported at once, later ones a second after the last report.
    size_t Due()
    {
        const auto now = std::chrono::steady_clock::now();
        if (m_count == 0 || (m_bReported && now - m_last < std::chrono::seconds(1)))
            return 0;
        m_last = now;
        m_bReported = true;
        return Flush();
    }
    // What is counted and not yet reported.
    size_t Flush()
    {
        const size_t n = m_count;
        m_count = 0;
        return n;
    }

private:
    size_t m_count = 0;
    bool m_bReported = false;
    std::chrono::steady_clock::time_point m_last {};
};

} // namespace lumacast
