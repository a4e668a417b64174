#pragma once
// One picture into a file: a BMP for a path ending in .bmp, otherwise a
// JPEG (.jpg, .jpeg or any other name).
#include "lumacast/src/codec/ffmpeg/AvSupport.h"

#include <string>

namespace lumacast::ff {

bool WritePhoto(const std::string& path, const AVFrame* picture, std::string& error);

} // namespace lumacast::ff
