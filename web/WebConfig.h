#pragma once
// orvweb's settings: conf/config.ini beside the program. [serverparam] and
// [BaseParam] name the one service as the clients read them; [web] holds
// orvweb's own keys; [rooms] (one line a room) replaces the one service by
// several.
#include <cstdint>
#include <string>
#include <vector>

namespace orv::web {

// Most rooms one orvweb watches (each has a poll thread and a video slot).
constexpr size_t kMaxRooms = 64;
// Longest room name, in UTF-8 bytes.
constexpr size_t kMaxRoomName = 64;

struct RoomTarget {
    std::string strName;     // UTF-8
    std::string strHost;     // dotted IPv4 address of its Service
    int nPort = 0;           // its operator port
    int nBasePort = 0;       // its camera feed; 0: none
    std::string strParamLog; // its QueryParam.log when it runs on this PC, else empty
};

struct WebConfig {
    std::string strListenHost = "127.0.0.1";
    int nListenPort = 8080;
    std::string strCertificate; // PEM files; both set: HTTPS only
    std::string strKey;
    int nRefreshSeconds = 30;
    uint8_t byPasswordMask = 0x5A;
    int nVideoLogLevel = 0;
    std::vector<RoomTarget> rooms; // never empty after a successful load
};

// "HOST:PORT" with a port 0..65535 (0: any free port); an IPv6 host in
// brackets, "[::1]:8080". The host is kept as written, brackets removed.
bool ParseListen(const std::string& text, std::string* host, int* port);

// One [rooms] line: NAME=HOST:PORT or NAME=HOST:PORT,BASEPORT. name is UTF-8.
// Returns an error text, or empty.
std::string ParseRoomLine(const std::string& name, const std::string& value, RoomTarget* room);

// The folder's conf/config.ini. Returns an error text (empty on success):
// a [rooms] section that names no usable room, a bad listen address, a
// certificate without its key.
std::string LoadWebConfig(const std::string& programFolder, WebConfig* config);

} // namespace orv::web
