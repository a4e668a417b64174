#pragma once
// A thread with an owner: started once, asked to stop through the events it
// waits on, and waited for. A wait for it also ends while it is inside the
// host's callback, so a host that stops the library from its callback (or
// while another thread sits in the callback waiting for the host) never
// waits for a thread that is waiting for it.
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace lumacast {

class CWorker {
public:
    CWorker() = default;
    ~CWorker() { Join(); }
    CWorker(const CWorker&) = delete;
    CWorker& operator=(const CWorker&) = delete;

    // False when it runs already or the thread cannot be created.
    bool Start(std::function<void()> body)
    {
        std::lock_guard<std::mutex> lock(m_csStart);
        if (Running())
            return false;
        if (m_thread.joinable())
            m_thread.join();
        m_bDone = false;
        m_bStarted = true;
        try {
            m_thread = std::thread([this, body = std::move(body)] {
                t_pCurrent = this;
                body();
                t_pCurrent = nullptr;
                {
                    std::lock_guard<std::mutex> l(m_csState);
                    m_bDone = true;
                }
                m_cond.notify_all();
            });
        } catch (...) {
            m_bStarted = false;
            m_bDone = true;
            return false;
        }
        return true;
    }

    bool Running() const { return m_bStarted && !m_bDone; }

    // Waits at most ms for the thread to end, or to be inside the callback.
    // True when it has ended (or never ran).
    bool WaitEnd(int ms)
    {
        if (IsSelf())
            return false;
        std::unique_lock<std::mutex> lock(m_csState);
        m_cond.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_bDone || m_bInCallback; });
        return m_bDone || !m_bStarted;
    }

    // Waits for the thread to end and joins it; a thread never waits for itself.
    void Join()
    {
        std::lock_guard<std::mutex> lock(m_csStart);
        if (!m_thread.joinable())
            return;
        if (IsSelf())
            m_thread.detach();
        else
            m_thread.join();
    }
    bool JoinIfDone()
    {
        if (Running())
            return false;
        Join();
        return true;
    }

    bool IsSelf() const { return t_pCurrent == this; }

    // The worker the calling thread runs, or null for a host thread.
    static CWorker* Current() { return t_pCurrent; }
    void SetInCallback(bool inside)
    {
        {
            std::lock_guard<std::mutex> l(m_csState);
            m_bInCallback = inside;
        }
        m_cond.notify_all();
    }

private:
    static inline thread_local CWorker* t_pCurrent = nullptr;
    std::mutex m_csStart;
    std::mutex m_csState;
    std::condition_variable m_cond;
    std::thread m_thread;
    std::atomic<bool> m_bStarted {false};
    std::atomic<bool> m_bDone {true};
    bool m_bInCallback = false;
};

} // namespace lumacast
