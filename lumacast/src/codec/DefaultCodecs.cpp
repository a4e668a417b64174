#include "lumacast/src/codec/Pictavox.h"
#include "lumacast/src/codec/SyntheticAudio.h"
#include "lumacast/src/codec/SyntheticPictavox.h"
#if defined(LUMACAST_CODEC_FFMPEG)
#include "lumacast/src/codec/module/CodecModule.h"
#include "lumacast/src/codec/module/ModuleCodecs.h"
#endif

namespace lumacast {

CodecSet CreateDefaultCodecs()
{
#if defined(LUMACAST_CODEC_FFMPEG)
    return CreateModuleBackedCodecs(DefaultCodecModulePath());
#else
    CodecSet set;
    set.camera = std::make_unique<CSyntheticPictavox>();
    set.display = std::make_unique<CSyntheticPictavox>();
    set.sound = std::make_unique<CSyntheticAudio>();
    return set;
#endif
}

} // namespace lumacast
