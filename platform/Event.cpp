#include "platform/Event.h"

#include <chrono>

namespace platform {

CEvent::CEvent(bool manualReset, bool initiallySet)
    : m_bManualReset(manualReset), m_bSet(initiallySet) {}

void CEvent::Set()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bSet = true;
    }
    m_cond.notify_all();
}

void CEvent::Reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bSet = false;
}

bool CEvent::Wait(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (timeoutMs < 0) {
        m_cond.wait(lock, [this] { return m_bSet; });
    } else if (!m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_bSet; })) {
        return false;
    }
    if (!m_bManualReset)
        m_bSet = false;
    return true;
}

bool CEvent::IsSet() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bSet;
}

} // namespace platform
