// Sessions and the login throttle on a clock the tests move.
#include <gtest/gtest.h>

#include <set>

#include "web/Sessions.h"

using namespace orv::web;
using namespace std::chrono_literals;

namespace {

// Fn's function holds a pointer to this object, so the clock must outlive the table or throttle it
// is given to. Moving now takes effect at their next call, with no real waiting.
struct FakeClock {
    SteadyClock::time_point now = SteadyClock::time_point() + 1000h;
    std::function<SteadyClock::time_point()> Fn()
    {
        return [this] { return now; };
    }
};

TEST(SessionTableTest, IdsAreRandomAndALoginNeverKeepsTheOldOne)
{
    FakeClock clock;
    CSessionTable table(clock.Fn());
    std::set<std::string> ids;
    for (int i = 0; i < 200; ++i)
        ids.insert(table.SignIn("", 0, 1));
    // A set drops duplicates, so 200 entries mean that no id came twice. The 32 hex digits checked
    // below are 128 bits.
    EXPECT_EQ(ids.size(), 200u);
    for (const std::string& id : ids)
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_EQ(ids.begin()->size(), 32u);

    const std::string first = table.SignIn("", 0, 3);
    // The arguments are the old id, the room and the user, so the new session should hold user 3
    // in room 0 and user 5 in room 2.
    const std::string second = table.SignIn(first, 2, 5);
    EXPECT_NE(first, second);
    EXPECT_FALSE(table.Use(first)) << "the id before a login is dead after it";
    const auto rooms = table.Use(second);
    ASSERT_TRUE(rooms);
    EXPECT_EQ(*rooms, (std::map<int, int>{{0, 3}, {2, 5}})) << "the rooms signed in to before are kept";
    EXPECT_EQ(table.UserIn(second, 2), 5);
    EXPECT_FALSE(table.UserIn(second, 1));
}

TEST(SessionTableTest, ASessionDiesAfterFifteenIdleMinutesOrAtLogout)
{
    FakeClock clock;
    CSessionTable table(clock.Fn());
    const std::string id = table.SignIn("", 1, 0);
    EXPECT_TRUE(table.AnyIn(1));
    clock.now += 14min;
    // The user's number is 0, so a true result has to mean signed in and not a number other than
    // zero.
    EXPECT_TRUE(table.UserIn(id, 1)) << "a use starts the idle time again";
    clock.now += 14min;
    EXPECT_TRUE(table.UserIn(id, 1, false)) << "a stream's look does not";
    clock.now += 1min;
    // The last use that counted was at minute 14. The look at minute 28 did not renew it, so at
    // minute 29 the fifteen minutes are full.
    EXPECT_FALSE(table.UserIn(id, 1));
    EXPECT_FALSE(table.Use(id));
    EXPECT_FALSE(table.AnyIn(1));
    const std::string again = table.SignIn(id, 1, 0);
    EXPECT_EQ(*table.Use(again), (std::map<int, int>{{1, 0}})) << "nothing carried over from a dead session";

    table.Kill(again);
    EXPECT_FALSE(table.Use(again));
    EXPECT_FALSE(table.AnyIn(1));
}

TEST(SessionTableTest, TheTableIsBoundedByPushingOutTheLeastRecentlyUsed)
{
    FakeClock clock;
    CSessionTable table(clock.Fn());
    const std::string oldest = table.SignIn("", 0, 0);
    clock.now += 1s;
    const std::string kept = table.SignIn("", 0, 0);
    // Together with oldest and kept this fills the table exactly, so the next sign-in is the one
    // that has to push a session out.
    for (size_t i = 0; i + 2 < CSessionTable::kMaxSessions; ++i)
        table.SignIn("", 0, 0);
    clock.now += 1s;
    EXPECT_TRUE(table.Use(kept));
    table.SignIn("", 0, 0);
    EXPECT_FALSE(table.Use(oldest));
    EXPECT_TRUE(table.Use(kept));
}

TEST(LoginThrottleTest, EachFailureDoublesTheWaitUpToThirtySecondsForThatAddressOnly)
{
    FakeClock clock;
    CLoginThrottle throttle(clock.Fn());
    EXPECT_EQ(throttle.WaitSeconds("10.0.0.1"), 0);
    // The wait doubles to 16 and then stops at 30 instead of 32.
    const int expected[] = {1, 2, 4, 8, 16, 30, 30, 30};
    for (int wait : expected) {
        throttle.Failed("10.0.0.1");
        EXPECT_EQ(throttle.WaitSeconds("10.0.0.1"), wait);
        EXPECT_EQ(throttle.WaitSeconds("10.0.0.2"), 0);
        // One millisecond before the end the wait must still show as 1 and not 0. Letting it run
        // out does not reset the count, which is why the next failure doubles again.
        clock.now += std::chrono::milliseconds(wait * 1000 - 1);
        EXPECT_EQ(throttle.WaitSeconds("10.0.0.1"), 1) << "rounded up";
        clock.now += 1ms;
        EXPECT_EQ(throttle.WaitSeconds("10.0.0.1"), 0);
    }
    throttle.Succeeded("10.0.0.1");
    throttle.Failed("10.0.0.1");
    EXPECT_EQ(throttle.WaitSeconds("10.0.0.1"), 1) << "a success starts the count again";
}

TEST(LoginThrottleTest, ManyAddressesStayWithinTheTable)
{
    FakeClock clock;
    CLoginThrottle throttle(clock.Fn());
    for (size_t i = 0; i < CLoginThrottle::kMaxAddresses * 2; ++i)
        throttle.Failed("a" + std::to_string(i));
    // The clock stands still, so no wait has run out. After twice as many addresses as the table
    // holds, the newest must still be throttled.
    EXPECT_EQ(throttle.WaitSeconds("a" + std::to_string(CLoginThrottle::kMaxAddresses * 2 - 1)), 1);
}

} // namespace
