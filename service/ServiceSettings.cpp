// The one reader of conf/config.ini for the service: every section and key
// it takes, with its default and its range.
#include "service/ServiceSettings.h"

#include "common/msg/Messages.h"
#include "platform/Ini.h"
#include "platform/SerialPortList.h"
#include "service/CheckedSetting.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>

namespace orv {

namespace {

constexpr int kMaxPort = 65535;
// A minute between writing a request and reading its answer is already far past any controller.
constexpr int kMaxWriteAndReadIntervalMs = 60000;
// Retention and poll settings beyond these are typing errors: a century of
// records, a hundred million of them, a poll period whose milliseconds no
// longer fit a wait.
constexpr long long kMaxMonthsKept = 1200;
constexpr long long kMaxRecordsKept = 100000000;
constexpr long long kMaxQueryIntervalMinutes = INT_MAX / 60000;
constexpr int kMaxNotifyTimeoutSeconds = 86400;
// A metrics temperature limit beyond what any cabinet sensor reports is a
// typing error, not a limit.
constexpr double kLowestTemperatureLimit = -50;
constexpr double kHighestTemperatureLimit = 150;
// Longest file name of the alarm command and the metrics textfile.
constexpr size_t kMaxPathLength = 4096;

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

// A file of ours named relative to the program folder.
std::string FromProgramFolder(std::string path, const std::string& programFolder)
{
    if (!path.empty() && path[0] != '/')
        path = programFolder + "/" + path;
    return path;
}

// A temperature in ℃ as an operator writes it ("35", "32.5"); anything else,
// or a value no cabinet sensor reports, is none.
std::optional<double> ParseTemperature(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (errno != 0 || end == text.c_str() || *end != '\0' ||
        !(v >= kLowestTemperatureLimit && v <= kHighestTemperatureLimit))
        return std::nullopt;
    return v;
}

MessageServerSettings ReadMessageServerSettings(const std::string& configPath, ServiceSettings* settings)
{
    const MessageServerSettings defaults;
    MessageServerSettings s;
    s.byPasswordMask =
        msg::ParsePasswordMask(platform::GetPrivateProfileString("serverparam", "passwordmask", "", 16, configPath));
    s.nPort = ReadPort("serverparam", "serverport", defaults.nPort, configPath, settings);
    s.strListenAddress = platform::GetPrivateProfileString("serverparam", "listenaddress", "", 64, configPath);
    return s;
}

CameraFeedSettings ReadCameraFeedSettings(const std::string& configPath, ServiceSettings* settings)
{
    const CameraFeedSettings defaults;
    CameraFeedSettings s;
    s.nBasePort = ReadPort("BaseParam", "BasePort", defaults.nBasePort, configPath, settings);
    s.strListenAddress = platform::GetPrivateProfileString("BaseParam", "listenaddress", "", 64, configPath);
    s.nFrameRateSetting =
        platform::GetPrivateProfileInt("BaseParam", "videoframetrate", defaults.nFrameRateSetting, configPath);
    s.nVideoPort = ReadCheckedSetting("BaseParam", "videoport", defaults.nVideoPort, 0, kMaxPort, configPath);
    s.nLogLevel = platform::GetPrivateProfileInt("BaseParam", "loglevel", defaults.nLogLevel, configPath);
    return s;
}

NotifySettings ReadNotifySettings(const std::string& configPath, const std::string& programFolder)
{
    const NotifySettings defaults;
    NotifySettings s;
    s.strCommand = FromProgramFolder(
        platform::GetPrivateProfileString("Notify", "command", "", kMaxPathLength, configPath), programFolder);
    const int timeout = platform::GetPrivateProfileInt("Notify", "timeout", defaults.nTimeoutSeconds, configPath);
    s.nTimeoutSeconds = timeout >= 1 && timeout <= kMaxNotifyTimeoutSeconds ? timeout : defaults.nTimeoutSeconds;
    return s;
}

MetricsSettings ReadMetricsSettings(const std::string& configPath, const std::string& programFolder)
{
    MetricsSettings s;
    s.strTextfile = FromProgramFolder(
        platform::GetPrivateProfileString("Metrics", "textfile", "", kMaxPathLength, configPath), programFolder);
    const std::string limit = platform::GetPrivateProfileString("Metrics", "temperaturelimit", "", 64, configPath);
    s.dTemperatureLimit = ParseTemperature(limit);
    if (!limit.empty() && !s.dTemperatureLimit)
        s.strBadTemperatureLimit = limit;
    return s;
}

} // namespace

ServiceSettings ReadServiceSettings(const std::string& configPath, const std::string& programFolder)
{
    const ServiceSettings defaults;
    ServiceSettings settings;
    settings.link.nWriteAndReadInterval =
        ReadCheckedSetting("TimeInterVal", "WriteAndReadInterval", defaults.link.nWriteAndReadInterval, 0,
                           kMaxWriteAndReadIntervalMs, configPath);
    settings.server = ReadMessageServerSettings(configPath, &settings);
    settings.camera = ReadCameraFeedSettings(configPath, &settings);
    settings.link.search = ReadSerialSearchSettings(configPath);
    settings.poll = ReadPollSettings(configPath, defaults.poll);
    settings.record = ReadRecordSettings(configPath, defaults.record);
    settings.notify = ReadNotifySettings(configPath, programFolder);
    settings.metrics = ReadMetricsSettings(configPath, programFolder);
    return settings;
}

SerialSearchSettings ReadSerialSearchSettings(const std::string& configPath)
{
    const SerialSearchSettings defaults;
    SerialSearchSettings s;
    // One byte more than a list may hold tells an overlong one.
    s.strPorts = platform::GetPrivateProfileString("ComPort", "ports", "", platform::kMaxPortsLength + 2, configPath);
    s.bScan = platform::GetPrivateProfileInt("ComPort", "scan", defaults.bScan ? 1 : 0, configPath) != 0;
    return s;
}

RecordSettings ReadRecordSettings(const std::string& configPath, const RecordSettings& current)
{
    const RecordSettings defaults;
    RecordSettings s;
    s.nMode = ReadCheckedSetting("RecordMode", "recordmode", current.nMode, defaults.nMode, INT_MIN, INT_MAX,
                                 configPath);
    s.nMonthsKept = ReadCheckedSetting("TimeLen", "timelen", current.nMonthsKept, defaults.nMonthsKept, 0,
                                       kMaxMonthsKept, configPath);
    s.nRecordsKept = ReadCheckedSetting("RecordCount", "recordcount", current.nRecordsKept, defaults.nRecordsKept, 0,
                                        kMaxRecordsKept, configPath);
    return s;
}

PollSettings ReadPollSettings(const std::string& configPath, const PollSettings& current)
{
    const PollSettings defaults;
    PollSettings s;
    s.nIntervalMinutes = ReadCheckedSetting("TimeInterVal", "timeinterval", current.nIntervalMinutes,
                                            defaults.nIntervalMinutes, 0, kMaxQueryIntervalMinutes, configPath);
    return s;
}

std::string InvalidPortSetting(const ServiceSettings& settings)
{
    const int server = settings.server.nPort;
    const int base = settings.camera.nBasePort;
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
    if (!ParseListenAddress(settings.server.strListenAddress, &address))
        return "[serverparam] listenaddress=" + settings.server.strListenAddress + " is not an IPv4 address";
    if (!ParseListenAddress(settings.camera.strListenAddress, &address))
        return "[BaseParam] listenaddress=" + settings.camera.strListenAddress + " is not an IPv4 address";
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
