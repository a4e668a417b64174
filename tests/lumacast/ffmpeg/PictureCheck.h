#pragma once
// What the codec tests measure pictures with: a surface that keeps the last
// picture it was given, and the peak signal-to-noise ratio of two pictures.
#include "lumacast/include/lumacast/CommunicateInterface.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

namespace lumatest {

class KeptSurface : public IVideoSurface {
public:
    void DrawFrame(int width, int height, const unsigned char* rgb, size_t length) override
    {
        std::lock_guard<std::mutex> lock(m_cs);
        m_width = width;
        m_height = height;
        m_rgb.assign(rgb, rgb + length);
        ++frames;
    }
    std::vector<uint8_t> Last(int& width, int& height)
    {
        std::lock_guard<std::mutex> lock(m_cs);
        width = m_width;
        height = m_height;
        return m_rgb;
    }
    std::atomic<int> frames {0};

private:
    std::mutex m_cs;
    int m_width = 0;
    int m_height = 0;
    std::vector<uint8_t> m_rgb;
};

// In dB; 0 for pictures of different sizes, 99 for equal ones.
inline double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    if (a.size() != b.size() || a.empty())
        return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    if (sum == 0)
        return 99;
    return 10 * std::log10(255.0 * 255.0 / (sum / double(a.size())));
}

} // namespace lumatest
