// The alarm command: which rounds cause which events, and how the command is
// run: argument vector, environment, output into the log, one at a time in
// order, the bounded queue, the timeout, a missing or failing program, stop.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/log/Log.h"
#include "platform/CodePage.h"
#include "service/notify/AlarmNotifier.h"
#include "tests/support/Files.h"
#include "tests/support/LogCapture.h"
#include "tests/support/QueryParamSample.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

using orv::CAlarmNotifier;
using orv::NotifyEvent;
using orv::NotifySettings;
using orv::PollRoundReport;

namespace {

// By default this is a healthy round: the alarm text "正常" with code 0. Callers pass UTF-8
// literals, but the report holds GBK, so the text is converted here.
PollRoundReport Round(bool up, const char* alarmUtf8 = "正常", int code = 0)
{
    PollRoundReport r = orvtest::SampleRound(up, code, 1767225600);
    r.strAlarmGbk = platform::Utf8ToGbk(alarmUtf8);
    return r;
}

bool HasEntry(const std::vector<std::string>& env, const std::string& entry)
{
    for (const std::string& e : env)
        if (e == entry)
            return true;
    return false;
}

// Looks for the name followed by "=" at the very start of an entry, so a longer name that merely
// begins with this one does not count. Passing position 0 to rfind keeps it from searching further
// in.
bool HasName(const std::vector<std::string>& env, const std::string& name)
{
    for (const std::string& e : env)
        if (e.rfind(name + "=", 0) == 0)
            return true;
    return false;
}

// Runs the table through EventsOf with one shared state, so the expected events of a row depend on
// the rows before it. Rows can't be reordered or removed without working out the later ones again.
// A lost round reports the last alarm known, not its own text: Round(false) carries "正常", yet the
// first loss names the open door. When the controller returns with a different alarm,
// controller-found comes before alarm.
TEST(NotifyEvents, RoundsCauseEventsOnlyWhenTheAlarmOrTheControllerChanges)
{
    const struct {
        PollRoundReport round;
        std::vector<std::string> events; // "name text"
    } steps[] = {
        {Round(true), {}},
        {Round(true, "温度超限紧急警报", 0x83), {"alarm 温度超限紧急警报"}},
        {Round(true, "温度超限紧急警报", 0x83), {}},
        {Round(true, "柜门已打开电话警报", 0xC8), {"alarm 柜门已打开电话警报"}},
        {Round(false), {"controller-lost 柜门已打开电话警报"}},
        {Round(false), {}},
        {Round(true, "柜门已打开电话警报", 0xC8), {"controller-found 柜门已打开电话警报"}},
        {Round(true), {"clear 正常"}},
        {Round(false), {"controller-lost 正常"}},
        {Round(true, "市电停止电话警报", 0xC9), {"controller-found 市电停止电话警报", "alarm 市电停止电话警报"}},
        // An empty text counts as no alarm, as "正常" does.
        {Round(true, ""), {"clear 正常"}},
    };
    CAlarmNotifier::State state;
    int n = 0;
    for (const auto& step : steps) {
        // The row index, counted from 0, names the failing step in the test output.
        SCOPED_TRACE(n++);
        std::vector<std::string> got;
        for (const NotifyEvent& e : CAlarmNotifier::EventsOf(step.round, &state))
            got.push_back(e.strName + " " + e.strAlarmUtf8);
        EXPECT_EQ(got, step.events);
    }
}

TEST(NotifyEvents, TheEnvironmentCarriesTheReadingsOfTheRound)
{
    CAlarmNotifier::State state;
    // The state is fresh, so the previous alarm is expected to be "正常" although no earlier round
    // was fed in. The code is passed in hex and expected in decimal: 0xC5 is 12 * 16 + 5 = 197.
    std::vector<NotifyEvent> alarm = CAlarmNotifier::EventsOf(Round(true, "温差警报", 0xC5), &state);
    ASSERT_EQ(alarm.size(), 1u);
    const std::vector<std::string>& env = alarm[0].environment;
    for (const char* entry : {"ORVELLE_EVENT=alarm", "ORVELLE_ALARM=温差警报", "ORVELLE_ALARM_CODE=197",
                              "ORVELLE_PREVIOUS_ALARM=正常", "ORVELLE_CONTROLLER_UP=1", "ORVELLE_TEMP_CABINET=27",
                              "ORVELLE_HUMIDITY=61", "ORVELLE_TEMP_REFRIGERANT=-5", "ORVELLE_TEMP_AUX=24.5000",
                              "ORVELLE_MAINS_PRESENT=1", "ORVELLE_DOOR_OPEN=1", "ORVELLE_DAMPER_OPEN=0",
                              "ORVELLE_WATCHDOG_COUNT=3", "ORVELLE_CALL_STATUS=1"})
        EXPECT_TRUE(HasEntry(env, entry)) << entry;
    EXPECT_TRUE(HasName(env, "ORVELLE_TIME"));
    // An unknown reading is left out rather than given a made-up number.
    EXPECT_FALSE(HasName(env, "ORVELLE_TEMP_OUTDOOR"));

    // A lost controller has no readings to tell.
    std::vector<NotifyEvent> lost = CAlarmNotifier::EventsOf(Round(false), &state);
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_TRUE(HasEntry(lost[0].environment, "ORVELLE_CONTROLLER_UP=0"));
    // Round(false) itself says "正常", so this text can only have come from the state left by the
    // alarm round above.
    EXPECT_TRUE(HasEntry(lost[0].environment, "ORVELLE_ALARM=温差警报"));
    EXPECT_FALSE(HasName(lost[0].environment, "ORVELLE_TEMP_CABINET"));
}

// A folder for scripts to run as the command, and the log from a mark on.
class NotifierRig : public ::testing::Test {
protected:
    // Returns the path, ready to be used as the command. The mode is a parameter so that a test
    // can make a script that exists but can't be executed.
    std::string Script(const std::string& name, const std::string& body, mode_t mode = 0755)
    {
        const std::string path = m_dir.File(name);
        EXPECT_TRUE(orvtest::WriteAll(path, "#!/bin/sh\n" + body));
        ::chmod(path.c_str(), mode);
        return path;
    }
    std::string File(const std::string& name) const { return m_dir.File(name); }

    void Mark() { m_log.Mark(); }
    std::string LogText() const { return m_log.Text(); }
    bool WaitForLog(const std::string& text, int timeoutMs = 10000) const { return m_log.WaitFor(text, timeoutMs); }

    // The defaults are long enough that a short script ends by itself; tests of the timeout pass
    // smaller values.
    static NotifySettings Settings(const std::string& command, int timeoutSeconds = 30, int graceMs = 5000)
    {
        NotifySettings s;
        s.strCommand = command;
        s.nTimeoutSeconds = timeoutSeconds;
        s.nKillGraceMs = graceMs;
        return s;
    }

    // A notifier local to a test body is destroyed before these members, so the log capture and
    // the script folder outlast it.
    orvtest::LogCapture m_log;
    orvtest::TempDir m_dir;
};

// Both variables are set in the test's own environment first. The command must see the humidity of
// the round, 61, in place of "stale", and must not see NOTIFY_SOCKET at all.
TEST_F(NotifierRig, RunsTheCommandWithArgumentsEnvironmentAndLoggedOutput)
{
    ::setenv("NOTIFY_SOCKET", "/run/systemd/notify", 1);
    ::setenv("ORVELLE_HUMIDITY", "stale", 1);
    const std::string out = File("args");
    // The script writes its argument count first, so the expected "2|alarm|...|" also proves that
    // nothing is passed beyond the event name and the alarm text. The cat would add any input to
    // the same file, and would hang on an open terminal.
    CAlarmNotifier n(Settings(Script("cmd.sh", "printf '%s|' \"$#\" \"$1\" \"$2\" > " + out +
                                                   "\n"
                                                   "cat >> " + out + "\n" // stdin is /dev/null: nothing, at once
                                                   "env | grep -E '^(ORVELLE_|NOTIFY_SOCKET)' | sort > " +
                                                   File("env") +
                                                   "\n"
                                                   "echo \"to stdout: $2\"\n"
                                                   "echo 'to stderr' >&2\n"
                                                   "exit 0\n")));
    ASSERT_TRUE(n.Start());
    // A normal round on a fresh state causes no event, which is why a single finished run is
    // expected after two rounds.
    n.OnPollRound(Round(true));
    n.OnPollRound(Round(true, "空调注册失败警告", 0xCA));
    ASSERT_TRUE(orvtest::WaitFor([&] { return n.Finished() == 1; }));
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("ORVELLE_HUMIDITY");
    EXPECT_EQ(orvtest::ReadAll(out), "2|alarm|空调注册失败警告|");
    const std::string env = orvtest::ReadAll(File("env"));
    EXPECT_NE(env.find("ORVELLE_ALARM=空调注册失败警告\n"), std::string::npos) << env;
    EXPECT_NE(env.find("ORVELLE_HUMIDITY=61\n"), std::string::npos) << env;
    EXPECT_EQ(env.find("stale"), std::string::npos) << env;
    EXPECT_EQ(env.find("NOTIFY_SOCKET"), std::string::npos) << env;
    // The log is copied once the exit line has arrived, so the output lines looked for below are
    // expected to be in it by then.
    ASSERT_TRUE(WaitForLog("exit status 0"));
    const std::string log = LogText();
    EXPECT_NE(log.find("notify alarm output: to stdout: 空调注册失败警告"), std::string::npos) << log;
    EXPECT_NE(log.find("notify alarm output: to stderr"), std::string::npos) << log;
    // Output is information, not an error.
    EXPECT_NE(log.find("| INFO |"), std::string::npos);
    EXPECT_EQ(n.Started(), 1u);
}

TEST_F(NotifierRig, AFloodOfOutputIsLoggedOnlyInPart)
{
    // The script must still reach its normal end with status 0. That needs its output to be read
    // to the last line even when it is no longer logged, because a writer blocks once its pipe is
    // full and would then run into the timeout.
    CAlarmNotifier n(Settings(Script("cmd.sh", "i=0\nwhile [ $i -lt 20000 ]; do echo \"line $i\"; i=$((i+1)); done\n")));
    ASSERT_TRUE(n.Start());
    n.OnPollRound(Round(true, "温差警报", 0xC5));
    ASSERT_TRUE(orvtest::WaitFor([&] { return n.Finished() == 1; }, 30000));
    ASSERT_TRUE(WaitForLog("exit status 0"));
    const std::string log = LogText();
    EXPECT_NE(log.find("output: line 0\r\n"), std::string::npos);
    EXPECT_NE(log.find("the rest is not logged"), std::string::npos);
    EXPECT_EQ(log.find("output: line 19999"), std::string::npos);
    EXPECT_LT(log.size(), 64u * 1024);
}

TEST_F(NotifierRig, OneAtATimeInOrder)
{
    const std::string trace = File("trace");
    // The pause between the two echoes gives an overlapping run time to write its own start line
    // in between, which would break the expected strict start/end pairs.
    CAlarmNotifier n(Settings(Script("cmd.sh", "echo \"start $2\" >> " + trace + "\nsleep 0.05\necho \"end $2\" >> " +
                                                   trace + "\n")));
    ASSERT_TRUE(n.Start());
    std::string expected;
    for (int i = 0; i < 6; ++i) {
        NotifyEvent e;
        e.strName = "alarm";
        e.strAlarmUtf8 = std::to_string(i);
        // Post queues an event directly, without EventsOf, so six alarms in a row need no change
        // of state between them.
        ASSERT_TRUE(n.Post(e));
        expected += "start " + std::to_string(i) + "\nend " + std::to_string(i) + "\n";
    }
    ASSERT_TRUE(orvtest::WaitFor([&] { return n.Finished() == 6; }));
    EXPECT_EQ(orvtest::ReadAll(trace), expected);
}

TEST_F(NotifierRig, AFullQueueDropsTheOldestWithARecordAndKeepsTheOrder)
{
    const std::string trace = File("trace");
    const std::string gate = File("gate");
    // Each run records its event first and then waits for the gate file. Nothing removes the gate
    // once it is made, so the runs after e0 pass straight through.
    CAlarmNotifier n(Settings(Script("cmd.sh", "echo \"$2\" >> " + trace + "\nwhile [ ! -e " + gate +
                                                   " ]; do sleep 0.02; done\n")));
    ASSERT_TRUE(n.Start());
    auto post = [&](int i) {
        NotifyEvent e;
        e.strName = "alarm";
        e.strAlarmUtf8 = "e" + std::to_string(i);
        return n.Post(e);
    };
    ASSERT_TRUE(post(0));
    // e0 runs and holds the worker; the queue fills behind it.
    ASSERT_TRUE(orvtest::WaitFor([&] { return orvtest::ReadAll(trace) == "e0\n"; }));
    // One event running, a full queue waiting, and five too many. The five that must give way are
    // the oldest waiting ones, e1 to e5; e0 has already left the queue.
    const int total = 1 + static_cast<int>(CAlarmNotifier::kQueueLimit) + 5;
    for (int i = 1; i < total; ++i)
        ASSERT_TRUE(post(i));
    EXPECT_EQ(n.Queued(), CAlarmNotifier::kQueueLimit);
    EXPECT_EQ(n.Dropped(), 5u);
    ASSERT_TRUE(orvtest::WriteAll(gate, ""));
    // What runs in the end is e0 plus one full queue, and the expected trace therefore jumps from
    // e0 to e6.
    ASSERT_TRUE(orvtest::WaitFor([&] { return n.Finished() == CAlarmNotifier::kQueueLimit + 1; }, 30000));
    std::string expected = "e0\n";
    for (int i = 6; i < total; ++i)
        expected += "e" + std::to_string(i) + "\n";
    EXPECT_EQ(orvtest::ReadAll(trace), expected);
    // The line end is part of the search text, since "e1" alone would also match e10 and later.
    const std::string log = LogText();
    for (int i = 1; i <= 5; ++i)
        EXPECT_NE(log.find("dropped the oldest event alarm e" + std::to_string(i) + "\r\n"), std::string::npos) << i;
    EXPECT_EQ(log.find("dropped the oldest event alarm e6"), std::string::npos);
}

TEST_F(NotifierRig, AHangingCommandIsEndedAtItsTimeoutWhileRoundsGoOn)
{
    // The service blocks its stop signals in every thread; the command must
    // not inherit that, or SIGTERM could never reach it.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    // A new thread inherits the signal mask of the thread that creates it, so the block has to be
    // in place before Start().
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &set, nullptr), 0);
    const std::string pidFile = File("pid");
    CAlarmNotifier n(Settings(Script("cmd.sh", "echo $$ > " + pidFile + "\nsleep 30\n"), 1, 5000));
    ASSERT_TRUE(n.Start());
    const auto t0 = std::chrono::steady_clock::now();
    // These three rounds give three events: alarm, clear and controller-lost. The first keeps the
    // command busy while the other two are accepted behind it.
    n.OnPollRound(Round(true, "温度超限特级警报", 0x82));
    n.OnPollRound(Round(true));
    n.OnPollRound(Round(false));
    // Rounds never wait for the command.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
    EXPECT_EQ(n.Accepted(), 3u);
    ASSERT_TRUE(orvtest::WaitFor([&] { return n.Finished() >= 1; }, 10000));
    const auto took = std::chrono::steady_clock::now() - t0;
    // The lower bound shows that the command was not ended early; it lies a little under the 1 s
    // timeout to allow for timer slack.
    EXPECT_GE(took, std::chrono::milliseconds(900));
    ASSERT_TRUE(WaitForLog("ended by signal 15")) << LogText();
    EXPECT_NE(LogText().find("still running after 1 s; SIGTERM"), std::string::npos);
    // SIGTERM did it: no SIGKILL after the 5 s grace (read from the log, not a clock).
    EXPECT_EQ(LogText().find("SIGKILL"), std::string::npos);
    // The sleep it started is gone with it.
    const pid_t pid = std::atoi(orvtest::ReadAll(pidFile).c_str());
    ASSERT_GT(pid, 0);
    // A negative pid addresses the whole process group, and signal 0 only asks whether it exists,
    // so this holds once the shell and its sleep are both gone. A later queued run may already
    // have rewritten the pid file; the 3 s allow for that run's own 1 s timeout.
    EXPECT_TRUE(orvtest::WaitFor([&] { return ::kill(-pid, 0) != 0; }, 3000));
    // Later tests run on this same thread, so the mask is put back.
    ASSERT_EQ(::pthread_sigmask(SIG_UNBLOCK, &set, nullptr), 0);
}

TEST_F(NotifierRig, ACommandThatIgnoresSigtermGetsSigkill)
{
    // An ignored signal stays ignored across exec, so the sleep processes survive SIGTERM as well
    // as the shell. The run should take about 1.3 s: the 1 s timeout, then 300 ms of grace.
    CAlarmNotifier n(Settings(Script("cmd.sh", "trap '' TERM\nwhile :; do sleep 0.05; done\n"), 1, 300));
    ASSERT_TRUE(n.Start());
    n.OnPollRound(Round(true, "温差警报", 0xC5));
    ASSERT_TRUE(orvtest::WaitFor([&] { return n.Finished() == 1; }, 10000));
    ASSERT_TRUE(WaitForLog("ended by signal 9"));
    EXPECT_NE(LogText().find("no end 300 ms after SIGTERM; SIGKILL"), std::string::npos);
}

TEST_F(NotifierRig, MissingNonExecutableAndFailingCommandsAreLogged)
{
    // The first two cases fail before the script runs: one has no file, the other no execute bit,
    // which stops even root. The last two start and then end badly, by status and by signal;
    // SIGUSR1 is 10 on common Linux platforms.
    const struct {
        std::string command;
        const char* logged;
    } cases[] = {
        {File("missing.sh"), "cannot start"},
        {Script("plain.sh", "exit 0\n", 0644), "cannot start"},
        {Script("fails.sh", "exit 3\n"), "exit status 3"},
        {Script("killed.sh", "kill -USR1 $$\n"), "ended by signal 10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // Without a new mark, a line logged by an earlier case could satisfy this one, as both of
        // the first two expect "cannot start".
        Mark();
        CAlarmNotifier n(Settings(c.command));
        ASSERT_TRUE(n.Start());
        const auto t0 = std::chrono::steady_clock::now();
        n.OnPollRound(Round(true, "传感器故障警报", 0xC7));
        n.OnPollRound(Round(true));
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
        // Both events are tried: one failure does not stop the next.
        ASSERT_TRUE(orvtest::WaitFor([&] { return n.Finished() == 2; }));
        EXPECT_TRUE(WaitForLog(std::string("notify alarm 传感器故障警报: ") + c.logged)) << LogText();
        EXPECT_TRUE(WaitForLog(std::string("notify clear 正常: ") + c.logged)) << LogText();
    }
}

TEST_F(NotifierRig, StopEndsARunningCommandPromptlyAndDropsTheRest)
{
    const std::string pidFile = File("pid");
    // With a timeout of 600 s and a sleep of 30 s, neither can end the run within the 2 s allowed,
    // so a quick end must come from Stop().
    CAlarmNotifier n(Settings(Script("cmd.sh", "echo $$ > " + pidFile + "\nsleep 30\n"), 600));
    ASSERT_TRUE(n.Start());
    for (int i = 0; i < 3; ++i) {
        NotifyEvent e;
        e.strName = "alarm";
        e.strAlarmUtf8 = std::to_string(i);
        n.Post(e);
    }
    // A written pid file shows that the first event is running, so exactly two are left in the
    // queue for Stop() to drop.
    ASSERT_TRUE(orvtest::WaitFor([&] { return !orvtest::ReadAll(pidFile).empty(); }));
    const pid_t pid = std::atoi(orvtest::ReadAll(pidFile).c_str());
    const auto t0 = std::chrono::steady_clock::now();
    n.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2000));
    // A process that has ended but was not reaped still accepts signal 0, so this also checks that
    // Stop() has collected it.
    EXPECT_NE(::kill(pid, 0), 0);
    EXPECT_EQ(n.Started(), 1u);
    EXPECT_EQ(n.Dropped(), 2u);
    NotifyEvent late;
    late.strName = "alarm";
    EXPECT_FALSE(n.Post(late));
    ASSERT_TRUE(WaitForLog("stopped with 2 events not run"));
}

TEST_F(NotifierRig, RoundsMayKeepComingWhileTheServiceStops)
{
    CAlarmNotifier n(Settings(Script("cmd.sh", "exit 0\n")));
    ASSERT_TRUE(n.Start());
    std::atomic<bool> done{false};
    // The flag is set after Stop() returns, so rounds arrive before, during and after the stop.
    // The thread must be joined before the test ends, because it uses the notifier by reference.
    std::thread poll([&] {
        for (int i = 0; !done; ++i) {
            // The controller flips on every round, so each round after the first is a change and
            // gives the queue something to do.
            n.OnPollRound(Round(i % 2 == 0, i % 3 ? "正常" : "温差警报", 0xC5));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    n.Stop();
    done = true;
    poll.join();
    EXPECT_GT(n.Started(), 0u);
    EXPECT_FALSE(n.Post(NotifyEvent{}));
}

TEST_F(NotifierRig, OffWithoutACommand)
{
    // An empty command turns the notifier off: Start() refuses, rounds queue nothing and Post()
    // returns false.
    CAlarmNotifier n(Settings(""));
    EXPECT_FALSE(n.Enabled());
    EXPECT_FALSE(n.Start());
    n.OnPollRound(Round(true, "温差警报", 0xC5));
    EXPECT_EQ(n.Queued(), 0u);
    EXPECT_FALSE(n.Post(NotifyEvent{}));
}

} // namespace
