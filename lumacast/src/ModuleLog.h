#pragma once
// The library's own log object: the log facility linked into the library,
// kept apart from the host's (its file is Lumacast<date>.log beside the
// library, each file it opens starts with the library's version line).
#include <string>

namespace lumacast {

// Sets the module log up once per process: name, version line, rename text.
void ConfigureModuleLog();
// The folder of the library's own file (of the program when it is linked in
// statically), symbolic links resolved.
std::string ModuleFolder();
// "<folder of the library>/data/log/" where that is the running user's own,
// else their $XDG_STATE_HOME/orvelle/.
std::string ModuleLogDir();

// Each interface object holds the module log while it lives: the last one to
// go stops it (its records are written out), and a new object after that
// starts it again.
void HoldModuleLog();
void ReleaseModuleLog();

} // namespace lumacast
