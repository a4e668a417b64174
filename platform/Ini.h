#pragma once
// Private-profile (INI) files, with the Windows behaviour the programs rely
// on: section and key names match without regard to case; a missing file,
// section or key gives the default; writing creates what is missing and keeps
// every other line. A UTF-8 byte-order mark before the first line is
// skipped (and kept when the file is written).
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// Leading digits (with an optional sign) of the value, like
// GetPrivateProfileInt; a value without leading digits gives 0; a missing key
// gives the default.
int GetPrivateProfileInt(const std::string& section, const std::string& key, int defaultValue,
                         const std::string& path);

// A number setting that must lie in a range.
struct IntSetting {
    int value = 0;           // the number, or the default when missing or out of range
    bool outOfRange = false; // present but outside the range: the caller says so, the default applies
    std::string text;        // the value as written (empty when missing)
};

// The leading digits (with an optional sign) of the value, as
// GetPrivateProfileInt reads them, but checked against [minValue, maxValue]
// without overflowing on any number of digits.
IntSetting GetPrivateProfileIntInRange(const std::string& section, const std::string& key, int defaultValue,
                                       long long minValue, long long maxValue, const std::string& path);

// The value (blanks around it removed, one pair of surrounding quotes
// dropped), cut to bufferSize - 1 bytes as a Windows buffer of that size
// would hold it. bufferSize 0 gives an empty text.
std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& defaultValue, size_t bufferSize,
                                    const std::string& path);

// Sets section/key to value, creating the file, the section and the key as
// needed. Returns false when the file cannot be written.
bool WritePrivateProfileString(const std::string& section, const std::string& key,
                               const std::string& value, const std::string& path);

// Every key=value line of the first section of that name, in file order
// (values as GetPrivateProfileString gives them, uncut); a missing file or
// section gives none.
std::vector<std::pair<std::string, std::string>> GetPrivateProfileSection(const std::string& section,
                                                                          const std::string& path);

} // namespace platform
