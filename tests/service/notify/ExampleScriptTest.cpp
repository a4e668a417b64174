// The example command shipped in packaging/notify, run by the notifier as
// Service runs it: mail when mail(1) is there and works, else the journal.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/CodePage.h"
#include "service/notify/AlarmNotifier.h"
#include "tests/support/Files.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

namespace {

// PATH with stand-ins for mail and logger that record how they were called,
// and only the plain tools the script needs: the machine's own mail must
// never be reached.
class ExampleScript : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        ASSERT_TRUE(orvtest::WriteAll(File("bin/.keep"), ""));
        for (const char* tool : {"env", "grep", "sort", "cat", "hostname"}) {
            for (const char* dir : {"/usr/bin/", "/bin/"}) {
                const std::string path = std::string(dir) + tool;
                if (::access(path.c_str(), X_OK) == 0) {
                    ASSERT_EQ(::symlink(path.c_str(), File(std::string("bin/") + tool).c_str()), 0);
                    break;
                }
            }
        }
        ::setenv("PATH", File("bin").c_str(), 1);
    }
    void TearDown() override { ::setenv("PATH", m_oldPath.c_str(), 1); }

    void Stub(const std::string& name, const std::string& body)
    {
        const std::string path = m_dir.File("bin/" + name);
        ASSERT_TRUE(orvtest::WriteAll(path, "#!/bin/sh\n" + body));
        ::chmod(path.c_str(), 0755);
    }
    // Runs the script for one alarm and waits for it to end.
    void RunAlarm()
    {
        orv::NotifySettings s;
        s.strCommand = std::string(ORV_SOURCE_DIR) + "/packaging/notify/orvelle-notify.sh";
        orv::CAlarmNotifier n(s);
        ASSERT_TRUE(n.Start());
        orv::PollRoundReport r;
        r.bControllerUp = true;
        r.nChassisTemp = 41;
        r.nChassisHumidity = 33;
        r.nAlarmCode = 0x83;
        r.strAlarmGbk = platform::Utf8ToGbk("温度超限紧急警报");
        n.OnPollRound(r);
        ASSERT_TRUE(orvtest::WaitFor([&] { return n.Finished() == 1; }));
    }
    std::string File(const std::string& name) const { return m_dir.File(name); }

    orvtest::LogCapture m_log;
    orvtest::TempDir m_dir;
    std::string m_oldPath;
};

TEST_F(ExampleScript, MailsTheAlarmWithTheReadings)
{
    Stub("mail", "echo \"$@\" > " + File("mail.args") + "\ncat > " + File("mail.body") + "\n");
    Stub("logger", "echo \"$@\" > " + File("logger.args") + "\n");
    RunAlarm();
    EXPECT_NE(orvtest::ReadAll(File("mail.args")).find("-s Orvelle "), std::string::npos);
    EXPECT_NE(orvtest::ReadAll(File("mail.args")).find(": alarm 温度超限紧急警报 root"), std::string::npos)
        << orvtest::ReadAll(File("mail.args"));
    const std::string body = orvtest::ReadAll(File("mail.body"));
    EXPECT_NE(body.find("ORVELLE_TEMP_CABINET=41\n"), std::string::npos) << body;
    EXPECT_NE(body.find("ORVELLE_ALARM=温度超限紧急警报\n"), std::string::npos) << body;
    // Mailed: the journal is left alone.
    EXPECT_EQ(orvtest::ReadAll(File("logger.args")), "");
    EXPECT_TRUE(m_log.WaitFor("output: mailed alarm to root"));
    EXPECT_TRUE(m_log.WaitFor("exit status 0"));
}

TEST_F(ExampleScript, WritesToTheJournalWhenMailIsMissingOrFails)
{
    Stub("logger", "echo \"$@\" > " + File("logger.args") + "\n");
    for (bool mailFails : {false, true}) {
        SCOPED_TRACE(mailFails);
        if (mailFails)
            Stub("mail", "exit 1\n");
        ::unlink(File("logger.args").c_str());
        m_log.Mark();
        RunAlarm();
        EXPECT_EQ(orvtest::ReadAll(File("logger.args")),
                  "-t orvelle -p daemon.warning -- alarm: 温度超限紧急警报 (cabinet 41 C, humidity 33 %)\n");
        EXPECT_TRUE(m_log.WaitFor("exit status 0"));
        if (mailFails) {
            EXPECT_TRUE(m_log.WaitFor("mail to root failed"));
        }
    }
}

} // namespace
