// Request frames of the controller operations and the user check.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "tests/support/ServiceFixture.h"

namespace {

using Frame = std::array<uint8_t, 9>;

struct FrameCase {
    const char* what;
    int index;
    std::vector<uint8_t> data; // the caller's whole buffer; the offset walks into it
    int len;
    int user;
    int offset;
    Frame expected;
};

TEST(ControllerCommands, RequestFramesOfTheOperations)
{
    const FrameCase cases[] = {
        {"read chassis humidity", 0, {}, 1, 0, 0, {0x92, 0xA1, 0x78, 0, 0, 0, 0, 0, 0xAB}},
        {"set room temperature 25", 18, {0x19}, 1, 0, 0, {0x92, 0x51, 0x6D, 0, 0x19, 0, 0, 0, 0x69}},
        {"telephone of user 2", 22, {}, 7, 2, 0, {0x8F, 0x87, 0x23, 0, 0, 0, 0, 0, 0x39}},
        {"status byte of user 0", 26, {}, 1, 0, 0, {0x9A, 0x00, 0xFF, 0, 0, 0, 0, 0, 0x99}},
        {"3 bytes at offset 8 of user 1's telephone", 22, {}, 3, 1, 8, {0x8F, 0x83, 0x1B, 0, 0, 0, 0, 0, 0x2D}},
        {"password of user 1", 25, {0x12, 0x34, 0x56}, 3, 1, 0,
         {0x8F, 0x03, 0x10, 0, 0x12, 0x34, 0x56, 0, 0x3E}},
        // The second chunk of a telephone write: data taken from the offset.
        {"telephone chunk at offset 4", 24, {0x13, 0x80, 0x01, 0x38, 0x00, 0x13, 0x8F}, 1, 0, 4,
         {0x8F, 0x01, 0x07, 0, 0x00, 0, 0, 0, 0x97}},
        {"set humidity limit BCD", 21, {0x60}, 1, 0, 0, {0x92, 0x51, 0x7E, 0, 0x60, 0, 0, 0, 0xC1}},
        // Addresses wrap at 256: user 15's status byte.
        {"status byte of user 15", 26, {}, 1, 15, 0, {0x9A, 0x00, 0xEF, 0, 0, 0, 0, 0, 0x89}},
    };
    orvtest::TempDir dir;
    orv::CWatchService svc(dir.Path());
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.what);
        Frame frame;
        frame.fill(0xEE);
        ASSERT_TRUE(svc.BuildRequestFrame(c.index, c.data.empty() ? nullptr : c.data.data(), c.len, c.user,
                                          c.offset, frame.data()));
        EXPECT_EQ(frame, c.expected);
    }
}

TEST(ControllerCommands, RefusesWhatNoFrameCanCarry)
{
    struct Refused {
        const char* what;
        int index;
        int len;
        bool withData;
    } cases[] = {
        {"index 27", 27, 1, false},
        {"negative index", -1, 1, false},
        {"five bytes to write", 18, 5, true},
        {"five telephone bytes", 24, 5, true},
        {"write without data", 25, 3, false},
    };
    orvtest::TempDir dir;
    orv::CWatchService svc(dir.Path());
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t frame[9] = {};
        EXPECT_FALSE(svc.GetWriteComString(c.len, c.index, frame, c.withData ? data : nullptr));
    }
    EXPECT_FALSE(svc.GetWriteComString(1, 0, nullptr, nullptr));
}

class UserCheck : public orvtest::ServiceOnSim {};

TEST_F(UserCheck, TelephoneFieldDecidesWhetherAUserExists)
{
    // User 4 has a password but an empty telephone field: no such user.
    std::array<uint8_t, 16> passwordOnly;
    passwordOnly.fill(0xFF);
    passwordOnly[0] = 0x11;
    passwordOnly[1] = 0x22;
    passwordOnly[2] = 0x33;
    port.Sim().SetUserRecord(4, passwordOnly);
    std::array<uint8_t, 16> phoneOnly;
    phoneOnly.fill(0xFF);
    phoneOnly[3] = 0x13;
    port.Sim().SetUserRecord(7, phoneOnly);

    const struct {
        int user;
        int expected;
    } cases[] = {{0, 0}, {3, 6}, {4, 6}, {7, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        EXPECT_EQ(svc->CheckUserExist(c.user), c.expected);
    }
}

TEST_F(UserCheck, NoControllerGivesMinusOne)
{
    port.Sim().Stop();
    EXPECT_EQ(svc->CheckUserExist(0), -1);
    EXPECT_FALSE(svc->ControllerPortOpen());
}

} // namespace
