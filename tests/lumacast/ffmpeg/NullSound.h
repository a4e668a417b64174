#pragma once
// Sound options for tests on a machine without a sound card: ALSA's null
// device as the only input and output.
#include "lumacast/src/codec/ffmpeg/AlsaAudio.h"

namespace lumatest {

inline lumacast::ff::SoundOptions NullSound()
{
    lumacast::ff::SoundOptions o;
    o.listSystem = false;
    o.extraInputs = {"null"};
    o.extraOutputs = {"null"};
    return o;
}

} // namespace lumatest
