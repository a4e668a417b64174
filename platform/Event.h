#pragma once
// A Win32-style event: manual-reset (stays set until Reset) or auto-reset
// (one waiter consumes it). Waits take milliseconds; -1 waits without limit.
#include <condition_variable>
#include <mutex>

namespace platform {

class CEvent {
public:
    explicit CEvent(bool manualReset = true, bool initiallySet = false);
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    void Set();
    void Reset();
    // True when the event was set within the time-out.
    bool Wait(int timeoutMs);
    bool IsSet() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_bManualReset;
    bool m_bSet;
};

} // namespace platform
