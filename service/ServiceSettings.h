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
};

// Reads the settings, with the defaults above where a key is missing.
ServiceSettings ReadServiceSettings(const std::string& configPath);

} // namespace orv
