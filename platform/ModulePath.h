#pragma once
// Where the running program lives. Every program builds its paths from its
// own folder: <folder>/conf/config.ini and <folder>/data/log/.
#include <string>

namespace platform {

// Full path of the program file, from /proc/self/exe.
std::string GetModuleFileName();
// The program's folder, without a trailing '/'.
std::string GetModuleFolder();
// The program file's name without folder and extension.
std::string GetModuleBaseName();
// The part of a path after its last '/' or '\' (the whole text if none).
std::string PathLastComponent(const std::string& path);
// The part of a path before its last '/' or '\' (empty if none).
std::string PathParent(const std::string& path);
// Creates every missing folder of the path; true when all exist afterwards.
bool CreateMultiDir(const std::string& path);

} // namespace platform
