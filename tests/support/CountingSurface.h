#pragma once
// A video surface that counts every frame drawn on it and keeps the last
// width, for tests that only ask whether (and how wide) the picture comes.
#include <atomic>
#include <cstddef>

#include "lumacast/CommunicateInterface.h"

namespace orvtest {

struct CountingSurface : IVideoSurface {
    std::atomic<int> frames {0};
    std::atomic<int> width {0};
    void DrawFrame(int w, int, const unsigned char*, size_t) override
    {
        width = w;
        ++frames;
    }
};

} // namespace orvtest
