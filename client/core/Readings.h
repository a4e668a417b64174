#pragma once
// The readings of a query reply as the main window shows them: one field per
// control, each with its label, value text and unit. Items are applied in
// reply order, so a whole-degree item (4, 7) must come before its
// sixteenths (5, 8), which build on the field's current text.
#include <cstdint>
#include <string>
#include <vector>

#include "common/msg/Messages.h"

namespace orv::client {

// The status texts that mean trouble: a power cut, an open door or damper.
inline constexpr char kTextPowerCut[] = "停电";
inline constexpr char kTextOpen[] = "开启";

struct Reading {
    int nControl = 0;          // the main window's control id
    uint32_t nIndex = 0;       // operation index applied last to this field
    const char* szKey = "";    // English name (JSON)
    const char* szLabel = "";  // UTF-8 label, e.g. "冷媒温度传感器："
    const char* szUnit = "";   // UTF-8 unit: "℃", "%", "次" or empty
    std::string strValue;      // UTF-8 value text
    bool bNumeric = false;     // strValue is a plain number
    bool bSet = false;         // the field was filled by a reply
    bool bFresh = false;       // written by the last ApplyAll (a window updates just these)
};

class CReadingBoard {
public:
    CReadingBoard();

    // Applies one reply item; items of other indices are ignored. Returns
    // true when a field changed.
    bool Apply(uint32_t index, const std::vector<uint8_t>& data);
    // Applies a whole reply; afterwards bFresh marks exactly the fields it wrote.
    void ApplyAll(const std::vector<msg::ReplyItem>& items);

    // What logout empties: every field but the outdoor temperature and the
    // mains, door and damper states, which keep their texts.
    void Clear();

    // The fields filled since construction or Clear, in the window's order.
    std::vector<Reading> Readings() const;
    // The field of a control, or nullptr for an unknown id.
    const Reading* Field(int control) const;

private:
    Reading* FieldOf(int control);
    std::vector<Reading> m_fields;
};

} // namespace orv::client
