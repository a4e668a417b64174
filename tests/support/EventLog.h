#pragma once
// The events a library callback raised, (event, data) in order, for tests
// that count them from another thread.
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace orvtest {

class EventLog {
public:
    // The callback's data is a small integer handed in the pointer.
    void Record(int event, void* data)
    {
        std::lock_guard<std::mutex> lock(m_cs);
        m_events.emplace_back(event, static_cast<int>(reinterpret_cast<intptr_t>(data)));
    }
    // How often the event came, with this data (any data for -1).
    int Count(int event, int data = -1) const
    {
        std::lock_guard<std::mutex> lock(m_cs);
        int n = 0;
        for (const auto& [e, d] : m_events)
            n += e == event && (data < 0 || d == data);
        return n;
    }
    std::vector<std::pair<int, int>> Events() const
    {
        std::lock_guard<std::mutex> lock(m_cs);
        return m_events;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_cs);
        m_events.clear();
    }

private:
    mutable std::mutex m_cs;
    std::vector<std::pair<int, int>> m_events;
};

} // namespace orvtest
