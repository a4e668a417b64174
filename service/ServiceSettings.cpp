#include "service/ServiceSettings.h"

#include "common/msg/Messages.h"
#include "platform/Ini.h"

#include <string>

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
    settings.nBasePort = platform::GetPrivateProfileInt("BaseParam", "BasePort", defaults.nBasePort, configPath);
    return settings;
}

std::string InvalidPortSetting(const ServiceSettings& settings)
{
    const int server = settings.nServerPort;
    const int base = settings.nBasePort;
    // 0 is the system's choice of a free port (tests use it).
    if (server < 0 || server > 65535)
        return "[serverparam] serverport=" + std::to_string(server) + " is not a port (0..65535)";
    if (base < 0 || base > 65535)
        return "[BaseParam] BasePort=" + std::to_string(base) + " is not a port (0..65535)";
    if (base != 0 && base == server)
        return "[BaseParam] BasePort=" + std::to_string(base) + " is the operators' port [serverparam] serverport";
    return "";
}

} // namespace orv
