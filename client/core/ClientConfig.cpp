#include "client/core/ClientConfig.h"

#include <cstdlib>

#include "common/controller/ControllerProtocol.h"
#include "common/msg/Messages.h"
#include "platform/Ini.h"
#include "platform/ModulePath.h"

namespace orv::client {

std::string ClientConfigPath(const std::string& programFolder)
{
    std::string folder = programFolder.empty() ? platform::GetModuleFolder() : programFolder;
    return folder + "/conf/config.ini";
}

namespace {

ClientConfig Load(const std::string& programFolder, const char* defaultIp)
{
    ClientConfig cfg;
    cfg.strPath = ClientConfigPath(programFolder);
    const std::string& path = cfg.strPath;

    // The address buffer holds 15 characters, so the longest dotted address
    // the settings dialog writes (255.255.255.255) reads back whole; the
    // numbers are read with buffers of 9 as the main window does.
    cfg.strServerIp = platform::GetPrivateProfileString("serverparam", "serverip", defaultIp, 16, path);
    cfg.nServerPort = std::atoi(platform::GetPrivateProfileString("serverparam", "serverport", "5000", 9, path).c_str());
    int user = std::atoi(platform::GetPrivateProfileString("loginuser", "usernumber", "0", 9, path).c_str());
    cfg.nUserNumber = ctl::IsUserNumber(user) ? user : 0;
    cfg.byPasswordMask = msg::ParsePasswordMask(
        platform::GetPrivateProfileString("serverparam", "passwordmask", "", 16, path));
    cfg.nBasePort = platform::GetPrivateProfileInt("BaseParam", "BasePort", 0, path);
    cfg.nLogLevel = platform::GetPrivateProfileInt("BaseParam", "loglevel", 0, path);
    return cfg;
}

} // namespace

ClientConfig LoadClientConfig(const std::string& programFolder)
{
    return Load(programFolder, "127.0.0.1");
}

ClientConfig LoadLoginConfig(const std::string& programFolder)
{
    return Load(programFolder, "127.0.1.1");
}

bool SaveUserNumber(const std::string& configPath, int userNumber)
{
    return platform::WritePrivateProfileString("loginuser", "usernumber", std::to_string(userNumber), configPath);
}

bool SaveServer(const std::string& configPath, const std::string& ip, int port)
{
    return platform::WritePrivateProfileString("serverparam", "serverip", ip, configPath) &&
           platform::WritePrivateProfileString("serverparam", "serverport", std::to_string(port), configPath);
}

} // namespace orv::client
