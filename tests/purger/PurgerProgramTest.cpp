// The Purger program as an uninstaller runs it, on a machine without a
// system bus (the test points it at a bus address where nothing listens, so
// it can never reach a real service manager).
#include "tests/purger/FakeSystemd.h"
#include "tests/support/Child.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace {

TEST(PurgerProgram, WithoutASystemBusItReportsTheFailureAndExitsZeroPromptly)
{
    orvtest::TempDir dir("orv-purger-run");
    ASSERT_FALSE(dir.Path().empty());
    const std::string bus = "unix:path=" + dir.File("no-bus-here");
    ASSERT_EQ(::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.c_str(), 1), 0);

    orvtest::ChildIo io;
    io.outPath = dir.File("out");
    io.errPath = dir.File("err");
    orvtest::Child purger;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(purger.Start({std::string(ORV_BIN_DIR) + "/Purger"}, io));
    const int code = purger.WaitOrKill(1000);
    const auto took = std::chrono::steady_clock::now() - started;
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");

    EXPECT_EQ(code, 0);
    EXPECT_LT(took, std::chrono::seconds(1));
    const std::string err = orvtest::ReadAll(dir.File("err"));
    EXPECT_NE(err.find("服务停止失败!\n"), std::string::npos) << err;
    // The administrator learns which step failed and why.
    EXPECT_NE(err.find("open the service manager: error 1722"), std::string::npos) << err;
    EXPECT_EQ(orvtest::ReadAll(dir.File("out")), "");
}

} // namespace

namespace {

// The program itself against a fake systemd at the system bus address: the
// way an uninstaller runs it on a machine where the service is installed.
class PurgerWithSystemd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir.Path().empty());
        unitFile = dir.File("Service.service");
        ASSERT_TRUE(orvtest::WriteAll(unitFile, "[Service]\nExecStart=/opt/orvelle/bin/Service\n"));
    }
    // Runs Purger against the fake; its exit code, stderr in err.
    int Run(orvtest::FakeSystemd& fake, int timeoutMs)
    {
        EXPECT_TRUE(fake.Ready());
        const std::string bus = "unix:path=" + dir.File("bus");
        EXPECT_EQ(::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.c_str(), 1), 0);
        orvtest::ChildIo io;
        io.errPath = dir.File("err");
        orvtest::Child purger;
        const bool started = purger.Start({std::string(ORV_BIN_DIR) + "/Purger"}, io);
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        EXPECT_TRUE(started);
        const int code = started ? purger.WaitOrKill(timeoutMs) : -1;
        err = orvtest::ReadAll(dir.File("err"));
        return code;
    }
    orvtest::FakeUnit Unit(const char* activeState)
    {
        orvtest::FakeUnit unit;
        unit.activeState = activeState;
        unit.fragmentPath = unitFile;
        return unit;
    }

    orvtest::TempDir dir{"orv-purger-sd"};
    std::string unitFile;
    std::string err;
};

TEST_F(PurgerWithSystemd, StopsARunningServiceAndDeletesItsUnit)
{
    orvtest::FakeSystemd fake(dir.File("bus"));
    orvtest::FakeUnit unit = Unit("active");
    unit.afterStop = {"inactive"};
    fake.AddUnit("Service.service", unit);
    EXPECT_EQ(Run(fake, 10000), 0);
    EXPECT_EQ(err, "");
    const auto calls = fake.Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "StopUnit Service.service replace"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "Reload"), calls.end());
    EXPECT_FALSE(std::filesystem::exists(unitFile));
    EXPECT_FALSE(fake.Knows("Service.service"));
}

TEST_F(PurgerWithSystemd, AServiceThatWillNotStopIsReportedAndKept)
{
    orvtest::FakeSystemd fake(dir.File("bus"));
    orvtest::FakeUnit unit = Unit("active");
    unit.afterStop = {"active"};
    fake.AddUnit("Service.service", unit);
    EXPECT_EQ(Run(fake, 10000), 0);
    EXPECT_NE(err.find("服务停止失败!\n"), std::string::npos) << err;
    EXPECT_TRUE(std::filesystem::exists(unitFile));
}

} // namespace
