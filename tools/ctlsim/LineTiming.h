#pragma once
// The serial line's timing: request bytes gathered into frames, answer bytes
// queued with the time each is due at 4800 baud (or at once, unpaced).
#include "ControllerModel.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>

namespace ctlsim {

using Clock = std::chrono::steady_clock;

class LineTiming {
public:
    explicit LineTiming(ControllerModel& model) : m_model(model) {}

    // Bytes read from the line at `now`: each whole frame with a good checksum is
    // answered by the model and its answer queued.
    void OnBytes(const uint8_t* data, size_t len, Clock::time_point now);
    // Moves every byte due by `now` into out (room for kMaxQueued); returns how many.
    size_t TakeDue(Clock::time_point now, uint8_t* out);
    // When the next queued byte is due; false when nothing waits.
    bool NextDue(Clock::time_point* due) const;
    void Clear();

    // Answers the line cannot take at once are dropped as a real controller's
    // bits would be; this bounds what waits for its time slot.
    static constexpr size_t kMaxQueued = 4096;

private:
    struct Queued {
        uint8_t byte;
        Clock::time_point due;
    };
    void Schedule(const uint8_t* ans, size_t n, Clock::time_point requestBegan, bool paced);

    ControllerModel& m_model;
    uint8_t m_rx[kFrame] = {};
    size_t m_rxLen = 0;
    Clock::time_point m_rxFirst;
    Clock::time_point m_rxLast;
    std::deque<Queued> m_out;
};

} // namespace ctlsim
