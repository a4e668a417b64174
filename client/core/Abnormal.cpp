#include "client/core/Abnormal.h"

#include <cstdlib>
#include <string>

#include "client/core/ControlIds.h"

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
    // The room set-point is the one of the last full query.
    if (NumberOf(board, ids::main::kMainTemp, &mainTemp) && NumberOf(board, ids::main::kRoomSetTemp, &setPoint) &&
        mainTemp > setPoint + kMainTempMarginC)
        abnormal.push_back(ids::main::kMainTemp);
    if (TextOf(board, ids::main::kMainsStatus) == kTextPowerCut)
        abnormal.push_back(ids::main::kMainsStatus);
    for (int control : {ids::main::kDoorStatus, ids::main::kDamperStatus})
        if (TextOf(board, control) == kTextOpen)
            abnormal.push_back(control);
    return abnormal;
}

} // namespace orv::client
