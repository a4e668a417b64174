#pragma once
// The service's stop, owned by the service object: a flag every thread
// looks at between its steps, an event that cuts their waits short, and a
// mutex so that Run's start cannot undo a stop that came before it.
#include <atomic>
#include <mutex>

#include "platform/Event.h"

namespace orv {

class StopSignal {
public:
    StopSignal() : m_event(true, false) {}
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // From any thread; stays raised.
    void Raise()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = 1;
        m_event.Set();
    }
    // Run's start: the flag is cleared unless a stop already came.
    void ClearUnlessRaised()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_event.IsSet())
            m_bStop = 0;
    }
    bool Raised() const { return m_bStop != 0; }
    // Waits up to ms, cut short by a stop. True when stopped.
    bool SleepFor(int ms)
    {
        if (Raised())
            return true;
        if (ms > 0 && m_event.Wait(ms))
            return true;
        return Raised();
    }
    // Waits for the stop.
    void Wait()
    {
        while (!Raised())
            m_event.Wait(-1);
    }

private:
    std::atomic<int> m_bStop{0};
    platform::CEvent m_event;
    std::mutex m_mutex;
};

} // namespace orv
