#pragma once
// The library's own log object: the log facility linked into the library,
// kept apart from the host's (its file is Lumacast<date>.log beside the
// library, each file it opens starts with the library's version line).
#include <string>

namespace lumacast {

// Sets the module log up once per process: name, version line, rename text.
void ConfigureModuleLog();
// "<folder of the library>/data/log/" where that is the running user's own,
// else their $XDG_STATE_HOME/orvelle/.
std::string ModuleLogDir();

// Each interface object holds the module log while it lives: the last one to
// go stops it (its records are written out), and a new object after that
// starts it again.
void HoldModuleLog();
void ReleaseModuleLog();

} // namespace lumacast
