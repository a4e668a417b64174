// ini_set_default FILE SECTION KEY VALUE: writes KEY=VALUE into SECTION of
// the configuration FILE unless the key is already there (any value is left
// as it is), keeping every other line. For build steps that prepare the
// configuration beside the test programs.
#include "platform/Ini.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fputs("usage: ini_set_default FILE SECTION KEY VALUE\n", stderr);
        return 2;
    }
    const std::string path = argv[1], section = argv[2], key = argv[3], value = argv[4];
    // Two different defaults tell a key that is there (the same answer twice) from one that is not.
    if (platform::GetPrivateProfileString(section, key, "\x01", 64, path) ==
        platform::GetPrivateProfileString(section, key, "\x02", 64, path))
        return 0;
    if (!platform::WritePrivateProfileString(section, key, value, path)) {
        std::fprintf(stderr, "ini_set_default: cannot write %s\n", path.c_str());
        return 1;
    }
    return 0;
}
