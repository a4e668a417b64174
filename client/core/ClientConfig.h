#pragma once
// The client's settings: <program folder>/conf/config.ini. A missing file or
// key gives the defaults the main window uses.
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
    std::string strPath;                   // the file these came from
};

// <folder>/conf/config.ini; an empty folder means the program's own folder.
std::string ClientConfigPath(const std::string& programFolder = std::string());

// Reads every key; never fails (a missing file gives the defaults).
ClientConfig LoadClientConfig(const std::string& programFolder = std::string());
// The login dialog's reading: the same keys, but its own address default
// "127.0.1.1" (the two readers differ where the key is missing).
ClientConfig LoadLoginConfig(const std::string& programFolder = std::string());

// One byte, decimal or 0x-hex; anything else (empty, not a number, above 255)
// gives the default.

// The login's record of who logged in last. False when the file cannot be written.
bool SaveUserNumber(const std::string& configPath, int userNumber);
// What the settings dialog writes after OK.
bool SaveServer(const std::string& configPath, const std::string& ip, int port);

} // namespace orv::client
