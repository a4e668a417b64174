#pragma once
// Every reading of a query reply, defined once: the reply items that fill it,
// its control in the main window, its key (orvctl's JSON, the history's
// columns), its label and unit, how its bytes read, and whether logout keeps
// its text. The reading board, the window, orvctl and the history read it.
#include <cstdint>
#include <string>
#include <vector>

#include "client/core/ControlIds.h"
#include "common/controller/ControllerProtocol.h"

namespace orv::client {

struct Reading;

// Turns a reply item's bytes (at least one) into a field's text; false
// leaves the field as it is. field is the reading's current state.
using DecodeFn = bool (*)(const std::vector<uint8_t>& data, const Reading& field, std::string* text, bool* numeric);

namespace decode {
bool Unsigned(const std::vector<uint8_t>& data, const Reading& field, std::string* text, bool* numeric);
bool Signed(const std::vector<uint8_t>& data, const Reading& field, std::string* text, bool* numeric);
// "未知" where no sensor answers.
bool SignedTemperature(const std::vector<uint8_t>& data, const Reading& field, std::string* text, bool* numeric);
bool UnsignedTemperature(const std::vector<uint8_t>& data, const Reading& field, std::string* text, bool* numeric);
bool Fixed4(const std::vector<uint8_t>& data, const Reading& field, std::string* text, bool* numeric);
// Refines the field's whole degrees; an unknown or missing reading stays.
bool Sixteenths(const std::vector<uint8_t>& data, const Reading& field, std::string* text, bool* numeric);
// The set-points, held to the ranges the controller takes.
bool RoomSetPoint(const std::vector<uint8_t>& data, const Reading& field, std::string* text, bool* numeric);
bool HumidityLimit(const std::vector<uint8_t>& data, const Reading& field, std::string* text, bool* numeric);
// Status bits: set selects the second text of each pair.
bool Mains(const std::vector<uint8_t>& data, const Reading& field, std::string* text, bool* numeric);
bool Door(const std::vector<uint8_t>& data, const Reading& field, std::string* text, bool* numeric);
bool Damper(const std::vector<uint8_t>& data, const Reading& field, std::string* text, bool* numeric);
// BCD digits up to the first F nibble.
bool Telephone(const std::vector<uint8_t>& data, const Reading& field, std::string* text, bool* numeric);
} // namespace decode

struct ReadingItem {
    uint32_t index = 0;        // operation index of the reply item
    DecodeFn decode = nullptr; // nullptr: no such item
};

struct ReadingDef {
    int control;       // the main window's control id
    const char* key;   // English name
    const char* label; // UTF-8 label
    const char* unit;  // UTF-8 unit: "℃", "%", "次" or empty
    ReadingItem item;  // the reply item that fills it
    ReadingItem refine; // the sixteenths that refine it, where there are
    bool keptOnLogout; // logout leaves its text until the next query
};

// In the order of the main window's fields, top to bottom, and of orvctl's output.
inline constexpr ReadingDef kReadingTable[] = {
    {ids::main::kRefrigerantTemp, "refrigerantTemp", "冷媒温度传感器：", "℃",
     {ctl::OP_REFRIGERANT_TEMP, decode::SignedTemperature}, {ctl::OP_REFRIGERANT_SIXTEENTHS, decode::Sixteenths},
     false},
    {ids::main::kAuxTemp, "auxTemp", "辅温度传感器：", "℃", {ctl::OP_AUX_TEMP, decode::Fixed4},
     {ctl::OP_AUX_SIXTEENTHS, decode::Sixteenths}, false},
    {ids::main::kMainTemp, "mainTemp", "主温度传感器：", "℃", {ctl::OP_CHASSIS_TEMP, decode::Signed}, {}, false},
    {ids::main::kChassisHumidity, "chassisHumidity", "机箱湿度：", "%", {ctl::OP_CHASSIS_HUMIDITY, decode::Unsigned},
     {}, false},
    {ids::main::kCallStatus, "callStatus", "通话状态控制器：", "", {ctl::OP_CALL_STATUS, decode::Unsigned}, {}, false},
    {ids::main::kWatchdogCount, "watchdogCount", "看门狗计数：", "次", {ctl::OP_WATCHDOG_COUNT, decode::Unsigned}, {},
     false},
    {ids::main::kOutdoorTemp, "outdoorTemp", "室外机温度：", "℃",
     {ctl::OP_OUTDOOR_TEMP, decode::UnsignedTemperature}, {}, true},
    {ids::main::kMainsStatus, "mainsStatus", "停电状态：", "", {ctl::OP_MAINS_STATUS, decode::Mains}, {}, true},
    {ids::main::kDoorStatus, "doorStatus", "柜门状态：", "", {ctl::OP_DOOR_STATUS, decode::Door}, {}, true},
    {ids::main::kDamperStatus, "damperStatus", "风门状态：", "", {ctl::OP_READ_STATUS, decode::Damper}, {}, true},
    {ids::main::kRoomSetTemp, "roomSetTemp", "机房设定温度：", "℃", {ctl::OP_ROOM_TEMP_SETTING, decode::RoomSetPoint},
     {}, false},
    {ids::main::kHumidityLimit, "humidityLimit", "机房限定湿度：", "%",
     {ctl::OP_HUMIDITY_SETTING, decode::HumidityLimit}, {}, false},
    {ids::main::kTelephone, "telephone", "电话号码：", "", {ctl::OP_READ_TELEPHONE, decode::Telephone}, {}, false},
};

// The reading of a control, or nullptr.
constexpr const ReadingDef* ReadingOfControl(int control)
{
    for (const ReadingDef& def : kReadingTable)
        if (def.control == control)
            return &def;
    return nullptr;
}

// The key of a control's reading ("" for none): the history's columns use it.
constexpr const char* ReadingKey(int control)
{
    // The key straight from the table: a pointer into it compared with null is no constant expression under
    // the undefined-behaviour sanitizer.
    for (const ReadingDef& def : kReadingTable)
        if (def.control == control)
            return def.key;
    return "";
}

// The reading a reply item fills or refines, with the decode for it; nullptr
// for an item no reading shows.
constexpr const ReadingDef* ReadingOfItem(uint32_t index, DecodeFn* decode)
{
    for (const ReadingDef& def : kReadingTable) {
        for (const ReadingItem& item : {def.item, def.refine}) {
            if (item.decode != nullptr && item.index == index) {
                *decode = item.decode;
                return &def;
            }
        }
    }
    return nullptr;
}

} // namespace orv::client
