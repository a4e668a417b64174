// A codec module built for another seam version: its factory refuses every call.
#include "lumacast/src/codec/Pictavox.h"

extern "C" __attribute__((visibility("default"))) int LumacastCreateCodecs(int, lumacast::CodecSet*)
{
    return 0;
}
