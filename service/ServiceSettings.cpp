#include "service/ServiceSettings.h"

#include "common/msg/Messages.h"
#include "platform/Ini.h"
#include "service/CheckedSetting.h"

#include <arpa/inet.h>
#include <string>

namespace orv {

namespace {

constexpr int kMaxPort = 65535;
// A minute between writing a request and reading its answer is already far past any controller.
constexpr int kMaxWriteAndReadIntervalMs = 60000;

// A port out of range is named for the start check, which refuses it: a
// service on some other port than the one configured would serve no one.
int ReadPort(const char* section, const char* key, int defaultValue, const std::string& configPath,
             ServiceSettings* settings)
{
    const platform::IntSetting raw =
        platform::GetPrivateProfileIntInRange(section, key, defaultValue, 0, kMaxPort, configPath);
    if (raw.outOfRange && settings->strInvalidPort.empty()) {
        const std::string text = raw.text.size() > 40 ? raw.text.substr(0, 40) + "..." : raw.text;
        settings->strInvalidPort = std::string("[") + section + "] " + key + "=" + text + " is not a port (0..65535)";
    }
    return ReadCheckedSetting(section, key, defaultValue, 0, kMaxPort, configPath);
}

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
    settings.nServerPort = ReadPort("serverparam", "serverport", defaults.nServerPort, configPath, &settings);
    settings.nBasePort = ReadPort("BaseParam", "BasePort", defaults.nBasePort, configPath, &settings);
    settings.strListenAddress = platform::GetPrivateProfileString("serverparam", "listenaddress", "", 64, configPath);
    settings.strVideoListenAddress = platform::GetPrivateProfileString("BaseParam", "listenaddress", "", 64, configPath);
    return settings;
}

std::string InvalidPortSetting(const ServiceSettings& settings)
{
    const int server = settings.nServerPort;
    const int base = settings.nBasePort;
    // 0 is the system's choice of a free port (tests use it).
    if (!settings.strInvalidPort.empty())
        return settings.strInvalidPort;
    if (server < 0 || server > kMaxPort)
        return "[serverparam] serverport=" + std::to_string(server) + " is not a port (0..65535)";
    if (base < 0 || base > kMaxPort)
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
