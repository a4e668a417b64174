// orvctl against a fake service: arguments, operator rules, password input,
// exit status and texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "TestSupport.h"
#include "client/core/ClientConfig.h"
#include "common/msg/Messages.h"
#include "tests/support/ScopedEnv.h"

using clienttest::FakeServer;
using clienttest::ProgramResult;
namespace msg = orv::msg;

namespace {

// orvctl copied into a folder of its own, with conf/config.ini.
class OrvctlFolder {
public:
    // Extra goes in between the serverport line and [loginuser], so its keys land in [serverparam]
    // and it has to end with a newline, as "passwordmask=0x3C\n" does; otherwise the section head
    // would join its last line. User becomes the stored usernumber.
    explicit OrvctlFolder(int port, int user = 0, const std::string& extra = std::string())
    {
        const std::string source = std::string(ORV_BIN_DIR) + "/orvctl";
        // Each step runs only if the one before it succeeded, so a missing program leaves m_ok
        // false and no config is written. Tests assert Ok() before the first Run().
        m_ok = clienttest::FileExists(source) && clienttest::CopyFile(source, Program());
        m_ok = m_ok && orvtest::WriteAll(ConfigPath(),
                                                 "[serverparam]\nserverip=127.0.0.1\nserverport=" +
                                                     std::to_string(port) + "\n" + extra + "[loginuser]\nusernumber=" +
                                                     std::to_string(user) + "\n");
    }
    bool Ok() const { return m_ok; }
    std::string Program() const { return m_dir.Path() + "/orvctl"; }
    std::string ConfigPath() const { return m_dir.Path() + "/conf/config.ini"; }
    std::string Folder() const { return m_dir.Path(); }
    // Runs share the folder, so whatever one run stores in conf/config.ini is there for the next.
    ProgramResult Run(const std::vector<std::string>& args, const std::string& in = std::string()) const
    {
        return clienttest::RunProgram(Program(), args, in, 60);
    }

private:
    orvtest::TempDir m_dir;
    bool m_ok = false;
};

// Exit code 2 stands for a command line that is wrong in itself; 1 for a well-formed one that is
// refused, either by the operator's rights or for want of a password. The server would answer any
// request with result 0, so a rule left unchecked would show up as a success.
TEST(Orvctl, UsageErrorsAndOperatorRulesMakeNoConnection)
{
    FakeServer server(FakeServer::Mode::Reply, msg::BuildAck(0));
    OrvctlFolder folder(server.Port());
    ASSERT_TRUE(folder.Ok());
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* errPart;
    };
    const Case cases[] = {
        {{}, 2, "no command"},
        {{"frobnicate"}, 2, "unknown command"},
        {{"adduser", "--tel", "13912345678"}, 2, "--target"},
        {{"adduser", "--target", "3"}, 2, "--tel"},
        {{"deluser", "--target", "0"}, 2, "neither added nor deleted"},
        {{"settel", "--target", "2"}, 2, "--tel"},
        {{"query", "--temp", "25"}, 2, "belong to set"},
        {{"login", "--password", "123456"}, 2, "not taken from the command line"},
        {{"login", "--user", "12"}, 2, "0..9"},
        {{"query", "--server", "127.0.0.1"}, 2, "HOST:PORT"},
        {{"query", "--server", "127.0.0.1:70000"}, 2, "HOST:PORT"},
        // Only the administrator manages users; others change only their own password.
        {{"--user", "3", "adduser", "--target", "4", "--tel", "13912345678", "--password-stdin"}, 1, "user 0"},
        {{"--user", "3", "deluser", "--target", "4"}, 1, "user 0"},
        {{"--user", "3", "settel", "--target", "3", "--tel", "13912345678"}, 1, "user 0"},
        {{"--user", "3", "passwd", "--target", "4", "--password-stdin"}, 1, "user 0"},
        // No terminal and no --password-stdin: nothing to read the password from.
        {{"login"}, 1, "no password"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        // Every run is offered a password on stdin. That gives the bare login case its point:
        // piped input is ignored unless --password-stdin asks for it.
        ProgramResult r = folder.Run(c.args, "123456\n");
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.errPart), std::string::npos) << r.err;
        // Refusals go to stderr alone, so a script reading stdout gets nothing to mistake for a
        // result.
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    // One count for the whole table: a single connection made by any case fails here.
    EXPECT_EQ(server.Connections(), 0);

    // Help that was asked for is no error: it exits with 0 and prints to stdout, where the usage
    // errors print nothing.
    ProgramResult help = folder.Run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("--password-stdin"), std::string::npos);
}

TEST(Orvctl, LoginUsesTheConfiguredMaskAndRemembersTheUser)
{
    FakeServer server(FakeServer::Mode::Reply, msg::BuildAck(0));
    OrvctlFolder folder(server.Port(), 0, "passwordmask=0x3C\n");
    ASSERT_TRUE(folder.Ok());
    // The line ends in CR LF on purpose. The carriage return must not count as a seventh
    // character, or the six digits would not pack into the three bytes checked below.
    ProgramResult r = folder.Run({"login", "--user", "7", "--password-stdin"}, "123456\r\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<uint8_t> sent = server.LastRequest();
    ASSERT_EQ(sent.size(), 13u);
    EXPECT_EQ(sent[9], 7);
    // Two digits share a byte, then the mask is applied: "12" becomes 0x12, and 0x12 ^ 0x3C is
    // 0x2E; "56" becomes 0x56, and 0x56 ^ 0x3C is 0x6A.
    EXPECT_EQ(sent[10], 0x12 ^ 0x3C);
    EXPECT_EQ(sent[12], 0x56 ^ 0x3C);
    // The folder was laid out with user 0, so a 7 read back from the file can only come from the
    // login.
    EXPECT_EQ(orv::client::LoadClientConfig(folder.Folder()).nUserNumber, 7);
    // The client's own log, beside the program.
    EXPECT_TRUE(orvtest::WaitFor([&] { return clienttest::FileExists(folder.Folder() + "/data/log"); }, 5000));
}

// The folder starts with user 2 and the login names user 5. A refused login has to leave the
// stored number at 2, or later commands would run as a user who never logged in.
TEST(Orvctl, FailedLoginKeepsTheUserAndReportsOnStderr)
{
    struct Case {
        uint32_t code;
        const char* text;
    };
    const Case cases[] = {{4, "密码错误,登录失败!"}, {8, "与控制器连接失败"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        FakeServer server(FakeServer::Mode::Reply, msg::BuildAck(c.code));
        OrvctlFolder folder(server.Port(), 2);
        ASSERT_TRUE(folder.Ok());
        ProgramResult r = folder.Run({"login", "--user", "5", "--password-stdin"}, "123456\n");
        EXPECT_EQ(r.exitCode, 1);
        // Compared as a whole, not searched: the text and one newline are all that stderr may
        // hold.
        EXPECT_EQ(r.err, std::string(c.text) + "\n");
        EXPECT_EQ(orv::client::LoadClientConfig(folder.Folder()).nUserNumber, 2);
    }
}

TEST(Orvctl, PasswordLinesFromStdin)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* input;
        int exitCode;
        const char* text;  // on stdout for 0, stderr otherwise
        // A query also has type 0 on the wire, so this table cannot hold a query case without
        // another mark for "nothing sent".
        uint32_t sentType; // 0: nothing sent
    };
    const Case cases[] = {
        {"one line serves twice", {"passwd", "--password-stdin"}, "908172\n", 0, "密码已经修改成功!", 4},
        {"two lines", {"passwd", "--target", "6", "--password-stdin"}, "908172\n908172\n", 0, "密码已经修改成功!", 4},
        {"lines differ", {"passwd", "--password-stdin"}, "908172\n111111\n", 1, "两次输入的新密码不一致,密码修改失败!", 0},
        {"adduser", {"adduser", "--target", "3", "--tel", "13912345678", "--password-stdin"}, "135790\n", 0,
         "添加用户成功!", 5},
        {"adduser short", {"adduser", "--target", "3", "--tel", "13912345678", "--password-stdin"}, "1357\n", 1,
         "输入的密码不合法,请重新输入6位长度合法密码!", 0},
        {"no input", {"passwd", "--password-stdin"}, "", 1, "orvctl: no password read", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server(FakeServer::Mode::Reply, msg::BuildAck(0));
        OrvctlFolder folder(server.Port());
        ASSERT_TRUE(folder.Ok());
        ProgramResult r = folder.Run(c.args, c.input);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        // Picks the stream by exit code; the text is expected at its very start.
        const std::string& shown = c.exitCode == 0 ? r.out : r.err;
        // With a start position of 0, rfind tries offset 0 only, which makes this a "starts with"
        // test. Text after the expected part is allowed.
        EXPECT_EQ(shown.rfind(c.text, 0), 0u) << shown;
        if (c.sentType == 0) {
            EXPECT_EQ(server.Connections(), 0);
            continue;
        }
        std::vector<uint8_t> sent = server.LastRequest();
        // At least 13, since the table mixes password changes of 13 bytes with longer add-user
        // requests.
        ASSERT_GE(sent.size(), 13u);
        EXPECT_EQ(msg::GetBe32(sent.data() + 4), c.sentType);
    }
}

TEST(Orvctl, QueryPrintsLabelsAndJson)
{
    // A periodic query's reply: 11 items.
    const std::vector<std::pair<uint32_t, uint8_t>> items = {
        {0, 55}, {2, 24}, {4, 100}, {7, 0xF6}, {8, 8}, {10, 3}, {11, 0}, {14, 30}, {15, 0x10}, {16, 0}, {26, 0x40}};
    // A head of 16 bytes and 11 items of 6 bytes give 16 + 66 = 82. The zero fill also supplies
    // the result at offset 8, which is left at 0 for success.
    std::vector<uint8_t> reply(82, 0);
    msg::PutBe32(reply.data(), 82);
    msg::PutBe32(reply.data() + 4, 2);
    msg::PutBe32(reply.data() + 12, static_cast<uint32_t>(items.size()));
    for (size_t i = 0; i < items.size(); ++i) {
        // Item i starts at 16 + 6 * i: four bytes of index, one of length, one of value. The index
        // is little-endian although the head is big-endian; item 3, for example, starts at 34 and
        // reads 07 00 00 00 01 F6.
        msg::PutLe32(reply.data() + 16 + 6 * i, items[i].first);
        reply[16 + 6 * i + 4] = 1;
        reply[16 + 6 * i + 5] = items[i].second;
    }
    FakeServer server(FakeServer::Mode::Reply, reply);
    OrvctlFolder folder(server.Port());
    ASSERT_TRUE(folder.Ok());

    ProgramResult text = folder.Run({"query", "--periodic"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    // Items 7 and 8 make one reading: 0xF6 as a signed byte is -10, and the 8 supplies the .5000.
    // Item 4 carries 100, which is shown as unknown instead of as a temperature.
    for (const char* line : {"机箱湿度：55%\n", "辅温度传感器：-10.5000℃\n", "冷媒温度传感器：未知\n", "看门狗计数：3次\n",
                             "停电状态：有电\n", "风门状态：开启\n", "柜门状态：关闭\n"})
        EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;

    ProgramResult json = folder.Run({"query", "--periodic", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    // Numbers stand without quotes and texts, "未知" included, with them, so a reader of the JSON
    // must expect both kinds under "value". The joined temperature is listed under index 8, not 7.
    for (const char* part : {"\"key\":\"auxTemp\",\"index\":8,\"control\":1003,\"label\":\"辅温度传感器：\",\"value\":-10.5000",
                             "\"key\":\"refrigerantTemp\",\"index\":4,\"control\":1002,\"label\":\"冷媒温度传感器：\",\"value\":\"未知\"",
                             "\"key\":\"chassisHumidity\",\"index\":0,\"control\":1005,\"label\":\"机箱湿度：\",\"value\":55,\"unit\":\"%\"",
                             "\"key\":\"mainsStatus\",\"index\":15,\"control\":1017,\"label\":\"停电状态：\",\"value\":\"有电\""})
        EXPECT_NE(json.out.find(part), std::string::npos) << part << "\n" << json.out;
    EXPECT_EQ(json.out.front(), '{');
}

TEST(Orvctl, ConnectionTestAndUnreachableServer)
{
    FakeServer server(FakeServer::Mode::Reply, msg::BuildAck(0));
    // The config names a port where nothing listens, while the fake server runs on another. Which
    // of the two a run reaches shows whether --server was used.
    OrvctlFolder folder(orvtest::FreePort());
    ASSERT_TRUE(folder.Ok());

    ProgramResult down = folder.Run({"test"});
    EXPECT_EQ(down.exitCode, 1);
    EXPECT_EQ(down.err, "网络连接测试失败!\n");

    ProgramResult up = folder.Run({"test", "--server", "127.0.0.1:" + std::to_string(server.Port())});
    EXPECT_EQ(up.exitCode, 0) << up.err;
    EXPECT_EQ(up.out, "网络连接测试成功!\n");

    // Goes back to the configured port and fails, which shows that --server held for the one run
    // only and was not stored.
    ProgramResult query = folder.Run({"query"});
    EXPECT_EQ(query.exitCode, 1);
    EXPECT_EQ(query.err, "与服务器连接失败!\n");
}

// orvctl's log: beside it in a folder of its own; on an installed system,
// where data/log/ is the service's, in the user's state folder, so not even
// root leaves a file of its own among the service's.
TEST(Orvctl, LogsBesideItselfOnlyWhereTheLogFolderIsTheUsers)
{
    FakeServer server(FakeServer::Mode::Reply, msg::BuildAck(0));
    OrvctlFolder folder(server.Port());
    ASSERT_TRUE(folder.Ok());
    orvtest::TempDir state;
    // Set in the test's own environment before any run, for the started program to inherit.
    orvtest::ScopedEnv stateHome("XDG_STATE_HOME", state.Path());
    const std::string beside = folder.Folder() + "/data/log";
    const std::string own = state.Path() + "/orvelle";

    ProgramResult copied = folder.Run({"test"});
    ASSERT_EQ(copied.exitCode, 0) << copied.err;
    EXPECT_NE(clienttest::LogTextIn(beside).find("Server ip:127.0.0.1"), std::string::npos);
    EXPECT_FALSE(clienttest::FileExists(own));

    // Giving a folder to another user takes root. The first half has been checked by now, so an
    // ordinary user skips only the second.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give data/log/ to the service's user";
    // Empties the folder so that the check for "" below sees only what the second run wrote.
    ASSERT_EQ(::system(("rm -f '" + beside + "'/*").c_str()), 0);
    // Ownership is what differs between the two runs. Root could still write here, so the log has
    // to move because of the owner and not because a write failed.
    ASSERT_EQ(::chown(beside.c_str(), 65534, 65534), 0);
    ProgramResult installed = folder.Run({"test"});
    ASSERT_EQ(installed.exitCode, 0) << installed.err;
    EXPECT_EQ(clienttest::LogTextIn(beside), "");
    EXPECT_NE(clienttest::LogTextIn(own).find("Server ip:127.0.0.1"), std::string::npos);
}

} // namespace
