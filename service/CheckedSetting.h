#pragma once
// A number from config.ini that must lie in a range: out of it (a port over
// 65535, an interval of 99999999999 minutes) the key is named in an ERROR
// record and the default applies.
#include <string>

namespace orv {

int ReadCheckedSetting(const std::string& section, const std::string& key, int defaultValue, long long minValue,
                       long long maxValue, const std::string& configPath);

// For a value that is missing rather than out of range: `missingValue`
// (the setting's current value when settings are reloaded).
int ReadCheckedSetting(const std::string& section, const std::string& key, int missingValue, int defaultValue,
                       long long minValue, long long maxValue, const std::string& configPath);

} // namespace orv
