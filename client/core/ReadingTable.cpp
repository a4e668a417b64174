#include "client/core/ReadingTable.h"

#include <cstdio>
#include <cstdlib>

#include "client/core/Readings.h"

namespace orv::client {

namespace {

const char kUnknown[] = "未知";

std::string Format(const char* fmt, double v)
{
    char buf[64];
    std::snprintf(buf, sizeof(buf), fmt, v);
    return buf;
}

std::string Decimal(int v)
{
    return std::to_string(v);
}

// The number at the start of a field's text. False when the text does not
// start with one (empty, or "未知").
bool LeadingNumber(const std::string& text, double* value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str())
        return false;
    *value = v;
    return true;
}

// A refrigerant or outdoor temperature, or "未知" where no sensor answers;
// true when the text is a number.
bool TemperatureOrUnknown(int value, std::string* text)
{
    if (value >= ctl::kUnknownTemperatureFrom) {
        *text = kUnknown;
        return false;
    }
    *text = Decimal(value);
    return true;
}

uint8_t U(const std::vector<uint8_t>& data)
{
    return data[0];
}

int S(const std::vector<uint8_t>& data)
{
    return static_cast<int8_t>(data[0]);
}

} // namespace

namespace decode {

bool Unsigned(const std::vector<uint8_t>& data, const Reading&, std::string* text, bool*)
{
    *text = Decimal(U(data));
    return true;
}

bool Signed(const std::vector<uint8_t>& data, const Reading&, std::string* text, bool*)
{
    *text = Decimal(S(data));
    return true;
}

bool SignedTemperature(const std::vector<uint8_t>& data, const Reading&, std::string* text, bool* numeric)
{
    *numeric = TemperatureOrUnknown(S(data), text);
    return true;
}

bool UnsignedTemperature(const std::vector<uint8_t>& data, const Reading&, std::string* text, bool* numeric)
{
    *numeric = TemperatureOrUnknown(U(data), text);
    return true;
}

bool Fixed4(const std::vector<uint8_t>& data, const Reading&, std::string* text, bool*)
{
    *text = Format("%.4f", S(data));
    return true;
}

bool Sixteenths(const std::vector<uint8_t>& data, const Reading& field, std::string* text, bool*)
{
    double c = 0;
    // Sixteenths only refine a whole-degree reading; an unknown or missing
    // one stays as it is instead of turning into a fraction of 0.
    if (!field.bNumeric || !LeadingNumber(field.strValue, &c))
        return false;
    const int s = S(data);
    const double v = c >= 0 ? c + s * 0.0625 : c - s * 0.0625;
    *text = Format("%.4f", v);
    return true;
}

bool RoomSetPoint(const std::vector<uint8_t>& data, const Reading&, std::string* text, bool*)
{
    const int s = S(data);
    *text = Decimal(s < ctl::kRoomTempMin ? ctl::kRoomTempMin : (s > ctl::kRoomTempMax ? ctl::kRoomTempMax : s));
    return true;
}

bool HumidityLimit(const std::vector<uint8_t>& data, const Reading&, std::string* text, bool*)
{
    const int u = U(data);
    *text = Decimal(u < ctl::kHumidityLimitMin ? ctl::kHumidityLimitMin
                                               : (u > ctl::kHumidityLimitMax ? ctl::kHumidityLimitMax : u));
    return true;
}

bool Mains(const std::vector<uint8_t>& data, const Reading&, std::string* text, bool* numeric)
{
    *text = (U(data) & ctl::kMainsPresentBit) ? "有电" : kTextPowerCut;
    *numeric = false;
    return true;
}

bool Door(const std::vector<uint8_t>& data, const Reading&, std::string* text, bool* numeric)
{
    *text = (U(data) & ctl::kDoorOpenBit) ? kTextOpen : "关闭";
    *numeric = false;
    return true;
}

bool Damper(const std::vector<uint8_t>& data, const Reading&, std::string* text, bool* numeric)
{
    *text = (U(data) & ctl::kDamperOpenBit) ? kTextOpen : "关闭";
    *numeric = false;
    return true;
}

bool Telephone(const std::vector<uint8_t>& data, const Reading&, std::string* text, bool* numeric)
{
    *numeric = false;
    for (uint8_t byte : data) {
        int hi = byte >> 4;
        int lo = byte & 0x0F;
        if (hi == 0x0F)
            break;
        *text += Decimal(hi);
        if (lo == 0x0F)
            break;
        *text += Decimal(lo);
    }
    return true;
}

} // namespace decode

} // namespace orv::client
