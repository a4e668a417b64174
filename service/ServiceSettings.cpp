#include "service/ServiceSettings.h"

#include "common/msg/Messages.h"
#include "platform/Ini.h"

#include <arpa/inet.h>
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
    settings.strListenAddress = platform::GetPrivateProfileString("serverparam", "listenaddress", "", 64, configPath);
    settings.strVideoListenAddress = platform::GetPrivateProfileString("BaseParam", "listenaddress", "", 64, configPath);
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
    uint32_t address = 0;
    if (!ParseListenAddress(settings.strListenAddress, &address))
        return "[serverparam] listenaddress=" + settings.strListenAddress + " is not an IPv4 address";
    if (!ParseListenAddress(settings.strVideoListenAddress, &address))
        return "[BaseParam] listenaddress=" + settings.strVideoListenAddress + " is not an IPv4 address";
    return "";
}

bool ParseListenAddress(const std::string& text, uint32_t* address)
{
    *address = 0;
    if (text.empty())
        return true;
    in_addr parsed{};
    if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1)
        return false;
    *address = parsed.s_addr;
    return true;
}

} // namespace orv
