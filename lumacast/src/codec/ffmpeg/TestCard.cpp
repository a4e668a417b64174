/*
 * Draws the test picture for a given tick and time of day, and reads those two values back from an
 * RGB copy. Draw composes the card once for both pixel formats, working through Canvas: Fill clips
 * a rectangle and the RGB or YUV subclass paints it. Later parts cover earlier ones, so the order
 * is bars, square, time text, stamp. The stamp's writer and reader share CellRect and StampCheck,
 * and a change to either makes cards drawn before it unreadable. The picture depends on nothing
 * but the stamp and the size.
 */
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

// Folds both values into 16 bits; unsigned overflow simply wraps. The constant at the end makes
// the check of two zeros 0xA5C3 instead of 0, so an all-black picture, which reads as zeros
// throughout, is not taken for a stamp.
uint16_t StampCheck(uint32_t tick, uint32_t ms)
{
    uint32_t v = tick ^ (tick >> 16) ^ (ms * 0x9E37u) ^ (ms >> 16) ^ 0xA5C3u;
    return static_cast<uint16_t>(v);
}

// Where the card is drawn: rectangles of one colour.
class Canvas {
public:
    Canvas(int width, int height) : m_width(width), m_height(height) {}
    virtual ~Canvas() = default;
    // Clipped to the picture.
    void Fill(int x0, int y0, int w, int h, const uint8_t* rgb)
    {
        // The far edges are computed before x0 and y0 are raised to 0, otherwise the rectangle
        // would move instead of being cut. With x0 = -3 and w = 10, columns 0 to 6 remain.
        const int x1 = std::min(m_width, x0 + w), y1 = std::min(m_height, y0 + h);
        x0 = std::max(0, x0);
        y0 = std::max(0, y0);
        if (x0 < x1 && y0 < y1)
            Paint(x0, y0, x1, y1, rgb);
    }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    // Copies the first row over every other one: the colour bars run from top
    // to bottom, so one row of them is painted and the rest copied, a few
    // hundred row copies instead of thousands of short fills.
    virtual void RepeatFirstRow() = 0;

protected:
    const int m_width, m_height;

    // Fill calls this with a non-empty rectangle inside the picture; x1 and y1 are one past the
    // last column and row. Implementations rely on that and do not check bounds.
    virtual void Paint(int x0, int y0, int x1, int y1, const uint8_t* rgb) = 0;
};

void RepeatRow(uint8_t* plane, size_t rowBytes, int rows)
{
    for (int y = 1; y < rows; ++y)
        std::memcpy(plane + size_t(y) * rowBytes, plane, rowBytes);
}

class RgbCanvas : public Canvas {
public:
    RgbCanvas(int width, int height, ByteBuffer& rgb) : Canvas(width, height), m_rgb(rgb)
    {
        m_rgb.assign(size_t(width) * size_t(height) * 3, 0);
    }
    void RepeatFirstRow() override { RepeatRow(m_rgb.data(), size_t(m_width) * 3, m_height); }

protected:
    void Paint(int x0, int y0, int x1, int y1, const uint8_t* rgb) override
    {
        // Sets the top row pixel by pixel, then copies it to the rows below.
        uint8_t* first = m_rgb.data() + (size_t(y0) * size_t(m_width) + size_t(x0)) * 3;
        for (int x = x0; x < x1; ++x)
            std::memcpy(first + size_t(x - x0) * 3, rgb, 3);
        const size_t bytes = size_t(x1 - x0) * 3;
        for (int y = y0 + 1; y < y1; ++y)
            std::memcpy(m_rgb.data() + (size_t(y) * size_t(m_width) + size_t(x0)) * 3, first, bytes);
    }

private:
    ByteBuffer& m_rgb;
};

class YuvCanvas : public Canvas {
public:
    // The colour planes are rounded up so that an odd last column or row has colour too: a 5 x 5
    // picture takes 25 bytes of brightness and two planes of 3 x 3, 43 bytes in all.
    YuvCanvas(int width, int height, ByteBuffer& yuv)
        : Canvas(width, height), m_cw((width + 1) / 2), m_ch((height + 1) / 2), m_yuv(yuv)
    {
        // Not cleared first: the colour bars cover every pixel of every plane.
        m_yuv.resize(size_t(width) * size_t(height) + 2 * size_t(m_cw) * size_t(m_ch));
    }
    void RepeatFirstRow() override
    {
        uint8_t* u = m_yuv.data() + size_t(m_width) * size_t(m_height);
        RepeatRow(m_yuv.data(), size_t(m_width), m_height);
        RepeatRow(u, size_t(m_cw), m_ch);
        RepeatRow(u + size_t(m_cw) * size_t(m_ch), size_t(m_cw), m_ch);
    }

protected:
    void Paint(int x0, int y0, int x1, int y1, const uint8_t* rgb) override
    {
        // The extra half in each offset rounds to nearest when the cast cuts off the fraction.
        // White gives 235.5 and so Y 235, black gives Y 16, and for any grey the colour terms
        // cancel, leaving U and V at 128.
        const double r = rgb[0], g = rgb[1], b = rgb[2];
        const uint8_t Y = uint8_t(16.5 + (65.481 * r + 128.553 * g + 24.966 * b) / 255);
        const uint8_t U = uint8_t(128.5 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255);
        const uint8_t V = uint8_t(128.5 + (112.0 * r - 93.786 * g - 18.214 * b) / 255);
        for (int y = y0; y < y1; ++y)
            std::memset(m_yuv.data() + size_t(y) * size_t(m_width) + size_t(x0), Y, size_t(x1 - x0));
        uint8_t* u = m_yuv.data() + size_t(m_width) * size_t(m_height);
        uint8_t* v = u + size_t(m_cw) * size_t(m_ch);
        // Covers each 2 x 2 block the rectangle touches: columns 3 to 5 (x1 = 6) set colour
        // columns 1 and 2. A rectangle with odd edges thus also tints the neighbouring pixels in
        // its blocks.
        for (int y = y0 / 2; y < (y1 + 1) / 2; ++y) {
            std::memset(u + size_t(y) * size_t(m_cw) + size_t(x0 / 2), U, size_t((x1 + 1) / 2 - x0 / 2));
            std::memset(v + size_t(y) * size_t(m_cw) + size_t(x0 / 2), V, size_t((x1 + 1) / 2 - x0 / 2));
        }
    }

private:
    const int m_cw, m_ch;
    ByteBuffer& m_yuv;
};

// Where stamp cell i of row r lies.
void CellRect(int width, int height, int row, int i, int& x, int& y, int& w, int& h)
{
    // Each cell ends where the next begins, so rounding leaves no gaps: at width 100, cell 0
    // covers columns 0 and 1 and cell 1 columns 2 to 4. At height 240 the cells are 8 high and the
    // rows start at 224 and 232.
    const int cellH = std::max(1, height / 30);
    x = i * width / kStampCells;
    w = (i + 1) * width / kStampCells - x;
    y = height - (kStampRows - row) * cellH;
    h = cellH;
}

} // namespace

std::string CardTimeText(uint32_t msOfDay)
{
    // The remainders limit each field's digits, so the text is always 12 characters plus the
    // terminator. 45296789 gives 12:34:56.789, and values past a day wrap round.
    char text[16];
    std::snprintf(text, sizeof(text), "%02u:%02u:%02u.%03u", (msOfDay / 3600000) % 24, (msOfDay / 60000) % 60,
                  (msOfDay / 1000) % 60, msOfDay % 1000);
    return text;
}

namespace {

void Draw(const CardStamp& stamp, Canvas& c)
{
    const int width = c.Width(), height = c.Height();
    if (width <= 0 || height <= 0)
        return;
    // Colour bars drifting left, about a fifth of the picture a second. Edges
    // fall on even pixels, so the half-size colour planes of YUV 4:2:0 hold
    // them without bleeding.
    const int shift = int((stamp.tick / 5) * uint32_t(width) / 1000 % uint32_t(width)) & ~1;
    // Each pass joins neighbouring pixels of one bar into a single fill, one row high. At width
    // 320 and tick 1000 the shift is 64, so the first fill is bar 1 for columns 0 to 15. A bar cut
    // by the left edge comes back at the right.
    for (int x = 0; x < width;) {
        const int bar = ((x + shift) % width) * 8 / width;
        int end = x + 1;
        while (end < width && ((end + shift) % width) * 8 / width == bar)
            ++end;
        c.Fill(x, 0, end - x, 1, kBars[bar]);
        x = end;
    }
    c.RepeatFirstRow();
    // A grey square walking down and back up every four seconds.
    const int side = std::max(2, std::min(width, height) / 6) & ~1;
    // Leaves out the height of the two stamp rows. At 320 x 240 the side is 40 and the travel 184,
    // so the square's lowest position ends at row 224, where the stamp begins.
    const int travel = std::max(1, height - side - height / 15);
    const uint32_t phase = stamp.tick % 4000;
    // Phases 1000 and 3000 both count as 1000, half the way: the first going down, the second
    // coming up.
    const int top = int((phase < 2000 ? phase : 4000 - phase) * uint32_t(travel) / 2000) & ~1;
    const uint8_t grey[3] = {128, 128, 128};
    c.Fill((width / 2 - side / 2) & ~1, top, side, side, grey);
    // The capture time, white on black.
    const std::string text = CardTimeText(stamp.msOfDay);
    // Each character takes 6 by scale pixels, five for the glyph and one as a gap. At height 240
    // the scale is 2 and the black box is 148 x 18.
    const int scale = std::max(1, height / 120);
    const uint8_t black[3] = {0, 0, 0}, white[3] = {255, 255, 255};
    c.Fill(0, 0, int(text.size()) * 6 * scale + 2 * scale, 9 * scale, black);
    for (size_t k = 0; k < text.size(); ++k) {
        const Glyph* g = FindGlyph(text[k]);
        if (g == nullptr)
            continue;
        for (int gy = 0; gy < 7; ++gy)
            for (int gx = 0; gx < 5; ++gx)
                if (g->rows[gy] & (0x10 >> gx))
                    c.Fill(scale + (int(k) * 6 + gx) * scale, scale + gy * scale, scale, scale, white);
    }
    // The stamp: tick, time of day and their check, lowest bit first.
    const uint16_t check = StampCheck(stamp.tick, stamp.msOfDay);
    // Bit 40 opens the second row and carries bit 8 of the time; bits 64 to 79 hold the check.
    for (int bit = 0; bit < kStampBits; ++bit) {
        bool on = bit < 32 ? (stamp.tick >> bit) & 1 : bit < 64 ? (stamp.msOfDay >> (bit - 32)) & 1
                                                                : (check >> (bit - 64)) & 1;
        int x, y, w, h;
        CellRect(width, height, bit / kStampCells, bit % kStampCells, x, y, w, h);
        const uint8_t level[3] = {on ? kCellOn : kCellOff, on ? kCellOn : kCellOff, on ? kCellOn : kCellOff};
        c.Fill(x, y, w, h, level);
    }
}

} // namespace

void DrawTestCard(const CardStamp& stamp, int width, int height, ByteBuffer& rgb)
{
    // Negative sizes become 0, which gives an empty buffer, and Draw returns before dividing by
    // the width.
    RgbCanvas canvas(std::max(0, width), std::max(0, height), rgb);
    Draw(stamp, canvas);
}

void DrawTestCardYuv(const CardStamp& stamp, int width, int height, ByteBuffer& yuv)
{
    YuvCanvas canvas(std::max(0, width), std::max(0, height), yuv);
    Draw(stamp, canvas);
}

bool ReadTestCardStamp(const uint8_t* rgb, int width, int height, CardStamp& stamp)
{
    // Below 40 columns some cells would have no width at all.
    if (rgb == nullptr || width < kStampCells || height < 30)
        return false;
    uint32_t tick = 0, ms = 0, check = 0;
    for (int bit = 0; bit < kStampBits; ++bit) {
        int x, y, w, h;
        CellRect(width, height, bit / kStampCells, bit % kStampCells, x, y, w, h);
        // The middle of the cell, away from edges the codec smears.
        const int cx = x + w / 2, cy = y + h / 2;
        // Averages all three channels over about the middle half of the cell, for instance 5 x 5
        // pixels of an 8 x 8 cell. The cell counts as on above 125, midway between the two levels.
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
    // The caller's stamp is written only after the check matches, so it keeps its old contents on
    // failure.
    if (check != StampCheck(tick, ms))
        return false;
    stamp.tick = tick;
    stamp.msOfDay = ms;
    return true;
}

} // namespace lumacast::ff
