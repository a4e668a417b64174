#pragma once
// Every key of conf/config.ini the service reads, in one record with one part
// per piece, read by ReadServiceSettings alone (the keys and their defaults
// live in ServiceSettings.cpp and nowhere else). Run reads them before
// anything else starts and hands each piece its part; tests fill one and hand
// it to the service instead of a file. Two parts are read again while the
// service runs, by the readers below: the port list at every search for the
// controller, the record and poll settings every ten seconds.
#include <cstdint>
#include <string>

#include "common/msg/Messages.h"
#include "service/metrics/MetricsSettings.h"
#include "service/notify/NotifySettings.h"

namespace orv {

// [ComPort]: where the controller is searched for.
struct SerialSearchSettings {
    std::string strPorts; // ports: device paths tried first, as written (the port list splits them)
    bool bScan = true;    // scan: then every serial port of the system
};

// The serial line to the controller.
struct ControllerLinkSettings {
    SerialSearchSettings search;
    int nWriteAndReadInterval = 100; // [TimeInterVal] WriteAndReadInterval: ms between a request and reading its answer
};

// [TimeInterVal] timeinterval: minutes between two poll rounds (0: none).
struct PollSettings {
    int nIntervalMinutes = 1;
};

// [serverparam]: the operators' message server.
struct MessageServerSettings {
    int nPort = 5602;                 // serverport
    std::string strListenAddress;     // listenaddress: IPv4, empty for every address
    uint8_t byPasswordMask = msg::kDefaultPasswordMask; // passwordmask
};

// [BaseParam]: the camera feed.
struct CameraFeedSettings {
    int nBasePort = 0;                // BasePort (0: the system picks)
    std::string strListenAddress;     // listenaddress, as for the message server
    int nFrameRateSetting = 0;        // videoframetrate as written; see FrameRate
    int nVideoPort = 0;               // videoport: index of the camera to open
    int nLogLevel = 0;                // loglevel: the video library's

    // The frame rate the feed uses: 25 unless the setting is 1..200.
    int FrameRate() const { return nFrameRateSetting >= 1 && nFrameRateSetting <= 200 ? nFrameRateSetting : 25; }
};

// [RecordMode] [TimeLen] [RecordCount]: how long "UserOper.log" keeps records.
struct RecordSettings {
    int nMode = 1;                    // recordmode: 1 by age, 2 by count, else none
    int nMonthsKept = 1;              // timelen: mode 1
    int nRecordsKept = 10000;         // recordcount: mode 2
};

struct ServiceSettings {
    ControllerLinkSettings link;
    PollSettings poll;
    MessageServerSettings server;
    CameraFeedSettings camera;
    RecordSettings record;
    NotifySettings notify;            // [Notify] command timeout
    MetricsSettings metrics;          // [Metrics] textfile temperaturelimit
    std::string strInvalidPort;       // the first port setting out of range, named; empty when none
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

// Reads every setting, with the defaults above where a key is missing. A
// number out of its range is named once in an ERROR record and takes its
// default. Relative file names (the alarm command, the metrics textfile)
// are taken from the program folder.
ServiceSettings ReadServiceSettings(const std::string& configPath, const std::string& programFolder);

// [ComPort] alone, for a search for the controller.
SerialSearchSettings ReadSerialSearchSettings(const std::string& configPath);

// The record and poll settings as the record thread reloads them: a key that
// is missing keeps its value in current, one out of range takes its default.
RecordSettings ReadRecordSettings(const std::string& configPath, const RecordSettings& current);
PollSettings ReadPollSettings(const std::string& configPath, const PollSettings& current);

} // namespace orv
