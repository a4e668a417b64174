#include "service/ServiceSettings.h"

#include "common/msg/Messages.h"
#include "platform/Ini.h"
#include "service/CheckedSetting.h"

namespace orv {

namespace {

constexpr int kMaxPort = 65535;
// A minute between writing a request and reading its answer is already far past any controller.
constexpr int kMaxWriteAndReadIntervalMs = 60000;

} // namespace

ServiceSettings ReadServiceSettings(const std::string& configPath)
{
    const ServiceSettings defaults;
    ServiceSettings settings;
    settings.nWriteAndReadInterval = ReadCheckedSetting("TimeInterVal", "WriteAndReadInterval",
                                                        defaults.nWriteAndReadInterval, 0, kMaxWriteAndReadIntervalMs,
                                                        configPath);
    settings.byPasswordMask =
        msg::ParsePasswordMask(platform::GetPrivateProfileString("serverparam", "passwordmask", "", 16, configPath));
    settings.nServerPort = ReadCheckedSetting("serverparam", "serverport", defaults.nServerPort, 0, kMaxPort, configPath);
    return settings;
}

} // namespace orv
