// orvctl's output: readings in both forms and the outcome of a request.
#include "client/orvctl/Output.h"

#include <cstdio>

#include "client/core/ReadingsJson.h"
#include "client/orvctl/Commands.h"

namespace orvctl {

void PrintReadings(const std::vector<orv::client::Reading>& readings, bool json)
{
    if (!json) {
        for (const orv::client::Reading& r : readings)
            std::printf("%s%s%s\n", r.szLabel, r.strValue.c_str(), r.bNumeric ? r.szUnit : "");
        return;
    }
    std::printf("{\"readings\":%s}\n", orv::client::ReadingsJsonArray(readings).c_str());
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
