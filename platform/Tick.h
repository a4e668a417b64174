#pragma once
// Millisecond tick from the steady clock, like GetTickCount: wraps at 2^32,
// so differences must be taken as unsigned.
#include <chrono>
#include <cstdint>

namespace platform {

inline uint32_t GetTickCount()
{
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The calling thread's numeric id, as shown in log records.
int CurrentThreadId();

} // namespace platform
