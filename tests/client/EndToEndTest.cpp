// The real programs together: ctlsim on a pty, Service on it, orvctl
// against the service, each in a temporary program folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "ServiceProcessRig.h"
#include "TestSupport.h"
#include "tests/support/ServiceConfig.h"
#include "client/core/ClientConfig.h"
#include "client/core/OperatorClient.h"

using clienttest::ProgramResult;

namespace {

// Drives a running Service through orvctl while a simulated controller answers it, and checks the
// effects in the program's output, the controller and the service's files. SetUp starts the rig,
// takes the port from it and writes that into the configuration of an orvctl copy in its own
// folder, so the commands of a test share one service, one controller state and one remembered
// login. The steps of the session therefore build on each other: user 3 must be added before it
// can log in, change its password or be deleted.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip or a failed assertion leaves SetUp at once and the test body is not run, but
        // GoogleTest still calls TearDown, which has to cope with a rig that never started.
        if (!clienttest::ServiceProcessRig::Available())
            GTEST_SKIP() << "ctlsim or Service not built";
        ASSERT_TRUE(m_rig.Start(m_dir.Path()));
        m_port = m_rig.Port();
        m_userOperLog = m_rig.UserOperLog();

        const std::string cli = m_dir.Path() + "/cli";
        ASSERT_TRUE(clienttest::CopyFile(std::string(ORV_BIN_DIR) + "/orvctl", cli + "/orvctl"));
        ASSERT_TRUE(orvtest::WriteAll(cli + "/conf/config.ini",
                                              "[serverparam]\nserverip=127.0.0.1\nserverport=" +
                                                  std::to_string(m_port) + "\n[loginuser]\nusernumber=0\n"));
        m_orvctl = cli + "/orvctl";
        m_cliFolder = cli;
    }

    void TearDown() override
    {
        // A service that is still running must end with exit code 0. When none is running, Stop is
        // called all the same, but its result is not judged.
        if (m_rig.ServiceRunning()) {
            EXPECT_EQ(m_rig.Stop(), 0);
        } else {
            m_rig.Stop();
        }
    }

    ProgramResult Orvctl(const std::vector<std::string>& args, const std::string& in = std::string())
    {
        return clienttest::RunProgram(m_orvctl, args, in, 40);
    }
    std::string Sim(const std::string& command) { return m_rig.Sim(command); }

    // Waits until the service's operation record has grown past `size`.
    bool UserOperGrows(long size)
    {
        // The caller has to take `size` before it sends the command. Taken afterwards, it could
        // already include the new record, and the wait would run out and return false.
        return orvtest::WaitFor([&] { return clienttest::FileSize(m_userOperLog) > size; }, 15000);
    }

    orvtest::TempDir m_dir;
    // Declared after m_dir and so destroyed before it: the service works in a folder below m_dir,
    // which has to outlive it.
    clienttest::ServiceProcessRig m_rig;
    std::string m_userOperLog, m_orvctl, m_cliFolder;
    int m_port = 0;
};

void ExpectOk(const ProgramResult& r, const std::string& out)
{
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, out + "\n");
}

void ExpectFailure(const ProgramResult& r, const std::string& err)
{
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_EQ(r.err, err + "\n");
}

TEST_F(EndToEnd, OperatorSessionAgainstTheServiceAndTheController)
{
    ExpectOk(Orvctl({"test"}), "网络连接测试成功!");

    ProgramResult query = Orvctl({"query"});
    ASSERT_EQ(query.exitCode, 0) << query.err;
    for (const char* line : {"冷媒温度传感器：18℃\n", "辅温度传感器：22.5000℃\n", "主温度传感器：24℃\n", "机箱湿度：55%\n",
                             "看门狗计数：3次\n", "室外机温度：30℃\n", "停电状态：有电\n", "柜门状态：关闭\n",
                             "风门状态：关闭\n", "机房设定温度：25℃\n", "机房限定湿度：60%\n", "电话号码：13800138000\n"})
        EXPECT_NE(query.out.find(line), std::string::npos) << line << "\n" << query.out;

    // Set-points reach the controller's registers, plain and BCD.
    long operSize = clienttest::FileSize(m_userOperLog);
    ExpectOk(Orvctl({"set", "--temp", "22", "--humidity", "50", "--tel", "13912345678"}), "参数设置成功!");
    // The simulator answers in decimal. The set-point 22 reads back as 22 from the plain register
    // and as 2 * 16 + 2 = 34 from the BCD one.
    EXPECT_EQ(Sim("get 6d"), "22");
    EXPECT_EQ(Sim("get 6e"), "34"); // 0x22
    EXPECT_EQ(Sim("get 7d"), "50");
    EXPECT_TRUE(UserOperGrows(operSize));
    ProgramResult after = Orvctl({"query", "--json"});
    EXPECT_NE(after.out.find("\"key\":\"roomSetTemp\",\"index\":12,\"control\":1008,\"label\":\"机房设定温度：\",\"value\":22"),
              std::string::npos)
        << after.out;
    EXPECT_NE(after.out.find("\"value\":\"13912345678\""), std::string::npos) << after.out;

    // A new user, its login, its own password change.
    operSize = clienttest::FileSize(m_userOperLog);
    ExpectOk(Orvctl({"adduser", "--target", "3", "--tel", "13300001111", "--password-stdin"}, "654321\n654321\n"),
             "添加用户成功!");
    // The record packs two digits into a byte: the password 654321 takes three bytes, and the
    // eleven digits of the telephone take six, the odd last one filled up with F (1F). rfind from
    // position 0 tests for a prefix, so whatever follows in the record is left open.
    EXPECT_EQ(Sim("user 3 show").rfind("65 43 21 13 30 00 01 11 1F", 0), 0u) << Sim("user 3 show");
    EXPECT_TRUE(UserOperGrows(operSize));
    ExpectFailure(Orvctl({"adduser", "--target", "3", "--tel", "13300001111", "--password-stdin"}, "654321\n"),
                  "用户已经存在,添加用户失败!");

    ExpectFailure(Orvctl({"login", "--user", "3", "--password-stdin"}, "111111\n"), "密码错误,登录失败!");
    // A successful login stores the user number in the configuration beside orvctl. From here on
    // commands without --user act as user 3, which is why the administrator's steps below pass
    // --user 0.
    ProgramResult login = Orvctl({"login", "--user", "3", "--password-stdin"}, "654321\n");
    EXPECT_EQ(login.exitCode, 0) << login.err;
    EXPECT_EQ(orv::client::LoadClientConfig(m_cliFolder).nUserNumber, 3);

    // Now acting as user 3 (from the file): own password yes, user management no.
    ExpectOk(Orvctl({"passwd", "--password-stdin"}, "222222\n"), "密码已经修改成功!");
    EXPECT_EQ(Sim("user 3 show").rfind("22 22 22", 0), 0u) << Sim("user 3 show");
    EXPECT_EQ(Orvctl({"deluser", "--target", "3"}).exitCode, 1);
    // Also shows that the refused deluser left user 3 in place and that the new password is in
    // force.
    EXPECT_EQ(Orvctl({"login", "--user", "3", "--password-stdin"}, "222222\n").exitCode, 0);

    // The administrator changes user 3's telephone and deletes it.
    ExpectOk(Orvctl({"--user", "0", "settel", "--target", "3", "--tel", "13500002222"}), "修改电话号码成功!");
    EXPECT_NE(Sim("user 3 show").find("13 50 00 02 22 2F"), std::string::npos) << Sim("user 3 show");
    operSize = clienttest::FileSize(m_userOperLog);
    ExpectOk(Orvctl({"--user", "0", "deluser", "--target", "3"}), "删除用户成功!");
    // Skips the password, three bytes written as nine characters with their spaces, and compares
    // the next seven bytes (7 * 3 - 1 = 20 characters): the six of the telephone and the one after
    // them. The password bytes are not checked.
    EXPECT_EQ(Sim("user 3 show").substr(9, 20), "FF FF FF FF FF FF FF") << Sim("user 3 show");
    EXPECT_TRUE(UserOperGrows(operSize));
    ExpectFailure(Orvctl({"--user", "0", "deluser", "--target", "3"}), "用户不存在,删除用户失败!");
    ExpectFailure(Orvctl({"--user", "0", "settel", "--target", "3", "--tel", "13500002222"}),
                  "用户不存在,修改电话号码失败!");

    // The client's own log lands beside it.
    EXPECT_TRUE(clienttest::FileExists(m_cliFolder + "/data/log"));
}

} // namespace

namespace {

// The parameter log the service wrote, read back by the orvctl installed
// beside it (no FILE: the log of that Service).
TEST_F(EndToEnd, HistoryReadsThePollLinesTheServiceWrote)
{
    const std::string svc = m_dir.Path() + "/svc";
    ASSERT_TRUE(orvtest::WaitFor([&] { return clienttest::FileSize(svc + "/data/log/QueryParam.log") > 0; }, 20000));
    ASSERT_TRUE(clienttest::CopyFile(m_orvctl, svc + "/orvctl"));
    ProgramResult r = clienttest::RunProgram(svc + "/orvctl", {"history", "--csv"}, "", 40);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The simulator's default readings, as numbers.
    const size_t row = r.out.find('\n');
    // End of the header line. Below, + 1 steps over the line end and + 19 over the row's time,
    // which differs from run to run. The comparison goes to the end of the output, so the log must
    // hold exactly one poll line at this point.
    ASSERT_NE(row, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(row + 1 + 19), ",18,22.5000,24,55,3,0,30,1,0,0,正常\n") << r.out;
}

} // namespace
