#include "client/core/Abnormal.h"

#include <cstdlib>
#include <string>

namespace orv::client {

namespace {

// The field's text when a reply has filled it, else empty.
std::string TextOf(const CReadingBoard& board, int control)
{
    const Reading* r = board.Field(control);
    return r && r->bSet ? r->strValue : std::string();
}

bool NumberOf(const CReadingBoard& board, int control, int* value)
{
    const Reading* r = board.Field(control);
    if (!r || !r->bSet || !r->bNumeric)
        return false;
    *value = std::atoi(r->strValue.c_str());
    return true;
}

} // namespace

std::vector<int> AbnormalFields(const CReadingBoard& board)
{
    std::vector<int> abnormal;
    int mainTemp = 0;
    int setPoint = 0;
    // 1004 the main temperature, 1008 the room set-point (from the last full query).
    if (NumberOf(board, 1004, &mainTemp) && NumberOf(board, 1008, &setPoint) && mainTemp > setPoint + kMainTempMarginC)
        abnormal.push_back(1004);
    if (TextOf(board, 1017) == kTextPowerCut)
        abnormal.push_back(1017);
    for (int control : {1018, 1019}) // door, damper
        if (TextOf(board, control) == kTextOpen)
            abnormal.push_back(control);
    return abnormal;
}

} // namespace orv::client
