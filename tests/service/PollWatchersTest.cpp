// The alarm command and the metrics textfile fed by the real poll of a
// running service on the controller simulator.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "tests/support/Files.h"
#include "tests/support/LogFiles.h"
#include "tests/support/ServiceRig.h"
#include "tests/support/Wait.h"

namespace {

using orvtest::ReadAll;

constexpr uint8_t kAlarmRegister = 0x22;
constexpr uint8_t kHumidityRegister = 0x78;

// A shell script as the command: each run appends its arguments and its
// ORVELLE_ variables, one record per run, to calls.txt.
std::string WriteRecorder(const orvtest::TempDir& dir, const std::string& extra = std::string())
{
    // The extra text runs before the record is written, so a "sleep" there delays the record as
    // well. The braces send the call line and the sorted variables through one redirection. The
    // file is made executable because its path is used as the command itself.
    const std::string path = dir.File("record-call.sh");
    orvtest::WriteAll(path, "#!/bin/sh\n" + extra + "{ echo \"call $1|$2\"; env | grep '^ORVELLE_' | sort; } >> " +
                                dir.File("calls.txt") + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

size_t CountOf(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    // The search resumes one character after each hit, so overlapping hits count too: "aa" is
    // found twice in "aaa".
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

orvtest::RigOptions Polling(const std::string& extraIni)
{
    orvtest::RigOptions options;
    // Round after round at the line's real speed: an unpaced controller
    // would flood the log faster than it writes, and it drops the oldest.
    options.paced = true;
    // No pause between rounds, so a changed register shows up in the next one. Start also does not
    // wait for a first poll; the tests wait for the effect they need.
    options.timeInterval = 0;
    options.waitFirstPoll = false;
    options.extraIni = extraIni;
    return options;
}

TEST(PollWatchers, AlarmRunsTheCommandOnceWhenRaisedAndOnceWhenCleared)
{
    orvtest::ServiceRig rig;
    const std::string calls = rig.Dir().File("calls.txt");
    const std::string command = WriteRecorder(rig.Dir());
    ASSERT_TRUE(rig.Start(Polling("[Notify]\r\ncommand=" + command + "\r\ntimeout=5\r\n")));

    rig.Sim().SetRegister(kAlarmRegister, 0xC8);
    // The alarm is cleared only after its call was recorded. A register raised and reset between
    // two rounds would not be seen by the poll at all.
    ASSERT_TRUE(orvtest::WaitFor([&] { return ReadAll(calls).find("call alarm|") != std::string::npos; }, 20000));
    rig.Sim().SetRegister(kAlarmRegister, 0);
    ASSERT_TRUE(orvtest::WaitFor([&] { return ReadAll(calls).find("call clear|") != std::string::npos; }, 20000));
    // More rounds with the alarm unchanged run nothing more.
    const std::string paramLog = rig.LogFolder() + "/QueryParam.log";
    const size_t lines = CountOf(ReadAll(paramLog), "\n");
    // Three more lines in the parameter log mean three more finished rounds, each with another
    // chance to run the command wrongly.
    ASSERT_TRUE(orvtest::WaitFor([&] { return CountOf(ReadAll(paramLog), "\n") >= lines + 3; }, 20000));

    const std::string text = ReadAll(calls);
    // One call for the alarm and one for the clearing. A command run on every round would give
    // more.
    EXPECT_EQ(CountOf(text, "call "), 2u) << text;
    EXPECT_NE(text.find("call alarm|柜门已打开电话警报\n"), std::string::npos) << text;
    EXPECT_NE(text.find("call clear|正常\n"), std::string::npos) << text;
    // The test leaves the humidity register alone, so its present value is also the one the
    // command was given.
    EXPECT_NE(text.find("ORVELLE_HUMIDITY=" + std::to_string(rig.Sim().Register(kHumidityRegister)) + "\n"),
              std::string::npos)
        << text;
    // The code is passed in decimal: 0xC8 is 200.
    EXPECT_NE(text.find("ORVELLE_ALARM_CODE=200\n"), std::string::npos) << text;
}

TEST(PollWatchers, HangingCommandIsKilledAtItsTimeoutWhileThePollGoesOn)
{
    orvtest::ServiceRig rig;
    // The sleep far outlasts the timeout of 1 s, so the command is still running when its time is
    // up.
    const std::string command = WriteRecorder(rig.Dir(), "sleep 60\n");
    ASSERT_TRUE(rig.Start(Polling("[Notify]\r\ncommand=" + command + "\r\ntimeout=1\r\n")));
    rig.Sim().SetRegister(kAlarmRegister, 0xC9);

    const std::string paramLog = rig.LogFolder() + "/QueryParam.log";
    ASSERT_TRUE(orvtest::WaitForLogText(rig.LogFolder(), "still running after 1 s; SIGTERM", 20000))
        << orvtest::LogText(rig.LogFolder());
    // Counted after the timeout was logged, so the two further lines come from rounds made after
    // that moment.
    const size_t lines = CountOf(ReadAll(paramLog), "\n");
    EXPECT_TRUE(orvtest::WaitFor([&] { return CountOf(ReadAll(paramLog), "\n") >= lines + 2; }, 20000));
    // This record comes once the command has really ended, not merely been sent the signal.
    EXPECT_TRUE(orvtest::WaitForLogText(rig.LogFolder(), "ended by signal", 20000)) << orvtest::LogText(rig.LogFolder());
}

TEST(PollWatchers, MissingCommandIsLoggedAndThePollGoesOn)
{
    orvtest::ServiceRig rig;
    // The path does not exist, so the failure lies in starting the command and no timeout is
    // involved.
    ASSERT_TRUE(rig.Start(Polling("[Notify]\r\ncommand=/nonexistent/orvelle-notify\r\n")));
    rig.Sim().SetRegister(kAlarmRegister, 0xC9);
    const std::string paramLog = rig.LogFolder() + "/QueryParam.log";
    EXPECT_TRUE(orvtest::WaitForLogText(rig.LogFolder(), "cannot start /nonexistent/orvelle-notify", 20000));
    EXPECT_TRUE(orvtest::WaitFor([&] { return CountOf(ReadAll(paramLog), "\n") >= 3; }, 20000));
}

TEST(PollWatchers, MetricsTextfileFollowsTheReadingsAndPassesPromtool)
{
    orvtest::ServiceRig rig;
    const std::string prom = rig.Dir().File("orvelle.prom");
    ASSERT_TRUE(rig.Start(Polling("[Metrics]\r\ntextfile=" + prom + "\r\n")));
    rig.Sim().SetRegister(kHumidityRegister, 41);

    auto humidityIs = [&](int value) {
        // The leading line feed ties the match to the start of a line, past any "# HELP" or "#
        // TYPE" line that names the metric. The trailing one ends the number, so 41 does not match
        // 410.
        return ReadAll(prom).find("\norvelle_cabinet_humidity_percent " + std::to_string(value) + "\n") !=
               std::string::npos;
    };
    ASSERT_TRUE(orvtest::WaitFor([&] { return humidityIs(41); }, 20000)) << ReadAll(prom);
    rig.Sim().SetRegister(kHumidityRegister, 63);
    // A second value shows that the file is rewritten as readings change, not written once.
    ASSERT_TRUE(orvtest::WaitFor([&] { return humidityIs(63); }, 20000)) << ReadAll(prom);
    EXPECT_NE(ReadAll(prom).find("\norvelle_controller_up 1\n"), std::string::npos);

    const char* promtool = std::getenv("PROMTOOL");
    const std::string tool = promtool != nullptr ? promtool : "/usr/bin/promtool";
    // A missing promtool fails the test instead of skipping it, so the format check cannot drop
    // out unnoticed.
    ASSERT_EQ(::access(tool.c_str(), X_OK), 0) << "promtool is installed by scripts/deps";
    const std::string copy = rig.Dir().File("checked.prom");
    // The service is still polling and may rewrite its file, so promtool reads a copy that stays
    // still.
    orvtest::WriteAll(copy, ReadAll(prom));
    // system() returns 0 only if the shell ran and promtool itself exited with 0. Its output is
    // discarded.
    EXPECT_EQ(std::system((tool + " check metrics < " + copy + " > /dev/null 2>&1").c_str()), 0);
}

} // namespace
