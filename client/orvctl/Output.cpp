// orvctl's output: readings in both forms and the outcome of a request.
#include "client/orvctl/Output.h"

#include <cstdio>

#include "client/orvctl/Commands.h"

namespace orvctl {

namespace {

std::string JsonString(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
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

} // namespace

void PrintReadings(const std::vector<orv::client::Reading>& readings, bool json)
{
    if (!json) {
        for (const orv::client::Reading& r : readings)
            std::printf("%s%s%s\n", r.szLabel, r.strValue.c_str(), r.bNumeric ? r.szUnit : "");
        return;
    }
    std::printf("{\"readings\":[");
    for (size_t i = 0; i < readings.size(); ++i) {
        const orv::client::Reading& r = readings[i];
        std::printf("%s\n  {\"key\":%s,\"index\":%u,\"control\":%d,\"label\":%s,\"value\":%s,\"unit\":%s}",
                    i ? "," : "", JsonString(r.szKey).c_str(), r.nIndex, r.nControl, JsonString(r.szLabel).c_str(),
                    r.bNumeric ? r.strValue.c_str() : JsonString(r.strValue).c_str(), JsonString(r.szUnit).c_str());
    }
    std::printf("\n]}\n");
}

int Report(const orv::client::RequestResult& r, const char* successFallback)
{
    std::string text = r.TextUtf8();
    if (r.bOk) {
        if (text.empty() && successFallback)
            text = successFallback;
        if (!text.empty())
            std::printf("%s\n", text.c_str());
        return kExitOk;
    }
    std::fprintf(stderr, "%s\n", text.empty() ? "orvctl: request failed" : text.c_str());
    return kExitFailed;
}

int Refuse(const char* text)
{
    std::fprintf(stderr, "orvctl: %s\n", text);
    return kExitFailed;
}

} // namespace orvctl
