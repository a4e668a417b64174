#pragma once
// How many times slower than a plain build this build runs: the one factor
// for waits and margins that are only about speed, never about what a
// program does. ThreadSanitizer makes every memory access and lock cost
// several times more, AddressSanitizer about twice.
// Header-only: bench programs include test rigs without linking orv_test_support.

namespace orvtest {

#if defined(__SANITIZE_THREAD__)
constexpr int kSlowness = 4;
#elif defined(__SANITIZE_ADDRESS__)
constexpr int kSlowness = 2;
#else
constexpr int kSlowness = 1;
#endif

// A time a plain build needs at most, in this build.
constexpr int Slow(int ms)
{
    return ms * kSlowness;
}

} // namespace orvtest
