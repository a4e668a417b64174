#pragma once
// The service's conf/config.ini as every test writes it: the serial ports to
// try (never a search of the machine's own ports) and the settings a test
// chooses; what it leaves unset the service takes its defaults for.
// Header-only: bench programs include test rigs without linking orv_test_support.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/Files.h"

namespace orvtest {

struct ServiceConfig {
    std::vector<std::string> ports = {};                // [ComPort], tried in this order
    std::optional<int> serverPort = std::nullopt;       // [serverparam]; 0: any free port
    std::optional<int> passwordMask = std::nullopt;     // [serverparam], written as 0xNN
    std::optional<int> writeAndReadInterval = std::nullopt; // [TimeInterVal], ms
    std::optional<int> timeInterval = std::nullopt;     // [TimeInterVal], minutes between poll rounds
    std::string extra = {};                             // further sections, as written
};

// The file's text, lines ended CR LF as an operator's editor leaves them.
inline std::string ServiceConfigText(const ServiceConfig& config)
{
    std::string list;
    for (const std::string& p : config.ports)
        list += (list.empty() ? "" : ",") + p;
    std::string text = "[ComPort]\r\nscan=0\r\nports=" + list + "\r\n";
    if (config.serverPort || config.passwordMask) {
        text += "[serverparam]\r\n";
        if (config.serverPort)
            text += "serverport=" + std::to_string(*config.serverPort) + "\r\n";
        if (config.passwordMask) {
            char mask[16];
            std::snprintf(mask, sizeof mask, "0x%02X", *config.passwordMask);
            text += std::string("passwordmask=") + mask + "\r\n";
        }
    }
    if (config.writeAndReadInterval || config.timeInterval) {
        text += "[TimeInterVal]\r\n";
        if (config.writeAndReadInterval)
            text += "WriteAndReadInterval=" + std::to_string(*config.writeAndReadInterval) + "\r\n";
        if (config.timeInterval)
            text += "timeinterval=" + std::to_string(*config.timeInterval) + "\r\n";
    }
    return text + config.extra;
}

// Writes <programFolder>/conf/config.ini, making the folders.
inline bool WriteServiceConfig(const std::string& programFolder, const ServiceConfig& config)
{
    return WriteAll(programFolder + "/conf/config.ini", ServiceConfigText(config));
}

} // namespace orvtest
