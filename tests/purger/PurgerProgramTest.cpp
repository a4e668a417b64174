// The Purger program as an uninstaller runs it, on a machine without a
// system bus (the test points it at a bus address where nothing listens, so
// it can never reach a real service manager).
#include "tests/support/Child.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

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
