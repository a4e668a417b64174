// The STATUS= line the service sends to systemd: its texts, and that a
// state that lasts sends one line, not one per search pass or round.
#include "service/ControllerStatus.h"

#include "tests/support/NotifyListener.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

std::time_t LocalTime(int hour, int minute, int second)
{
    struct tm t = {};
    t.tm_year = 126;
    t.tm_mon = 2;
    t.tm_mday = 31;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

TEST(ControllerStatusText, NamesThePortsThePortAndTheTime)
{
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {orv::SearchingStatusText({"/dev/ttyS0"}), "searching for the controller on /dev/ttyS0 ..."},
        {orv::SearchingStatusText({"/dev/ttyUSB0", "/dev/ttyS0"}),
         "searching for the controller on /dev/ttyUSB0, /dev/ttyS0 ..."},
        {orv::SearchingStatusText({"/dev/a", "/dev/b", "/dev/c", "/dev/d", "/dev/e", "/dev/f"}),
         "searching for the controller on /dev/a, /dev/b, /dev/c, /dev/d and 2 more ..."},
        {orv::SearchingStatusText({}), "searching for the controller: no serial port to try"},
        {orv::PollingStatusText("/dev/ttyUSB0", 1), "controller on /dev/ttyUSB0, polling every 1 min"},
        {orv::PollingStatusText("/dev/ttyUSB0", 0), "controller on /dev/ttyUSB0, polling continuously"},
        {orv::LostStatusText(LocalTime(9, 5, 7)), "controller lost at 09:05:07, searching"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, c.expected);
}

TEST(ControllerStatus, SendsEachChangeOnceAndKeepsTheTimeOfTheLoss)
{
    orvtest::TempDir dir;
    orvtest::NotifyListener listener(dir.File("notify.sock"), false);
    ASSERT_TRUE(listener.Bound());
    orv::CControllerStatus status;

    status.Searching({"/dev/ttyS0"});
    status.Searching({"/dev/ttyS0"}); // the next pass: nothing new
    status.Polling("/dev/ttyS0", 1);
    status.Polling("/dev/ttyS0", 1);
    status.RoundFailed(LocalTime(10, 0, 0));
    status.RoundFailed(LocalTime(10, 1, 0)); // still lost since 10:00:00
    status.Polling("/dev/ttyS0", 1);
    status.Polling("/dev/ttyS0", 5);         // the period was changed

    EXPECT_EQ(listener.Receive(), "STATUS=searching for the controller on /dev/ttyS0 ...");
    EXPECT_EQ(listener.Receive(), "STATUS=controller on /dev/ttyS0, polling every 1 min");
    EXPECT_EQ(listener.Receive(), "STATUS=controller lost at 10:00:00, searching");
    EXPECT_EQ(listener.Receive(), "STATUS=controller on /dev/ttyS0, polling every 1 min");
    EXPECT_EQ(listener.Receive(), "STATUS=controller on /dev/ttyS0, polling every 5 min");
}

} // namespace
