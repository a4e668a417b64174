#pragma once
// The client's settings: <program folder>/conf/config.ini, and over it the
// operator's own $XDG_CONFIG_HOME/orvelle/client.ini (same sections and
// keys). A missing file or key gives the defaults the main window uses.
// Changes go to conf/config.ini where that file is the operator's own (a
// copied program folder), else to the per-user file: on an installed system
// the shared file is the administrator's and the service's.
#include <cstdint>
#include <string>

namespace orv::client {

struct ClientConfig {
    std::string strServerIp = "127.0.0.1"; // [serverparam] serverip, at most 15 characters (a full dotted address)
    int nServerPort = 5000;                // [serverparam] serverport, atoi
    int nUserNumber = 0;                   // [loginuser] usernumber, outside 0..9 counts as 0
    uint8_t byPasswordMask = 0x5A;         // [serverparam] passwordmask, the same byte as the service's
    int nBasePort = 0;                     // [BaseParam] BasePort (video server)
    int nLogLevel = 0;                     // [BaseParam] loglevel (video library)
    std::string strPath;                   // the shared file, conf/config.ini
};

// <folder>/conf/config.ini; an empty folder means the program's own folder.
std::string ClientConfigPath(const std::string& programFolder = std::string());
// $XDG_CONFIG_HOME/orvelle/client.ini (default ~/.config/orvelle/client.ini).
std::string UserConfigPath();
// Where changes are written: the shared file where it is the operator's own,
// else the per-user file.
std::string ConfigWritePath(const std::string& programFolder = std::string());

// Reads every key; never fails (a missing file gives the defaults).
ClientConfig LoadClientConfig(const std::string& programFolder = std::string());
// The login dialog's reading: the same keys, but its own address default
// "127.0.1.1" (the two readers differ where the key is missing).
ClientConfig LoadLoginConfig(const std::string& programFolder = std::string());

struct SaveResult {
    bool bOk = false;
    std::string strPath; // the file written (or that could not be)
};
// The login's record of who logged in last.
SaveResult SaveUserNumber(const std::string& programFolder, int userNumber);
// What the settings dialog writes after OK.
SaveResult SaveServer(const std::string& programFolder, const std::string& ip, int port);

} // namespace orv::client
