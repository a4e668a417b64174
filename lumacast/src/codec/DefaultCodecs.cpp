#include "lumacast/src/codec/Pictavox.h"
#include "lumacast/src/codec/SyntheticAudio.h"
#include "lumacast/src/codec/SyntheticPictavox.h"

namespace lumacast {

CodecSet CreateDefaultCodecs()
{
    CodecSet set;
    set.camera = std::make_unique<CSyntheticPictavox>();
    set.display = std::make_unique<CSyntheticPictavox>();
    set.sound = std::make_unique<CSyntheticAudio>();
    return set;
}

} // namespace lumacast
