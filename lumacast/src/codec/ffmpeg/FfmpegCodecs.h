#pragma once
// The codec objects of the FFmpeg backend for a new engine.
#include "lumacast/src/codec/Pictavox.h"

namespace lumacast::ff {

// Camera and display on FFmpeg and V4L2, sound on ALSA. The test card is a
// camera when "BaseParam" "testcamera" is 1 in conf/config.ini beside the
// program (default 0).
CodecSet CreateFfmpegCodecs();

// The test-camera setting of a configuration file.
bool TestCameraWanted(const std::string& iniPath);

} // namespace lumacast::ff
