#include "service/CheckedSetting.h"

#include <mutex>
#include <set>

#include "common/log/Log.h"
#include "platform/Ini.h"

namespace orv {

namespace {

// Settings are reloaded every ten seconds: each bad value is named once.
bool FirstReport(const std::string& what)
{
    static std::mutex s_csReported;
    static std::set<std::string> s_reported;
    std::lock_guard<std::mutex> lock(s_csReported);
    // Bounded: a file edited over and over cannot grow the set without end.
    if (s_reported.size() > 256)
        s_reported.clear();
    return s_reported.insert(what).second;
}

} // namespace

int ReadCheckedSetting(const std::string& section, const std::string& key, int defaultValue, long long minValue,
                       long long maxValue, const std::string& configPath)
{
    return ReadCheckedSetting(section, key, defaultValue, defaultValue, minValue, maxValue, configPath);
}

int ReadCheckedSetting(const std::string& section, const std::string& key, int missingValue, int defaultValue,
                       long long minValue, long long maxValue, const std::string& configPath)
{
    const platform::IntSetting s =
        platform::GetPrivateProfileIntInRange(section, key, missingValue, minValue, maxValue, configPath);
    if (!s.outOfRange)
        return s.value;
    const std::string text = s.text.size() > 40 ? s.text.substr(0, 40) + "..." : s.text;
    if (FirstReport(section + "/" + key + "=" + text))
        ORV_LOG(LOG_ERROR, "config.ini [%s] %s=%s is out of range (%d to %d); the default %d applies",
                section.c_str(), key.c_str(), text.c_str(), static_cast<int>(minValue), static_cast<int>(maxValue),
                defaultValue);
    return defaultValue;
}

} // namespace orv
