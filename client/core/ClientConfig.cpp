#include "client/core/ClientConfig.h"

#include <cstdlib>
#include <initializer_list>

#include "common/controller/ControllerProtocol.h"
#include "common/msg/Messages.h"
#include "platform/Ini.h"
#include "platform/ModulePath.h"
#include "platform/UserFolders.h"

namespace orv::client {

namespace {

std::string ProgramFolder(const std::string& programFolder)
{
    return programFolder.empty() ? platform::GetModuleFolder() : programFolder;
}

// One key of the shared file, the per-user file's value over it.
std::string Read(const char* section, const char* key, const std::string& defaultValue, size_t buffer,
                 const std::string& shared, const std::string& user)
{
    const std::string value = platform::GetPrivateProfileString(section, key, defaultValue, buffer, shared);
    return platform::GetPrivateProfileString(section, key, value, buffer, user);
}

ClientConfig Load(const std::string& programFolder, const char* defaultIp)
{
    ClientConfig cfg;
    cfg.strPath = ClientConfigPath(programFolder);
    const std::string& shared = cfg.strPath;
    const std::string user = UserConfigPath();

    // The address buffer holds 15 characters, so the longest dotted address
    // the settings dialog writes (255.255.255.255) reads back whole; the
    // numbers are read with buffers of 9 as the main window does.
    cfg.strServerIp = Read("serverparam", "serverip", defaultIp, 16, shared, user);
    cfg.nServerPort = std::atoi(Read("serverparam", "serverport", "5000", 9, shared, user).c_str());
    int number = std::atoi(Read("loginuser", "usernumber", "0", 9, shared, user).c_str());
    cfg.nUserNumber = ctl::IsUserNumber(number) ? number : 0;
    cfg.byPasswordMask = msg::ParsePasswordMask(Read("serverparam", "passwordmask", "", 16, shared, user));
    cfg.nBasePort = std::atoi(Read("BaseParam", "BasePort", "0", 16, shared, user).c_str());
    cfg.nLogLevel = std::atoi(Read("BaseParam", "loglevel", "0", 16, shared, user).c_str());
    return cfg;
}

struct Entry {
    const char* section;
    const char* key;
    std::string value;
};

bool HasKey(const Entry& e, const std::string& path)
{
    // A value no file holds tells a missing key from any real one.
    const char* absent = "\x01";
    return platform::GetPrivateProfileString(e.section, e.key, absent, 64, path) != absent;
}

SaveResult Save(const std::string& programFolder, std::initializer_list<Entry> entries)
{
    SaveResult r;
    r.strPath = ConfigWritePath(programFolder);
    const std::string user = UserConfigPath();
    if (r.strPath == user)
        platform::CreateMultiDir(platform::PathParent(user));
    r.bOk = true;
    for (const Entry& e : entries) {
        r.bOk = r.bOk && platform::WritePrivateProfileString(e.section, e.key, e.value, r.strPath);
        // The per-user file is read over the shared one: a key it holds
        // follows, so what was saved is what is read back.
        if (r.bOk && r.strPath != user && HasKey(e, user))
            r.bOk = platform::WritePrivateProfileString(e.section, e.key, e.value, user);
    }
    return r;
}

} // namespace

std::string ClientConfigPath(const std::string& programFolder)
{
    return ProgramFolder(programFolder) + "/conf/config.ini";
}

std::string UserConfigPath()
{
    return platform::UserConfigHome() + "/orvelle/client.ini";
}

std::string ConfigWritePath(const std::string& programFolder)
{
    const std::string shared = ClientConfigPath(programFolder);
    return platform::IsUsersOwn(shared, ProgramFolder(programFolder)) ? shared : UserConfigPath();
}

ClientConfig LoadClientConfig(const std::string& programFolder)
{
    return Load(programFolder, "127.0.0.1");
}

ClientConfig LoadLoginConfig(const std::string& programFolder)
{
    return Load(programFolder, "127.0.1.1");
}

SaveResult SaveUserNumber(const std::string& programFolder, int userNumber)
{
    return Save(programFolder, {{"loginuser", "usernumber", std::to_string(userNumber)}});
}

SaveResult SaveServer(const std::string& programFolder, const std::string& ip, int port)
{
    return Save(programFolder, {{"serverparam", "serverip", ip}, {"serverparam", "serverport", std::to_string(port)}});
}

} // namespace orv::client
