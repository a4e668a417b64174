/*
 * Turns the text of the ini file, and a listen address given elsewhere, into checked settings.
 * LoadWebConfig first lets LoadClientConfig find the ini path and the one service, then reads the
 * [web] and [rooms] keys from that same path. Room lines go through ParseRoomLine and addresses
 * through ParseListen; both rely on ParsePort and IsIpv4. Each parser works on locals and writes
 * its output last, so a failed parse leaves the caller's values as they were.
 */
#include "web/WebConfig.h"

#include <arpa/inet.h>

#include <cstdlib>

#include "client/core/ClientConfig.h"
#include "platform/CodePage.h"
#include "platform/Ini.h"

namespace orv::web {

namespace {

constexpr int kDefaultRefresh = 30;
constexpr int kMaxRefresh = 3600;
constexpr const char* kDefaultParamLog = "data/log/QueryParam.log";
constexpr const char* kLocalRoomName = "本机";

// A decimal port 0..65535 (or 1..65535 when zero is not allowed).
bool ParsePort(const std::string& text, bool allowZero, int* port)
{
    // Five characters keep value at 99999 or less, so the int cannot overflow before the range
    // check. Leading zeros count: "00080" is 80, "000080" is refused.
    if (text.empty() || text.size() > 5)
        return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    if (value > 65535 || (value == 0 && !allowZero))
        return false;
    *port = value;
    return true;
}

bool IsIpv4(const std::string& host)
{
    in_addr addr {};
    return inet_pton(AF_INET, host.c_str(), &addr) == 1;
}

// An empty path stays empty instead of becoming the folder, since LoadWebConfig tells a set
// certificate or key from an unset one by emptiness.
std::string Resolved(const std::string& folder, const std::string& path)
{
    if (path.empty() || path[0] == '/')
        return path;
    return folder + "/" + path;
}

} // namespace

bool ParseListen(const std::string& text, std::string* host, int* port)
{
    std::string h;
    std::string p;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        // The length test comes first so that text[close + 1] exists. For "[::1]:8080" close is 4,
        // the host is the 3 characters from 1, and the port starts at 6.
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return false;
        h = text.substr(1, close - 1);
        p = text.substr(close + 2);
        in6_addr addr {};
        if (inet_pton(AF_INET6, h.c_str(), &addr) != 1)
            return false;
    } else {
        // An IPv6 address without brackets also lands here: "::1:8080" splits into "::1" and
        // "8080" and is then refused by IsIpv4, as is a host name such as "localhost".
        const size_t colon = text.rfind(':');
        if (colon == std::string::npos)
            return false;
        h = text.substr(0, colon);
        p = text.substr(colon + 1);
        if (!IsIpv4(h))
            return false;
    }
    int value = 0;
    if (!ParsePort(p, true, &value))
        return false;
    *host = h;
    *port = value;
    return true;
}

std::string ParseRoomLine(const std::string& name, const std::string& value, RoomTarget* room)
{
    if (name.empty() || name.size() > kMaxRoomName)
        return "a room name must have 1 to " + std::to_string(kMaxRoomName) + " bytes";
    const size_t colon = value.find(':');
    if (colon == std::string::npos)
        return "room " + name + ": HOST:PORT[,BASEPORT] expected";
    const std::string host = value.substr(0, colon);
    std::string ports = value.substr(colon + 1);
    std::string base;
    const size_t comma = ports.find(',');
    if (comma != std::string::npos) {
        base = ports.substr(comma + 1);
        ports.resize(comma);
    }
    if (!IsIpv4(host))
        return "room " + name + ": HOST must be a dotted IPv4 address";
    RoomTarget parsed;
    parsed.strName = name;
    parsed.strHost = host;
    if (!ParsePort(ports, false, &parsed.nPort))
        return "room " + name + ": PORT must be 1..65535";
    if (comma != std::string::npos && !ParsePort(base, false, &parsed.nBasePort))
        return "room " + name + ": BASEPORT must be 1..65535";
    *room = parsed;
    return std::string();
}

std::string LoadWebConfig(const std::string& programFolder, WebConfig* config)
{
    const client::ClientConfig service = client::LoadClientConfig(programFolder);
    const std::string& ini = service.strPath;
    WebConfig c;
    c.byPasswordMask = service.byPasswordMask;
    c.nVideoLogLevel = service.nLogLevel;

    const std::string listen = platform::GetPrivateProfileString("web", "listen", "127.0.0.1:8080", 256, ini);
    if (!ParseListen(listen, &c.strListenHost, &c.nListenPort))
        return "[web] listen=" + listen + ": HOST:PORT expected";
    c.strCertificate = Resolved(programFolder, platform::GetPrivateProfileString("web", "certificate", "", 4096, ini));
    c.strKey = Resolved(programFolder, platform::GetPrivateProfileString("web", "key", "", 4096, ini));
    if (c.strCertificate.empty() != c.strKey.empty())
        return "[web] certificate= and key= go together";
    const int refresh = platform::GetPrivateProfileInt("web", "refresh", kDefaultRefresh, ini);
    // A value out of range falls back to the default rather than to the nearest limit: 0 and 7200
    // both give 30.
    c.nRefreshSeconds = refresh >= 1 && refresh <= kMaxRefresh ? refresh : kDefaultRefresh;
    const std::string paramLog = Resolved(
        programFolder, platform::GetPrivateProfileString("web", "paramlog", kDefaultParamLog, 4096, ini));

    for (const auto& [key, value] : platform::GetPrivateProfileSection("rooms", ini)) {
        RoomTarget room;
        // The key is converted from GBK before the checks, so the length limit and the search for
        // duplicates both work on UTF-8 bytes.
        const std::string error = ParseRoomLine(platform::GbkToUtf8(key), value, &room);
        if (!error.empty())
            return "[rooms] " + error;
        for (const RoomTarget& other : c.rooms)
            if (other.strName == room.strName)
                return "[rooms] room " + room.strName + " is named twice";
        // Checked before the push, so the list never grows past kMaxRooms; one line more fails the
        // whole load.
        if (c.rooms.size() >= kMaxRooms)
            return "[rooms] at most " + std::to_string(kMaxRooms) + " rooms";
        // The parameter log on this PC is that of the service the clients here use.
        if (room.strHost == service.strServerIp && room.nPort == service.nServerPort)
            room.strParamLog = paramLog;
        c.rooms.push_back(room);
    }
    // With no [rooms] lines the service of the client settings becomes the only room, which keeps
    // the list non-empty after success.
    if (c.rooms.empty()) {
        RoomTarget local;
        local.strName = kLocalRoomName;
        local.strHost = service.strServerIp;
        local.nPort = service.nServerPort;
        local.nBasePort = service.nBasePort;
        local.strParamLog = paramLog;
        c.rooms.push_back(local);
    }
    *config = c;
    return std::string();
}

} // namespace orv::web
