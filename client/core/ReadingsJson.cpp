#include "client/core/ReadingsJson.h"

#include <cstdio>

namespace orv::client {

std::string JsonString(std::string_view text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof(buf), "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string ReadingJson(const Reading& r)
{
    return "{\"key\":" + JsonString(r.szKey) + ",\"index\":" + std::to_string(r.nIndex) +
           ",\"control\":" + std::to_string(r.nControl) + ",\"label\":" + JsonString(r.szLabel) +
           ",\"value\":" + (r.bNumeric ? r.strValue : JsonString(r.strValue)) + ",\"unit\":" + JsonString(r.szUnit) +
           "}";
}

std::string ReadingsJsonArray(const std::vector<Reading>& readings)
{
    std::string out = "[";
    for (size_t i = 0; i < readings.size(); ++i)
        out += (i ? ",\n  " : "\n  ") + ReadingJson(readings[i]);
    return out + "\n]";
}

} // namespace orv::client
