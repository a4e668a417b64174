#pragma once
// Shared pieces of the fuzzing harnesses: the property check that stops the
// run on a violation, so libFuzzer and the seed replay both report it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond)                                                                  \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "%s:%d: property violated: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)

// Whether `count` items (4-byte index, 1-byte length, data), the first at
// `first`, all lie within the first n bytes: the rule every message reader
// must follow, written out here independently of the readers.
inline bool ItemsFit(const uint8_t* data, size_t n, uint32_t count, size_t first)
{
    size_t p = first;
    for (uint32_t i = 0; i < count; ++i) {
        if (p + 5 > n || p + 5 + data[p + 4] > n)
            return false;
        p += 5 + data[p + 4];
    }
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size);
