#pragma once
// Which readings an operator must not miss: a power cut, an open door or
// damper, and a main temperature more than 5 ℃ above the room set-point the
// controller last reported.
#include <vector>

#include "client/core/Readings.h"

namespace orv::client {

constexpr int kMainTempMarginC = 5;

// The control ids of the abnormal fields, in the window's order.
std::vector<int> AbnormalFields(const CReadingBoard& board);

} // namespace orv::client
