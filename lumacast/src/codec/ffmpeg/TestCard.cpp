#include "lumacast/src/codec/ffmpeg/TestCard.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace lumacast::ff {

namespace {

constexpr uint8_t kBars[8][3] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                                 {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {40, 40, 40}};
constexpr int kStampCells = 40; // per row
constexpr int kStampRows = 2;
constexpr int kStampBits = kStampCells * kStampRows; // 32 tick + 32 time + 16 check
constexpr uint8_t kCellOn = 235;
constexpr uint8_t kCellOff = 16;

// 5 x 7 glyphs, one byte a row, the lowest 5 bits left to right from bit 4.
struct Glyph {
    char c;
    uint8_t rows[7];
};
constexpr Glyph kGlyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
};

const Glyph* FindGlyph(char c)
{
    for (const Glyph& g : kGlyphs)
        if (g.c == c)
            return &g;
    return nullptr;
}

uint16_t StampCheck(uint32_t tick, uint32_t ms)
{
    uint32_t v = tick ^ (tick >> 16) ^ (ms * 0x9E37u) ^ (ms >> 16) ^ 0xA5C3u;
    return static_cast<uint16_t>(v);
}

void FillRect(ByteBuffer& rgb, int width, int height, int x0, int y0, int w, int h, const uint8_t* colour)
{
    const int x1 = std::min(width, x0 + w), y1 = std::min(height, y0 + h);
    x0 = std::max(0, x0);
    y0 = std::max(0, y0);
    for (int y = y0; y < y1; ++y) {
        uint8_t* p = rgb.data() + (size_t(y) * size_t(width) + size_t(x0)) * 3;
        for (int x = x0; x < x1; ++x, p += 3)
            std::memcpy(p, colour, 3);
    }
}

// Where stamp cell i of row r lies.
void CellRect(int width, int height, int row, int i, int& x, int& y, int& w, int& h)
{
    const int cellH = std::max(1, height / 30);
    x = i * width / kStampCells;
    w = (i + 1) * width / kStampCells - x;
    y = height - (kStampRows - row) * cellH;
    h = cellH;
}

} // namespace

std::string CardTimeText(uint32_t msOfDay)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%02u:%02u:%02u.%03u", (msOfDay / 3600000) % 24, (msOfDay / 60000) % 60,
                  (msOfDay / 1000) % 60, msOfDay % 1000);
    return text;
}

void DrawTestCard(const CardStamp& stamp, int width, int height, ByteBuffer& rgb)
{
    rgb.assign(size_t(std::max(0, width)) * size_t(std::max(0, height)) * 3, 0);
    if (width <= 0 || height <= 0)
        return;
    const size_t rowBytes = size_t(width) * 3;
    // Colour bars drifting left, about a fifth of the picture a second.
    // Edges fall on even pixels, so the half-size colour planes of YUV 4:2:0
    // hold them without bleeding.
    const int shift = int((stamp.tick / 5) * uint32_t(width) / 1000 % uint32_t(width)) & ~1;
    for (int x = 0; x < width; ++x)
        std::memcpy(rgb.data() + size_t(x) * 3, kBars[((x + shift) % width) * 8 / width], 3);
    for (int y = 1; y < height; ++y)
        std::memcpy(rgb.data() + size_t(y) * rowBytes, rgb.data(), rowBytes);
    // A grey square walking down and back up every four seconds.
    const int side = std::max(2, std::min(width, height) / 6) & ~1;
    const int travel = std::max(1, height - side - height / 15);
    const uint32_t phase = stamp.tick % 4000;
    const int top = int((phase < 2000 ? phase : 4000 - phase) * uint32_t(travel) / 2000) & ~1;
    const uint8_t grey[3] = {128, 128, 128};
    FillRect(rgb, width, height, (width / 2 - side / 2) & ~1, top, side, side, grey);
    // The capture time, white on black.
    const std::string text = CardTimeText(stamp.msOfDay);
    const int scale = std::max(1, height / 120);
    const uint8_t black[3] = {0, 0, 0}, white[3] = {255, 255, 255};
    FillRect(rgb, width, height, 0, 0, int(text.size()) * 6 * scale + 2 * scale, 9 * scale, black);
    for (size_t k = 0; k < text.size(); ++k) {
        const Glyph* g = FindGlyph(text[k]);
        if (g == nullptr)
            continue;
        for (int gy = 0; gy < 7; ++gy)
            for (int gx = 0; gx < 5; ++gx)
                if (g->rows[gy] & (0x10 >> gx))
                    FillRect(rgb, width, height, scale + (int(k) * 6 + gx) * scale, scale + gy * scale, scale, scale,
                             white);
    }
    // The stamp: tick, time of day and their check, lowest bit first.
    const uint16_t check = StampCheck(stamp.tick, stamp.msOfDay);
    for (int bit = 0; bit < kStampBits; ++bit) {
        bool on = bit < 32 ? (stamp.tick >> bit) & 1 : bit < 64 ? (stamp.msOfDay >> (bit - 32)) & 1
                                                                : (check >> (bit - 64)) & 1;
        int x, y, w, h;
        CellRect(width, height, bit / kStampCells, bit % kStampCells, x, y, w, h);
        const uint8_t level[3] = {on ? kCellOn : kCellOff, on ? kCellOn : kCellOff, on ? kCellOn : kCellOff};
        FillRect(rgb, width, height, x, y, w, h, level);
    }
}

bool ReadTestCardStamp(const uint8_t* rgb, int width, int height, CardStamp& stamp)
{
    if (rgb == nullptr || width < kStampCells || height < 30)
        return false;
    uint32_t tick = 0, ms = 0, check = 0;
    for (int bit = 0; bit < kStampBits; ++bit) {
        int x, y, w, h;
        CellRect(width, height, bit / kStampCells, bit % kStampCells, x, y, w, h);
        // The middle of the cell, away from edges the codec smears.
        const int cx = x + w / 2, cy = y + h / 2;
        unsigned sum = 0, n = 0;
        for (int yy = std::max(0, cy - h / 4); yy <= std::min(height - 1, cy + h / 4); ++yy)
            for (int xx = std::max(0, cx - w / 4); xx <= std::min(width - 1, cx + w / 4); ++xx) {
                const uint8_t* p = rgb + (size_t(yy) * size_t(width) + size_t(xx)) * 3;
                sum += p[0] + p[1] + p[2];
                n += 3;
            }
        const uint32_t on = n != 0 && sum / n > (kCellOn + kCellOff) / 2 ? 1 : 0;
        if (bit < 32)
            tick |= on << bit;
        else if (bit < 64)
            ms |= on << (bit - 32);
        else
            check |= on << (bit - 64);
    }
    if (check != StampCheck(tick, ms))
        return false;
    stamp.tick = tick;
    stamp.msOfDay = ms;
    return true;
}

} // namespace lumacast::ff
