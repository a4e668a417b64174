// The one function the codec module exports: the video library calls it for
// each new engine's camera, display and sound objects.
#include "lumacast/src/codec/ffmpeg/FfmpegCodecs.h"
#include "lumacast/src/codec/module/CodecModule.h"

#include <alsa/asoundlib.h>

extern "C" __attribute__((visibility("default"))) int LumacastCreateCodecs(int version, lumacast::CodecSet* codecs)
{
    static_assert(std::is_same_v<decltype(&LumacastCreateCodecs), lumacast::CodecFactory>);
    if (version != lumacast::kCodecModuleVersion || codecs == nullptr)
        return 0;
    // Nothing thrown leaves the module.
    try {
        *codecs = lumacast::ff::CreateFfmpegCodecs();
    } catch (...) {
        return 0;
    }
    return 1;
}

// The module may be unloaded while ALSA stays loaded for someone else: its
// error handler must not point into code that is gone.
__attribute__((destructor)) static void ForgetAlsaErrorHandler()
{
    snd_lib_error_set_handler(nullptr);
}
