#include "service/ServiceSettings.h"

#include "common/msg/Messages.h"
#include "platform/Ini.h"

namespace orv {

ServiceSettings ReadServiceSettings(const std::string& configPath)
{
    const ServiceSettings defaults;
    ServiceSettings settings;
    settings.nWriteAndReadInterval = platform::GetPrivateProfileInt("TimeInterVal", "WriteAndReadInterval",
                                                                    defaults.nWriteAndReadInterval, configPath);
    settings.byPasswordMask =
        msg::ParsePasswordMask(platform::GetPrivateProfileString("serverparam", "passwordmask", "", 16, configPath));
    settings.nServerPort =
        platform::GetPrivateProfileInt("serverparam", "serverport", defaults.nServerPort, configPath);
    return settings;
}

} // namespace orv
