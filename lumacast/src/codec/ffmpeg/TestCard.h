#pragma once
// The test camera's picture: moving colour bars, a walking square, the
// capture time of day written in the top left corner, and along the bottom
// a stamp of two rows of black and white cells that carries the capture
// tick and time in machine-readable form. The stamp survives compression,
// so a receiver can tell when the frame it shows was taken, and the picture
// can be drawn again from the stamp alone to measure what the codec lost.
#include "lumacast/src/codec/Pictavox.h"

#include <cstdint>

namespace lumacast::ff {

struct CardStamp {
    uint32_t tick = 0;     // GetTickCount at capture
    uint32_t msOfDay = 0;  // local time of day at capture, milliseconds
};

// The picture of one capture, width x height RGB (3 bytes a pixel, rows top down).
void DrawTestCard(const CardStamp& stamp, int width, int height, ByteBuffer& rgb);
// The same picture as packed YUV 4:2:0 (BT.601, limited range), as a camera
// delivers it: no colour conversion needed before the encoder.
void DrawTestCardYuv(const CardStamp& stamp, int width, int height, ByteBuffer& yuv);

// Reads the stamp back from an RGB picture of the card (of any size the card
// was drawn at). False when the cells do not check.
bool ReadTestCardStamp(const uint8_t* rgb, int width, int height, CardStamp& stamp);

// The time-of-day text the card shows for a stamp ("HH:MM:SS.mmm").
std::string CardTimeText(uint32_t msOfDay);

} // namespace lumacast::ff
