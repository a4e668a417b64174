#include "client/core/Readings.h"

#include <cstdio>
#include <cstdlib>

#include "client/core/ControlIds.h"
#include "common/controller/ControllerProtocol.h"

namespace orv::client {

namespace {

struct FieldDef {
    int control;
    const char* key;
    const char* label;
    const char* unit;
};

// The value fields of the main window, top to bottom.
const FieldDef kFields[] = {
    {ids::main::kRefrigerantTemp, "refrigerantTemp", "冷媒温度传感器：", "℃"},
    {ids::main::kAuxTemp, "auxTemp", "辅温度传感器：", "℃"},
    {ids::main::kMainTemp, "mainTemp", "主温度传感器：", "℃"},
    {ids::main::kChassisHumidity, "chassisHumidity", "机箱湿度：", "%"},
    {ids::main::kCallStatus, "callStatus", "通话状态控制器：", ""},
    {ids::main::kWatchdogCount, "watchdogCount", "看门狗计数：", "次"},
    {ids::main::kOutdoorTemp, "outdoorTemp", "室外机温度：", "℃"},
    {ids::main::kMainsStatus, "mainsStatus", "停电状态：", ""},
    {ids::main::kDoorStatus, "doorStatus", "柜门状态：", ""},
    {ids::main::kDamperStatus, "damperStatus", "风门状态：", ""},
    {ids::main::kRoomSetTemp, "roomSetTemp", "机房设定温度：", "℃"},
    {ids::main::kHumidityLimit, "humidityLimit", "机房限定湿度：", "%"},
    {ids::main::kTelephone, "telephone", "电话号码：", ""},
};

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

} // namespace

CReadingBoard::CReadingBoard()
{
    for (const FieldDef& def : kFields) {
        Reading r;
        r.nControl = def.control;
        r.szKey = def.key;
        r.szLabel = def.label;
        r.szUnit = def.unit;
        m_fields.push_back(r);
    }
}

Reading* CReadingBoard::FieldOf(int control)
{
    for (Reading& r : m_fields)
        if (r.nControl == control)
            return &r;
    return nullptr;
}

const Reading* CReadingBoard::Field(int control) const
{
    for (const Reading& r : m_fields)
        if (r.nControl == control)
            return &r;
    return nullptr;
}

void CReadingBoard::Clear()
{
    for (Reading& r : m_fields) {
        // The outdoor temperature and the three status fields keep their
        // texts until the next query.
        if (r.nControl == ids::main::kOutdoorTemp || r.nControl == ids::main::kMainsStatus ||
            r.nControl == ids::main::kDoorStatus || r.nControl == ids::main::kDamperStatus)
            continue;
        r.strValue.clear();
        r.bNumeric = false;
        r.bSet = false;
    }
}

bool CReadingBoard::Apply(uint32_t index, const std::vector<uint8_t>& data)
{
    if (data.empty())
        return false;
    const uint8_t u = data[0];
    const int s = static_cast<int8_t>(u);

    int control = 0;
    std::string text;
    bool numeric = true;

    switch (index) {
    case 0: control = ids::main::kChassisHumidity; text = Decimal(u); break;
    case 2: control = ids::main::kMainTemp; text = Decimal(s); break;
    case ctl::OP_REFRIGERANT_TEMP:
        control = ids::main::kRefrigerantTemp;
        numeric = TemperatureOrUnknown(s, &text);
        break;
    case 7: control = ids::main::kAuxTemp; text = Format("%.4f", s); break;
    case 5:
    case 8: {
        control = index == 5 ? ids::main::kRefrigerantTemp : ids::main::kAuxTemp;
        double c = 0;
        // Sixteenths only refine a whole-degree reading; an unknown or
        // missing one stays as it is instead of turning into a fraction of 0.
        const Reading* base = FieldOf(control);
        if (!base->bNumeric || !LeadingNumber(base->strValue, &c))
            return false;
        double v = c >= 0 ? c + s * 0.0625 : c - s * 0.0625;
        text = Format("%.4f", v);
        break;
    }
    case 10: control = ids::main::kWatchdogCount; text = Decimal(u); break;
    case 11: control = ids::main::kCallStatus; text = Decimal(u); break;
    case 12: {
        int v = s < ctl::kRoomTempMin ? ctl::kRoomTempMin : (s > ctl::kRoomTempMax ? ctl::kRoomTempMax : s);
        control = ids::main::kRoomSetTemp;
        text = Decimal(v);
        break;
    }
    case 13: {
        int v = u < ctl::kHumidityLimitMin ? ctl::kHumidityLimitMin
                                          : (u > ctl::kHumidityLimitMax ? ctl::kHumidityLimitMax : u);
        control = ids::main::kHumidityLimit;
        text = Decimal(v);
        break;
    }
    case ctl::OP_OUTDOOR_TEMP:
        control = ids::main::kOutdoorTemp;
        numeric = TemperatureOrUnknown(u, &text);
        break;
    // Status bits: set selects the second text of each pair.
    case 15: control = ids::main::kMainsStatus; text = (u & ctl::kMainsPresentBit) ? "有电" : kTextPowerCut; numeric = false; break;
    case 16: control = ids::main::kDoorStatus; text = (u & ctl::kDoorOpenBit) ? kTextOpen : "关闭"; numeric = false; break;
    case 26: control = ids::main::kDamperStatus; text = (u & ctl::kDamperOpenBit) ? kTextOpen : "关闭"; numeric = false; break;
    case 22:
        control = ids::main::kTelephone;
        numeric = false;
        for (uint8_t byte : data) {
            int hi = byte >> 4;
            int lo = byte & 0x0F;
            if (hi == 0x0F)
                break;
            text += Decimal(hi);
            if (lo == 0x0F)
                break;
            text += Decimal(lo);
        }
        break;
    default:
        return false;
    }

    Reading* field = FieldOf(control);
    field->nIndex = index;
    field->strValue = text;
    field->bNumeric = numeric;
    field->bSet = true;
    field->bFresh = true;
    return true;
}

void CReadingBoard::ApplyAll(const std::vector<msg::ReplyItem>& items)
{
    for (Reading& r : m_fields)
        r.bFresh = false;
    for (const msg::ReplyItem& item : items)
        Apply(item.nIndex, item.data);
}

std::vector<Reading> CReadingBoard::Readings() const
{
    std::vector<Reading> out;
    for (const Reading& r : m_fields)
        if (r.bSet)
            out.push_back(r);
    return out;
}

} // namespace orv::client
