// The readings an operator must not miss.
#include <gtest/gtest.h>

#include "client/core/Abnormal.h"

using namespace orv::client;

namespace {

// Loads reading items into a CReadingBoard and checks the list of control numbers that
// AbnormalFields returns for it. The board keeps its readings from one ApplyAll to the next, so
// the first test takes a fresh one per case, while the second relies on the keeping.
TEST(Abnormal, PowerCutOpenDoorOrDamperAndAHotCabinet)
{
    // Status byte bits: 10 mains present, 20 door open, 40 damper open.
    struct Case {
        const char* name;
        // 0xF6 would be 246 as an unsigned byte, 236 above the set-point of 10; the empty
        // expectation holds only if it is read as a negative temperature.
        std::vector<orv::msg::ReplyItem> items;
        std::vector<int> abnormal;
    } cases[] = {
        {"all well", {{2, {30}}, {12, {25}}, {15, {0x10}}, {16, {0}}, {26, {0}}}, {}},
        {"power cut", {{15, {0x00}}}, {1017}},
        {"door and damper open", {{16, {0x20}}, {26, {0x40}}}, {1018, 1019}},
        {"main temperature 5 above the set-point", {{2, {30}}, {12, {25}}}, {}},
        {"main temperature 6 above the set-point", {{2, {31}}, {12, {25}}}, {1004}},
        {"below zero is never hot", {{2, {0xF6}}, {12, {10}}}, {}},
        {"no set-point read yet", {{2, {60}}}, {}},
        {"everything at once", {{2, {40}}, {12, {20}}, {15, {0}}, {16, {0x20}}, {26, {0x40}}}, {1004, 1017, 1018, 1019}},
    };
    for (const Case& c : cases) {
        CReadingBoard board;
        board.ApplyAll(c.items);
        EXPECT_EQ(AbnormalFields(board), c.abnormal) << c.name;
    }
}

TEST(Abnormal, ThePeriodicQueryKeepsTheSetPointOfTheLastFullOne)
{
    CReadingBoard board;
    board.ApplyAll({{2, {24}}, {12, {20}}});
    board.ApplyAll({{2, {26}}}); // a periodic query asks no set-point
    // 26 - 20 = 6 is over the limit of 5.
    EXPECT_EQ(AbnormalFields(board), std::vector<int> {1004});
}

} // namespace
