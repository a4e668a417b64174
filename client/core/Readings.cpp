#include "client/core/Readings.h"

#include "client/core/ReadingTable.h"

namespace orv::client {

CReadingBoard::CReadingBoard()
{
    for (const ReadingDef& def : kReadingTable) {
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
        if (ReadingOfControl(r.nControl)->keptOnLogout)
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
    DecodeFn decode = nullptr;
    const ReadingDef* def = ReadingOfItem(index, &decode);
    if (def == nullptr)
        return false;
    Reading* field = FieldOf(def->control);
    std::string text;
    bool numeric = true;
    if (!decode(data, *field, &text, &numeric))
        return false;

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
