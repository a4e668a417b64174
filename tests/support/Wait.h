#pragma once
// Waiting for something another thread or process does, with a time limit.
// Header-only: bench programs include test rigs without linking orv_test_support.
#include <chrono>
#include <functional>
#include <thread>

namespace orvtest {

// Checks condition every pollMs until it holds (true) or timeoutMs have passed
// (false, after one last check).
inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 20000, int pollMs = 20)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
    return true;
}

} // namespace orvtest
