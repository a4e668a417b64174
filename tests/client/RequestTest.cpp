// The request procedure against a fake service: result codes to texts,
// transport failures, bounded replies, what reaches the log.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "client/core/OperatorClient.h"
#include "client/core/Readings.h"
#include "common/msg/Messages.h"

using namespace orv::client;
using clienttest::FakeServer;
namespace msg = orv::msg;

namespace {

// Names a request in the tables below; RunOp() turns it into the call.
enum class Op { Query, Update, Login, Password, AddUser, DelUser, ModifyTel };

const char* OpName(Op op)
{
    // There is no default label, so a compiler that checks switches over enums can point out a new
    // Op that has no name here.
    switch (op) {
    case Op::Query: return "Query";
    case Op::Update: return "Update";
    case Op::Login: return "Login";
    case Op::Password: return "Password";
    case Op::AddUser: return "AddUser";
    case Op::DelUser: return "DelUser";
    case Op::ModifyTel: return "ModifyTel";
    }
    return "?";
}

// One valid request of each kind.
RequestResult RunOp(COperatorClient& client, Op op)
{
    // Thrown away on return: callers of RunOp() look at the result and the bytes sent, while the
    // QueryParam tests check readings.
    CReadingBoard board;
    switch (op) {
    case Op::Query: return client.QueryParam(0, false, &board);
    // The arguments have to pass the client's own checks, since a request refused locally would
    // never reach the fake service and the tables would test nothing.
    case Op::Update: return client.UpdateParam(2, "25", "60", "13800138000");
    case Op::Login: return client.Login(3, "123456");
    case Op::Password: return client.UpdatePassword(4, 4, "654321", "654321");
    case Op::AddUser: return client.AddUser(3, "123456", "123456", "13912345678");
    case Op::DelUser: return client.DelUser(5);
    case Op::ModifyTel: return client.ModifyUserTel(0, "13912345678");
    }
    return RequestResult();
}

// One row pairs the code the service answers with the text the user sees, and with the type and
// full length of the request that must have gone out.
struct CodeCase {
    Op op;
    uint32_t code;
    const char* text;      // UTF-8
    // Not unique to an Op: Update and ModifyTel both send type 1 and are told apart here by their
    // lengths, 50 and 26.
    uint32_t sentType;
    size_t sentLength;
};

// The same code reads differently by request: 7 means "already exists" for AddUser but a plain
// failure for DelUser, while 8 gives one text for all. Login and Password succeed with an empty
// text. Query has no row for 0, because a successful query needs a reply with items, which the
// QueryParam tests build.
const CodeCase kCodeCases[] = {
    {Op::DelUser, 0, "删除用户成功!", 6, 26},
    {Op::DelUser, 6, "用户不存在,删除用户失败!", 6, 26},
    {Op::DelUser, 7, "删除用户失败!", 6, 26},
    {Op::DelUser, 8, "与控制器连接失败", 6, 26},
    {Op::AddUser, 0, "添加用户成功!", 5, 34},
    {Op::AddUser, 7, "用户已经存在,添加用户失败!", 5, 34},
    {Op::AddUser, 6, "用户不存在,添加用户失败!", 5, 34},
    {Op::AddUser, 2, "添加用户失败!", 5, 34},
    {Op::AddUser, 8, "与控制器连接失败", 5, 34},
    {Op::Login, 0, "", 3, 13},
    {Op::Login, 4, "密码错误,登录失败!", 3, 13},
    {Op::Login, 3, "登录失败!", 3, 13},
    {Op::Login, 6, "用户不存在,登录失败!", 3, 13},
    {Op::Login, 8, "与控制器连接失败", 3, 13},
    {Op::Password, 0, "", 4, 13},
    {Op::Password, 4, "密码修改失败!", 4, 13},
    {Op::Password, 6, "用户不存在,密码修改失败!", 4, 13},
    {Op::Password, 8, "与控制器连接失败", 4, 13},
    {Op::ModifyTel, 0, "修改电话号码成功!", 1, 26},
    {Op::ModifyTel, 6, "用户不存在,修改电话号码失败!", 1, 26},
    {Op::ModifyTel, 8, "与控制器连接失败", 1, 26},
    {Op::Update, 0, "参数设置成功!", 1, 50},
    {Op::Update, 2, "参数设置失败!", 1, 50},
    {Op::Update, 7, "参数设置失败!", 1, 50},
    {Op::Update, 8, "与控制器连接失败", 1, 50},
    {Op::Query, 1, "参数查询失败!", 0, 83},
    {Op::Query, 6, "用户不存在,参数查询失败!", 0, 83},
    {Op::Query, 8, "与控制器连接失败", 0, 83},
};

TEST(RequestProcedure, ResultCodesGiveTheRequestsTexts)
{
    for (const CodeCase& c : kCodeCases) {
        SCOPED_TRACE(std::string(OpName(c.op)) + " code " + std::to_string(c.code));
        FakeServer server(FakeServer::Mode::Reply, msg::BuildAck(c.code));
        COperatorClient client("127.0.0.1", server.Port());
        RequestResult r = RunOp(client, c.op);

        EXPECT_EQ(r.bOk, c.code == 0);
        // Step Result means that a reply arrived and carried a refusal, as opposed to Connect and
        // Receive, where no usable reply was had.
        EXPECT_EQ(r.eStep, c.code == 0 ? RequestStep::Done : RequestStep::Result);
        EXPECT_EQ(r.nResult, c.code);
        EXPECT_EQ(r.TextUtf8(), c.text);
        // Exactly one connection, so a refusal must not make the client send the request again.
        EXPECT_EQ(server.Connections(), 1);
        std::vector<uint8_t> sent = server.LastRequest();
        ASSERT_EQ(sent.size(), c.sentLength);
        // The length field counts the whole message, its own four bytes included: a login has 13
        // here and is 13 bytes long.
        EXPECT_EQ(msg::GetBe32(sent.data()), c.sentLength);
        EXPECT_EQ(msg::GetBe32(sent.data() + 4), c.sentType);
    }
}

struct TransportCase {
    Op op;
    // Used only when refused is false; the refused rows name Reply just to fill the field.
    FakeServer::Mode mode;
    bool refused;           // nothing listens on the port
    RequestStep step;
    const char* text;
};

// The wording differs on purpose: Login and Password say "服务端" when the connection fails, the
// other requests "服务器". Once connected, a lost reply gives each request its own failure text.
const TransportCase kTransportCases[] = {
    {Op::Query, FakeServer::Mode::Reply, true, RequestStep::Connect, "与服务器连接失败!"},
    {Op::Update, FakeServer::Mode::Reply, true, RequestStep::Connect, "与服务器连接失败!"},
    {Op::AddUser, FakeServer::Mode::Reply, true, RequestStep::Connect, "与服务器连接失败!"},
    {Op::DelUser, FakeServer::Mode::Reply, true, RequestStep::Connect, "与服务器连接失败!"},
    {Op::ModifyTel, FakeServer::Mode::Reply, true, RequestStep::Connect, "与服务器连接失败!"},
    {Op::Login, FakeServer::Mode::Reply, true, RequestStep::Connect, "与服务端连接失败!"},
    {Op::Password, FakeServer::Mode::Reply, true, RequestStep::Connect, "与服务端连接失败!"},
    {Op::Query, FakeServer::Mode::CloseAfterRead, false, RequestStep::Receive, "参数查询失败!"},
    {Op::Update, FakeServer::Mode::CloseAfterRead, false, RequestStep::Receive, "参数设置失败!"},
    {Op::AddUser, FakeServer::Mode::CloseAfterRead, false, RequestStep::Receive, "添加用户失败!"},
    {Op::DelUser, FakeServer::Mode::CloseAfterRead, false, RequestStep::Receive, "删除用户失败!"},
    {Op::ModifyTel, FakeServer::Mode::CloseAfterRead, false, RequestStep::Receive, "修改电话号码失败!"},
    {Op::Login, FakeServer::Mode::CloseAfterRead, false, RequestStep::Receive, "登录失败!"},
    {Op::Password, FakeServer::Mode::CloseAfterRead, false, RequestStep::Receive, "密码修改失败!"},
};

TEST(RequestProcedure, TransportFailuresGiveTheStepsTexts)
{
    for (const TransportCase& c : kTransportCases) {
        SCOPED_TRACE(std::string(OpName(c.op)) + (c.refused ? " refused" : " closed"));
        int port = 0;
        // Created only for rows that need a server, and kept outside the branch so that it lives
        // until the request is over.
        std::unique_ptr<FakeServer> server;
        if (c.refused) {
            port = orvtest::FreePort();
        } else {
            server = std::make_unique<FakeServer>(c.mode);
            port = server->Port();
        }
        COperatorClient client("127.0.0.1", port);
        RequestResult r = RunOp(client, c.op);
        EXPECT_FALSE(r.bOk);
        EXPECT_EQ(r.eStep, c.step);
        EXPECT_EQ(r.TextUtf8(), c.text);
        // After a transport failure there must be no leftover bytes that a caller could take for a
        // reply.
        EXPECT_TRUE(r.reply.empty());
    }
}

TEST(RequestProcedure, RepliesWithoutAResultOrTooLongAreRefused)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> reply;
    };
    // The second row's length bytes 00 10 00 00 are big-endian for 0x00100000, or 1048576 bytes,
    // while only 12 are sent. In the first row the length of 8 is true to the data, so only the
    // missing result can be the ground for refusal.
    const Case cases[] = {
        // A head alone: no result to read, its zero fill must not pass for 0.
        {"head only", {0, 0, 0, 8, 0, 0, 0, 2}},
        // A length field far beyond any reply: refused before allocating.
        {"huge length", {0, 0x10, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server(FakeServer::Mode::Reply, c.reply);
        COperatorClient client("127.0.0.1", server.Port());
        RequestResult r = client.DelUser(4);
        EXPECT_FALSE(r.bOk);
        // Receive and not Result: a reply that cannot be used counts as none at all, and no code
        // is taken from it.
        EXPECT_EQ(r.eStep, RequestStep::Receive);
        EXPECT_EQ(r.TextUtf8(), "删除用户失败!");
    }
}

TEST(RequestProcedure, SilentServiceEndsAfterTheTimeOut)
{
    FakeServer server(FakeServer::Mode::Silent);
    COperatorClient client("127.0.0.1", server.Port());
    // Cuts the wait to one second; the limits below are set around that value.
    client.SetTimeOutOverride(1);
    auto start = std::chrono::steady_clock::now();
    RequestResult r = client.Login(1, "123456");
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(r.bOk);
    EXPECT_EQ(r.eStep, RequestStep::Receive);
    EXPECT_EQ(r.TextUtf8(), "登录失败!");
    // The lower limit proves that the client did wait, with a little slack for timer rounding. The
    // upper one is wide so that a busy machine does not fail the test.
    EXPECT_GE(seconds, 0.9);
    EXPECT_LT(seconds, 10.0);
}

TEST(RequestProcedure, PasswordsAreMaskedOnlyWhereTheServiceUnmasks)
{
    const uint8_t mask = 0x3C;
    FakeServer server(FakeServer::Mode::Reply, msg::BuildAck(0));
    // The third argument is the mask. The other tests leave it out.
    COperatorClient client("127.0.0.1", server.Port(), mask);

    ASSERT_TRUE(client.Login(7, "123456").bOk);
    std::vector<uint8_t> login = server.LastRequest();
    ASSERT_EQ(login.size(), 13u);
    EXPECT_EQ(login[8], 0);   // operator unused
    EXPECT_EQ(login[9], 7);   // user logging in
    // Each packed byte is masked on its own: 0x12 gives 0x2E, 0x34 gives 0x08 and 0x56 gives 0x6A.
    EXPECT_EQ(login[10], 0x12 ^ mask);
    EXPECT_EQ(login[11], 0x34 ^ mask);
    EXPECT_EQ(login[12], 0x56 ^ mask);

    // Operator and user differ, so bytes 8 and 9 would show it if the two were swapped.
    ASSERT_TRUE(client.UpdatePassword(0, 6, "908172", "908172").bOk);
    std::vector<uint8_t> pass = server.LastRequest();
    ASSERT_EQ(pass.size(), 13u);
    EXPECT_EQ(pass[8], 0);    // operator
    EXPECT_EQ(pass[9], 6);    // user whose password changes
    EXPECT_EQ(pass[10], 0x90 ^ mask);
    EXPECT_EQ(pass[11], 0x81 ^ mask);
    EXPECT_EQ(pass[12], 0x72 ^ mask);

    // Add user carries the packed digits unmasked in item 25 (offset 14).
    ASSERT_TRUE(client.AddUser(3, "123456", "123456", "13912345678").bOk);
    std::vector<uint8_t> add = server.LastRequest();
    ASSERT_EQ(add.size(), 34u);
    // The order is the reverse of the password request's: here the user acted upon comes first and
    // the operator second.
    EXPECT_EQ(add[12], 3);    // new user
    EXPECT_EQ(add[13], 0);    // operator
    // In a request the item's index is big-endian, unlike the little-endian indices of a query
    // reply.
    EXPECT_EQ(msg::GetBe32(add.data() + 14), 25u);
    // The item's length byte; three packed bytes follow, so the password item fills offsets 14 to
    // 21.
    EXPECT_EQ(add[18], 3);
    EXPECT_EQ(add[19], 0x12);
    EXPECT_EQ(add[20], 0x34);
    EXPECT_EQ(add[21], 0x56);
}

// ---- query replies ----

struct Item {
    uint32_t index;
    // Its size is written as a single byte, so an item can hold at most 255 bytes.
    std::vector<uint8_t> data;
};

// A query reply as the service lays it out; indices little-endian.
std::vector<uint8_t> QueryReply(uint32_t result, const std::vector<Item>& items, size_t length)
{
    // The length has to cover the 16 bytes of head plus 5 bytes and the data of each item, since
    // the loop below writes without checking. Room to spare stays zero.
    std::vector<uint8_t> out(length, 0);
    msg::PutBe32(out.data(), static_cast<uint32_t>(length));
    msg::PutBe32(out.data() + 4, 2);
    msg::PutBe32(out.data() + 8, result);
    msg::PutBe32(out.data() + 12, static_cast<uint32_t>(items.size()));
    size_t p = 16;
    for (const Item& item : items) {
        msg::PutLe32(out.data() + p, item.index);
        out[p + 4] = static_cast<uint8_t>(item.data.size());
        std::copy(item.data.begin(), item.data.end(), out.begin() + static_cast<long>(p + 5));
        // Steps over index (4), length (1) and data, so items of different sizes can follow each
        // other.
        p += 5 + item.data.size();
    }
    return out;
}

// The order matters: the first 11 are the periodic query's items, and its test takes them by
// position. The last three are the set-points and the telephone, whose digits are packed two to a
// byte with an F after the eleventh: 13 80 01 38 00 0F gives 13800138000.
const std::vector<Item> kFullReplyItems = {
    {0, {55}}, {2, {24}}, {4, {18}}, {7, {0xF6}}, {8, {8}}, {10, {3}}, {11, {1}},
    {14, {100}}, {15, {0x10}}, {16, {0x00}}, {26, {0x40}}, {12, {40}}, {13, {20}},
    {22, {0x13, 0x80, 0x01, 0x38, 0x00, 0x0F, 0x00}},
};

TEST(QueryParam, ReplyItemsBecomeTheWindowsReadings)
{
    // 13 items of 6 bytes and the telephone's 12 make 90, and with the head of 16 that is 106.
    FakeServer server(FakeServer::Mode::Reply, QueryReply(0, kFullReplyItems, 106));
    COperatorClient client("127.0.0.1", server.Port());
    CReadingBoard board;
    RequestResult r = client.QueryParam(4, false, &board);
    ASSERT_TRUE(r.bOk) << r.TextUtf8();
    EXPECT_TRUE(r.strText.empty());

    std::vector<uint8_t> sent = server.LastRequest();
    ASSERT_EQ(sent.size(), 83u);
    EXPECT_EQ(sent[12], 4); // the user asking

    const struct {
        int control;
        const char* text;
    } expected[] = {
        {1005, "55"}, {1004, "24"}, {1002, "18"}, {1003, "-10.5000"}, {1011, "3"}, {1010, "1"},
        {1015, "未知"}, {1017, "有电"}, {1018, "关闭"}, {1019, "开启"}, {1008, "30"}, {1009, "30"},
        {1012, "13800138000"},
    };
    for (const auto& e : expected) {
        const Reading* field = board.Field(e.control);
        ASSERT_NE(field, nullptr) << e.control;
        EXPECT_TRUE(field->bSet) << e.control;
        EXPECT_EQ(field->strValue, e.text) << e.control;
    }
    // 14 items give 13 readings because items 7 and 8 are joined into control 1003. The count also
    // catches a reading that nobody expected.
    EXPECT_EQ(board.Readings().size(), std::size(expected));
}

TEST(QueryParam, PeriodicQueryAsksElevenItems)
{
    std::vector<Item> items(kFullReplyItems.begin(), kFullReplyItems.begin() + 11);
    FakeServer server(FakeServer::Mode::Reply, QueryReply(0, items, 82));
    COperatorClient client("127.0.0.1", server.Port());
    CReadingBoard board;
    ASSERT_TRUE(client.QueryParam(0, true, &board).bOk);
    // The lengths fit 13 bytes and 5 for each item asked: 13 + 11 * 5 = 68, against 13 + 14 * 5 =
    // 83 for the full query.
    EXPECT_EQ(server.LastRequest().size(), 68u);
    // The set-points and the telephone are left alone.
    EXPECT_FALSE(board.Field(1008)->bSet);
    // Field() finds the entry even though no reply has filled it; bSet tells the two states apart.
    EXPECT_FALSE(board.Field(1009)->bSet);
    EXPECT_FALSE(board.Field(1012)->bSet);
    EXPECT_EQ(board.Field(1005)->strValue, "55");
}

TEST(QueryParam, ItemsPastTheReplysEndAreNotShown)
{
    std::vector<uint8_t> reply = QueryReply(0, kFullReplyItems, 106);
    // Claim 106 bytes of items in a reply cut to 40 bytes.
    reply.resize(40);
    // The length field is made to match the cut, so the reply passes as complete and the fault is
    // left to the items: the count still says 14, but 16 + 4 * 6 = 40 leaves room for four.
    msg::PutBe32(reply.data(), 40);
    FakeServer server(FakeServer::Mode::Reply, reply);
    COperatorClient client("127.0.0.1", server.Port());
    CReadingBoard board;
    RequestResult r = client.QueryParam(0, false, &board);
    EXPECT_FALSE(r.bOk);
    EXPECT_EQ(r.TextUtf8(), "参数查询失败!");
    // The four whole items must not show either: a reply is taken as a whole or not at all.
    EXPECT_TRUE(board.Readings().empty());
}

// ---- what reaches the log ----

using orvtest::LogLinesWith;

TEST(RequestLog, PasswordRequestsAreNeverDumped)
{
    {
        FakeServer ok(FakeServer::Mode::Reply, msg::BuildAck(0));
        COperatorClient client("127.0.0.1", ok.Port());
        ASSERT_TRUE(client.AddUser(2, "135790", "135790", "13912345678").bOk);
        ASSERT_TRUE(client.UpdatePassword(0, 2, "135790", "135790").bOk);
        ASSERT_TRUE(client.DelUser(2).bOk);
        // Code 7 makes this add-user request fail, which gives the last check of this test a
        // failure record to look at.
        FakeServer exists(FakeServer::Mode::Reply, msg::BuildAck(7));
        COperatorClient client3("127.0.0.1", exists.Port());
        ASSERT_FALSE(client3.AddUser(2, "135790", "135790", "13912345678").bOk);
        FakeServer wrong(FakeServer::Mode::Reply, msg::BuildAck(4));
        COperatorClient client2("127.0.0.1", wrong.Port());
        ASSERT_FALSE(client2.Login(2, "135790").bOk);
    }
    // The login's failure is the last record; wait until the writer has it.
    ASSERT_TRUE(orvtest::WaitFor(
        [] { return !LogLinesWith(clienttest::LogText(), "File: DlgUserLogin.cpp").empty() &&
                    !LogLinesWith(clienttest::LogText(), "File: DlgDelUser.cpp").empty(); },
        10000));
    // Read once, so that all the checks below judge the same text even if the log grows.
    const std::string log = clienttest::LogText();

    // Requests with a password are never dumped as sent data; the delete is.
    bool deleteDumped = false;
    for (const std::string& line : LogLinesWith(log, "OnBnClickedOk()-SendData:")) {
        deleteDumped = deleteDumped || line.find("File: DlgDelUser.cpp") != std::string::npos;
        for (const char* module : {"DlgAddUser.cpp", "DlgUpdateUserPassword.cpp", "DlgUserLogin.cpp"})
            EXPECT_EQ(line.find(module), std::string::npos) << line;
    }
    // Without this the loop above would also pass on a log that holds no sent data at all.
    EXPECT_TRUE(deleteDumped);
    // Every request logs the reply it received.
    for (const char* module : {"DlgAddUser.cpp", "DlgUpdateUserPassword.cpp", "DlgDelUser.cpp", "DlgUserLogin.cpp"}) {
        bool found = false;
        for (const std::string& line : LogLinesWith(log, "OnBnClickedOk()-RecvData:"))
            found = found || line.find(std::string("File: ") + module) != std::string::npos;
        EXPECT_TRUE(found) << module;
    }
    // The login writes its result record; the add-user request never does,
    // though it logs its failure text.
    bool loginResult = false;
    // The 4 is the code that the third server answered to the login.
    for (const std::string& line : LogLinesWith(log, "File: DlgUserLogin.cpp"))
        loginResult = loginResult || line.find("OnBnClickedOk(),ErrorCode = 4, ERROR = ") != std::string::npos;
    EXPECT_TRUE(loginResult);
    for (const std::string& line : LogLinesWith(log, "File: DlgAddUser.cpp"))
        EXPECT_EQ(line.find("OnBnClickedOk(),ErrorCode = "), std::string::npos) << line;
}

// ---- connection test ----

TEST(ConnectTest, SucceedsOnlyOnAFullReplyWithResultZero)
{
    struct Case {
        const char* name;
        FakeServer::Mode mode;
        std::vector<uint8_t> reply;
        bool ok;
    };
    // The closed row's empty reply is only a filler, as that server hangs up after reading.
    const Case cases[] = {
        {"result 0", FakeServer::Mode::Reply, msg::BuildAck(0), true},
        {"result 1", FakeServer::Mode::Reply, msg::BuildAck(1), false},
        {"head only", FakeServer::Mode::Reply, {0, 0, 0, 8, 0, 0, 0, 2}, false},
        {"closed", FakeServer::Mode::CloseAfterRead, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server(c.mode, c.reply);
        RequestResult r = ConnectTest("127.0.0.1", server.Port(), 5);
        EXPECT_EQ(r.bOk, c.ok);
        EXPECT_EQ(r.TextUtf8(), c.ok ? "网络连接测试成功!" : "网络连接测试失败!");
        // The test request is a bare head, length 8 and type 7. It must go out unchanged in every
        // case, also where the reply then fails.
        const std::vector<uint8_t> head = {0, 0, 0, 8, 0, 0, 0, 7};
        EXPECT_EQ(server.LastRequest(), head);
    }
}

// Both failures show the same text, so only eStep tells a refused connection from a service that
// accepts and stays silent.
TEST(ConnectTest, RefusedAndSilentServersFail)
{
    RequestResult refused = ConnectTest("127.0.0.1", orvtest::FreePort());
    EXPECT_FALSE(refused.bOk);
    EXPECT_EQ(refused.eStep, RequestStep::Connect);
    EXPECT_EQ(refused.TextUtf8(), "网络连接测试失败!");

    FakeServer silent(FakeServer::Mode::Silent);
    auto start = std::chrono::steady_clock::now();
    RequestResult r = ConnectTest("127.0.0.1", silent.Port(), 1);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(r.bOk);
    EXPECT_EQ(r.eStep, RequestStep::Receive);
    EXPECT_EQ(r.TextUtf8(), "网络连接测试失败!");
    EXPECT_GE(seconds, 0.9);
    EXPECT_LT(seconds, 10.0);
}

} // namespace
