#pragma once
// The FFmpeg, V4L2 and ALSA backend is a module of its own beside the
// library (libLumacastFfmpeg.so), loaded the first time a camera, decoder
// or sound device is used: a host that only waits never maps libavcodec.
// The module exports one factory function; its codec objects are used
// through the seam's virtual calls only.
#include "lumacast/src/codec/Pictavox.h"

#include <string>

namespace lumacast {

// Raised whenever the seam (Pictavox.h, MediaFormats.h) changes shape, so a
// module left over from another build is refused instead of misread.
constexpr int kCodecModuleVersion = 1;
constexpr const char* kCodecModuleFile = "libLumacastFfmpeg.so";
constexpr const char* kCodecFactoryName = "LumacastCreateCodecs";

// Fills `codecs` for a new engine; 0 when the module was built for another
// seam version or cannot make its objects.
using CodecFactory = int (*)(int version, CodecSet* codecs);

// The module beside the library (beside the program when the library is
// linked in statically).
std::string DefaultCodecModulePath();

// Whether a module is unmapped when its last holder lets go. Not under the
// sanitizers: their leak check cannot see into code that is gone, and every
// allocation the unloaded libraries kept would show up as a leak.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kCodecModulesUnmap = false;
#else
constexpr bool kCodecModulesUnmap = true;
#endif

// A loaded module, unloaded (see kCodecModulesUnmap) when its last holder lets go. Whoever keeps
// objects the module made keeps this too, and lets it go after them.
class CCodecModule;
using CodecModulePtr = std::shared_ptr<CCodecModule>;

// A new set of codec objects from the module at `path`, loaded by the first
// call (or again after it was unloaded) and shared by every holder. False
// with "no codec module: <path>: <reason>" in error; a failed load is tried
// again on the next call (the file may have been installed meanwhile).
bool CreateModuleCodecs(const std::string& path, CodecSet& codecs, CodecModulePtr& module, std::string& error);

} // namespace lumacast
