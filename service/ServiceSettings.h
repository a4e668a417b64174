#pragma once
// The settings Run reads from conf/config.ini before anything else starts.
// Written once by the service thread in Run, before the threads that read
// them exist; tests fill one and hand it to the service instead of a file.
#include <cstdint>
#include <string>

#include "common/msg/Messages.h"

namespace orv {

struct ServiceSettings {
    int nWriteAndReadInterval = 100; // ms between writing a request and reading its answer
    uint8_t byPasswordMask = msg::kDefaultPasswordMask; // [serverparam] passwordmask
    int nServerPort = 5602;          // [serverparam] serverport
    int nBasePort = 0;               // [BaseParam] BasePort, the camera feed (0: the system picks)
    std::string strListenAddress;      // [serverparam] listenaddress: IPv4, empty for every address
    std::string strVideoListenAddress; // [BaseParam] listenaddress, the same for the camera feed
    std::string strInvalidPort;        // the first port setting out of range, named; empty when none
};

// Exit statuses of a start that fails: a setting that cannot work (systemd
// does not retry it, RestartPreventExitStatus=78) and a port that cannot be
// bound now (it may be free later).
constexpr int kExitBadSetting = 78; // EX_CONFIG
constexpr int kExitStartFailed = 1;

// Empty when the ports and addresses can work, else the setting and what is
// wrong with it.
std::string InvalidPortSetting(const ServiceSettings& settings);

// A listen address as the sockets take it (network byte order, 0 for every
// address); false when it is no IPv4 address.
bool ParseListenAddress(const std::string& text, uint32_t* address);

// Reads the settings, with the defaults above where a key is missing.
ServiceSettings ReadServiceSettings(const std::string& configPath);

} // namespace orv
