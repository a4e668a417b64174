// Operator requests end to end: a raw client against the service running
// in-process on the controller simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/log/Log.h"
#include "platform/CodePage.h"
#include "tests/support/LogFiles.h"
#include "tests/support/MessageClient.h"
#include "tests/support/OperRecords.h"
#include "tests/support/ServiceRig.h"

namespace {

using orvtest::Client;
using orvtest::OperTexts;
using orvtest::ServiceRig;
namespace msg = orv::msg;

// Address of each readable operation index in the controller.
const std::map<uint32_t, uint8_t> kReadAddress = {
    {0, 0x78}, {2, 0x68}, {4, 0x3C}, {7, 0x7A}, {8, 0x7B}, {10, 0x3F}, {11, 0x4B},
    {12, 0x6D}, {13, 0x7D}, {14, 0x3B}, {15, 0x26}, {16, 0x25},
};

std::string G(const char* utf8)
{
    return platform::Utf8ToGbk(utf8);
}

std::array<uint8_t, 3> Masked(const char* password, uint8_t mask)
{
    std::array<uint8_t, 3> p = msg::PackPassword(password);
    msg::ApplyMask(p.data(), p.size(), mask);
    return p;
}

uint32_t Result(const std::vector<uint8_t>& reply)
{
    uint32_t result = 0xFFFFFFFF;
    msg::ReadResult(reply.data(), reply.size(), &result);
    return result;
}

// Everything a request could change on the controller.
struct ControllerState {
    std::array<uint8_t, 256> regs;
    std::array<std::array<uint8_t, 16>, 10> users;
    bool operator==(const ControllerState&) const = default;
};

// The whole log line that holds a text, once the log writer has put it in a
// file of the service's log folder; empty when it does not show up in time.
std::string LogLineWith(const std::string& folder, const std::string& text, int timeoutMs = 5000)
{
    if (!orvtest::WaitForLogText(folder, text, timeoutMs))
        return std::string();
    const std::vector<std::string> lines = orvtest::LogLinesWith(orvtest::LogText(folder), text);
    return lines.empty() ? std::string() : lines.front();
}

ControllerState Snapshot(const ctlsim::Simulator& sim)
{
    ControllerState s;
    for (int a = 0; a < 256; ++a)
        s.regs[a] = sim.Register(static_cast<uint8_t>(a));
    for (int u = 0; u < 10; ++u)
        s.users[u] = sim.UserRecord(u);
    return s;
}

TEST(RequestsTest, ConnectionTestAnswersFixedBytesWithoutControllerOrRecord)
{
    ServiceRig rig;
    ASSERT_TRUE(rig.Start());
    const uint64_t before = rig.sim.GetStats().requests;

    Client client(rig.port);
    std::vector<uint8_t> reply;
    ASSERT_TRUE(client.Request(msg::BuildConnectTest(), &reply)) << client.Error();
    const std::vector<uint8_t> expected = {0, 0, 0, 0x0C, 0, 0, 0, 2, 0, 0, 0, 0};
    EXPECT_EQ(reply, expected);
    EXPECT_EQ(rig.sim.GetStats().requests, before);
    EXPECT_TRUE(OperTexts(rig.OperLogPath()).empty());
}

TEST(RequestsTest, FullQueryReadsEveryItemFromTheController)
{
    ServiceRig rig;
    ASSERT_TRUE(rig.Start());
    uint8_t value = 101;
    for (const auto& [index, address] : kReadAddress)
        rig.sim.SetRegister(address, value++);
    ASSERT_EQ(rig.sim.Command("status 0x40"), "ok");

    Client client(rig.port);
    std::vector<uint8_t> reply;
    ASSERT_TRUE(client.Request(msg::BuildQuery(0, msg::FullQueryItems()), &reply)) << client.Error();
    ASSERT_EQ(reply.size(), 106u);
    EXPECT_EQ(msg::GetBe32(reply.data()), 106u);
    EXPECT_EQ(msg::GetBe32(reply.data() + 4), 2u);
    // The second item is index 2, written little-endian.
    const uint8_t index2[] = {0x02, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(reply.data() + 16 + 6, index2, 4), 0);

    uint32_t result = 99;
    std::vector<msg::ReplyItem> items;
    ASSERT_TRUE(msg::ParseQueryReply(reply.data(), reply.size(), &result, &items));
    EXPECT_EQ(result, msg::RET_OK);
    const std::vector<msg::QueryItem> asked = msg::FullQueryItems();
    ASSERT_EQ(items.size(), asked.size());
    const std::array<uint8_t, 16> admin = rig.sim.UserRecord(0);
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE("item " + std::to_string(asked[i].nIndex));
        EXPECT_EQ(items[i].nIndex, asked[i].nIndex);
        std::vector<uint8_t> want;
        if (asked[i].nIndex == 22)
            want.assign(admin.begin() + 3, admin.begin() + 10);
        else if (asked[i].nIndex == 26)
            want = {0x40};
        else
            want = {rig.sim.Register(kReadAddress.at(asked[i].nIndex))};
        EXPECT_EQ(items[i].data, want);
    }
    EXPECT_EQ(OperTexts(rig.OperLogPath()), std::vector<std::string>{G("用户0查询参数信息")});
}

TEST(RequestsTest, LongItemIsReadInPiecesOfEightBytes)
{
    ServiceRig rig;
    ASSERT_TRUE(rig.Start());
    // 12 registers from the humidity on: exchanges of 8 and 4 bytes. (A
    // user-table item is at most its 7-byte telephone field.)
    std::vector<uint8_t> area;
    for (int i = 0; i < 12; ++i) {
        area.push_back(static_cast<uint8_t>(0x11 * (i % 15) + 1));
        rig.sim.SetRegister(static_cast<uint8_t>(0x78 + i), area.back());
    }
    const uint64_t requests = rig.sim.GetStats().requests;
    const msg::QueryItem item[] = {{0, 12}};
    Client client(rig.port);
    std::vector<uint8_t> reply;
    ASSERT_TRUE(client.Request(msg::BuildQuery(0, item), &reply)) << client.Error();
    uint32_t result = 99;
    std::vector<msg::ReplyItem> items;
    ASSERT_TRUE(msg::ParseQueryReply(reply.data(), reply.size(), &result, &items));
    EXPECT_EQ(result, msg::RET_OK);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].data, area);
    // The user check, then two reads.
    EXPECT_EQ(rig.sim.GetStats().requests - requests, 3u);
}

TEST(RequestsTest, MissingUserIsAnsweredNoUserByEveryKind)
{
    ServiceRig rig;
    const orvtest::RigOptions options;
    ASSERT_TRUE(rig.Start(options));
    const uint8_t mask = options.passwordMask;
    const ControllerState before = Snapshot(rig.sim);
    struct Case {
        const char* name;
        std::vector<uint8_t> request;
    } cases[] = {
        {"query", msg::BuildQuery(5, msg::FullQueryItems())},
        {"login", msg::BuildLogin(5, Masked("123456", mask))},
        {"password", msg::BuildUpdatePassword(0, 5, Masked("123456", mask))},
        {"setting", msg::BuildSettingRequest(5, 20, 50, "13800138000")},
        {"telephone", msg::BuildModifyTelRequest(5, "13800138000")},
        {"delete", msg::BuildDelUserRequest(5)},
    };
    Client client(rig.port);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> reply;
        ASSERT_TRUE(client.Request(c.request, &reply)) << client.Error();
        EXPECT_EQ(Result(reply), msg::RET_NO_USER);
        if (std::string(c.name) == "query") {
            // Full length, no items.
            EXPECT_EQ(reply.size(), 106u);
            EXPECT_EQ(msg::GetBe32(reply.data() + 12), 0u);
        }
    }
    EXPECT_TRUE(Snapshot(rig.sim) == before);
    // Only the query records a missing user.
    EXPECT_EQ(OperTexts(rig.OperLogPath()), std::vector<std::string>{G("用户5查询参数信息")});
}

TEST(RequestsTest, SettingWritesSetPointsAndTelephone)
{
    ServiceRig rig;
    ASSERT_TRUE(rig.Start());
    const uint64_t writes = rig.sim.GetStats().writes;
    Client client(rig.port);
    std::vector<uint8_t> reply;
    ASSERT_TRUE(client.Request(msg::BuildSettingRequest(0, 22, 45, "13912345678"), &reply)) << client.Error();
    EXPECT_EQ(Result(reply), msg::RET_OK);
    // Four set-point writes; the telephone field in pieces of 4, 1 and 2
    // bytes, so no write crosses the controller's 7-byte stretches.
    EXPECT_EQ(rig.sim.GetStats().writes, writes + 4 + 3);
    EXPECT_EQ(rig.sim.Register(0x6D), 22);
    EXPECT_EQ(rig.sim.Register(0x6E), 0x22);
    EXPECT_EQ(rig.sim.Register(0x7D), 45);
    EXPECT_EQ(rig.sim.Register(0x7E), 0x45);
    const std::array<uint8_t, 7> tel = msg::PackTelephoneA("13912345678");
    const std::array<uint8_t, 16> admin = rig.sim.UserRecord(0);
    EXPECT_TRUE(std::equal(tel.begin(), tel.end(), admin.begin() + 3));
    const std::vector<std::string> texts = {G("用户0修改机房设定温度:22℃"), G("用户0机房设定湿度:45%"),
                                            G("用户0修改用户0的电话号码:13912345678")};
    EXPECT_EQ(OperTexts(rig.OperLogPath()), texts);

    // Each telephone piece is traced at level 1, with the piece's start.
    for (int done : {0, 4, 5}) {
        const std::string line = LogLineWith(
            rig.LogFolder(), "nStart = 2,nRealLen = " + std::to_string(done) + ",nTemp = 4,nBufLen = 7");
        EXPECT_NE(line.find("| ERROR |"), std::string::npos) << done << ": " << line;
    }
}

// Add, log in, change the password and the telephone, delete; with a
// configured password mask.
TEST(RequestsTest, UserLifecycleChangesTheUserTable)
{
    ServiceRig rig;
    orvtest::RigOptions options;
    options.passwordMask = 0x33;
    ASSERT_TRUE(rig.Start(options));
    const uint8_t mask = options.passwordMask;
    Client client(rig.port);
    auto request = [&](const std::vector<uint8_t>& m) {
        std::vector<uint8_t> reply;
        EXPECT_TRUE(client.Request(m, &reply)) << client.Error();
        return Result(reply);
    };

    EXPECT_EQ(request(msg::BuildAddUserRequest(3, "654321", "13511112222")), msg::RET_OK);
    std::array<uint8_t, 16> rec = rig.sim.UserRecord(3);
    const std::array<uint8_t, 7> telB = msg::PackTelephoneB("13511112222");
    EXPECT_EQ(rec[0], 0x65);
    EXPECT_EQ(rec[1], 0x43);
    EXPECT_EQ(rec[2], 0x21);
    EXPECT_TRUE(std::equal(telB.begin(), telB.begin() + 6, rec.begin() + 3));
    EXPECT_EQ(rec[9], 0xFF); // the declared 6 bytes only

    const uint64_t writes = rig.sim.GetStats().writes;
    EXPECT_EQ(request(msg::BuildAddUserRequest(3, "999999", "13000000000")), msg::RET_USER_EXISTS);
    EXPECT_EQ(rig.sim.GetStats().writes, writes);
    EXPECT_EQ(rig.sim.UserRecord(3), rec);

    EXPECT_EQ(request(msg::BuildLogin(3, Masked("654321", mask))), msg::RET_OK);
    EXPECT_EQ(request(msg::BuildLogin(3, Masked("654320", mask))), msg::RET_WRONG_PASSWORD);
    // Masked with another mask the right password is wrong.
    EXPECT_EQ(request(msg::BuildLogin(3, Masked("654321", 0x5A))), msg::RET_WRONG_PASSWORD);

    EXPECT_EQ(request(msg::BuildUpdatePassword(0, 3, Masked("111111", mask))), msg::RET_OK);
    rec = rig.sim.UserRecord(3);
    EXPECT_EQ(rec[0], 0x11);
    EXPECT_EQ(rec[1], 0x11);
    EXPECT_EQ(rec[2], 0x11);
    EXPECT_EQ(request(msg::BuildLogin(3, Masked("111111", mask))), msg::RET_OK);

    EXPECT_EQ(request(msg::BuildModifyTelRequest(3, "13900001111")), msg::RET_OK);
    const std::array<uint8_t, 7> telA = msg::PackTelephoneA("13900001111");
    rec = rig.sim.UserRecord(3);
    EXPECT_TRUE(std::equal(telA.begin(), telA.begin() + 6, rec.begin() + 3));

    EXPECT_EQ(request(msg::BuildDelUserRequest(3)), msg::RET_OK);
    rec = rig.sim.UserRecord(3);
    for (int i = 3; i < 10; ++i)
        EXPECT_EQ(rec[i], 0xFF) << i;
    EXPECT_EQ(request(msg::BuildLogin(3, Masked("111111", mask))), msg::RET_NO_USER);

    const std::vector<std::string> texts = {
        G("用户0添加用户3"),           G("用户3登录系统"), G("用户3登录系统"), G("用户3登录系统"),
        G("用户0修改用户3的登录密码"), G("用户3登录系统"), G("用户0修改用户3的电话号码:13900001111"),
        G("用户0删除用户3"),
    };
    EXPECT_EQ(OperTexts(rig.OperLogPath()), texts);

    // The user check's own result, the type and the target user, not the reply's code.
    for (const char* text : {"nRet = 6,nType = 5,nUserNumber = 3", "nRet = 0,nType = 5,nUserNumber = 3",
                             "nRet = 0,nType = 1,nUserNumber = 3", "nRet = 0,nType = 6,nUserNumber = 3"}) {
        const std::string line = LogLineWith(rig.LogFolder(), text);
        EXPECT_NE(line.find("| DEBUG |"), std::string::npos) << text << ": " << line;
    }
}

TEST(RequestsTest, UnacknowledgedWriteFailsAndStopsTheRequest)
{
    ServiceRig rig;
    const orvtest::RigOptions options;
    ASSERT_TRUE(rig.Start(options));
    const uint8_t mask = options.passwordMask;
    struct Case {
        const char* name;
        std::vector<uint8_t> request;
        uint32_t result;
        std::vector<std::string> texts; // appended before the refused write
    } cases[] = {
        {"setting", msg::BuildSettingRequest(0, 22, 45, "13912345678"), msg::RET_UPDATE_FAILED,
         {G("用户0修改机房设定温度:22℃")}},
        {"password", msg::BuildUpdatePassword(0, 0, Masked("222222", mask)), msg::RET_PASSWORD_FAILED,
         {G("用户0修改用户0的登录密码")}},
        // The password write comes first and has no record of its own.
        {"add user", msg::BuildAddUserRequest(4, "654321", "13511112222"), msg::RET_UPDATE_FAILED, {}},
        // Telephone writes go in pieces; the first refused piece ends the request.
        {"change telephone", msg::BuildModifyTelRequest(0, "13900001111"), msg::RET_UPDATE_FAILED,
         {G("用户0修改用户0的电话号码:13900001111")}},
        {"delete user", msg::BuildDelUserRequest(0), msg::RET_UPDATE_FAILED, {G("用户0删除用户0")}},
    };
    Client client(rig.port);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ControllerState before = Snapshot(rig.sim);
        const uint64_t writes = rig.sim.GetStats().writes;
        const size_t records = OperTexts(rig.OperLogPath()).size();
        rig.sim.InjectFault(ctlsim::Fault::NoAck, 1);
        std::vector<uint8_t> reply;
        ASSERT_TRUE(client.Request(c.request, &reply)) << client.Error();
        EXPECT_EQ(Result(reply), c.result);
        // The refused write was the last one: nothing after it was written.
        EXPECT_EQ(rig.sim.GetStats().writes, writes + 1);
        EXPECT_TRUE(Snapshot(rig.sim) == before);
        std::vector<std::string> texts = OperTexts(rig.OperLogPath());
        EXPECT_EQ(std::vector<std::string>(texts.begin() + static_cast<long>(records), texts.end()), c.texts);
    }
}

TEST(RequestsTest, UnreachableControllerOverridesWithNoController)
{
    ServiceRig rig;
    const orvtest::RigOptions options;
    ASSERT_TRUE(rig.Start(options));
    const uint8_t mask = options.passwordMask;
    {
        // A silent controller fails the user check and loses the port.
        rig.sim.InjectFault(ctlsim::Fault::Silent, 1000);
        Client client(rig.port, 30);
        std::vector<uint8_t> reply;
        ASSERT_TRUE(client.Request(msg::BuildQuery(0, msg::FullQueryItems()), &reply)) << client.Error();
        EXPECT_EQ(Result(reply), msg::RET_NO_CONTROLLER);
        EXPECT_EQ(msg::GetBe32(reply.data() + 12), 0u);

        // Once it answers again the next request finds it.
        rig.sim.InjectFault(ctlsim::Fault::None);
        ASSERT_TRUE(client.Request(msg::BuildLogin(0, Masked("123456", mask)), &reply)) << client.Error();
        EXPECT_EQ(Result(reply), msg::RET_OK);
    }
    rig.sim.Stop();
    struct Case {
        const char* name;
        std::vector<uint8_t> request;
    } cases[] = {
        {"login", msg::BuildLogin(0, Masked("123456", mask))},
        {"setting", msg::BuildSettingRequest(0, 22, 45, "13912345678")},
        {"password", msg::BuildUpdatePassword(0, 0, Masked("123456", mask))},
        {"query", msg::BuildQuery(0, msg::PeriodicQueryItems())},
    };
    Client client(rig.port, 30);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> reply;
        ASSERT_TRUE(client.Request(c.request, &reply)) << client.Error();
        EXPECT_EQ(Result(reply), msg::RET_NO_CONTROLLER);
    }
}

TEST(RequestsTest, UnknownTypeIsNotAnsweredAndTheServiceGoesOn)
{
    ServiceRig rig;
    ASSERT_TRUE(rig.Start());
    Client first(rig.port, 2);
    std::vector<uint8_t> unknown(8, 0);
    msg::PutBe32(unknown.data(), 8);
    msg::PutBe32(unknown.data() + 4, 9);
    ASSERT_TRUE(first.Send(unknown));
    std::vector<uint8_t> reply;
    EXPECT_FALSE(first.Receive(&reply));
    EXPECT_NE(first.Error().find("TimeOut"), std::string::npos) << first.Error();

    // The same connection is still served, and so is a new one.
    ASSERT_TRUE(first.Request(msg::BuildConnectTest(), &reply)) << first.Error();
    EXPECT_EQ(Result(reply), msg::RET_OK);
    Client second(rig.port);
    ASSERT_TRUE(second.Request(msg::BuildConnectTest(), &reply)) << second.Error();
    EXPECT_EQ(Result(reply), msg::RET_OK);
}

std::vector<uint8_t> WithLength(std::vector<uint8_t> m, size_t length)
{
    m.resize(length);
    msg::PutBe32(m.data(), static_cast<uint32_t>(length));
    return m;
}

std::vector<uint8_t> Head(uint32_t length, uint32_t type)
{
    std::vector<uint8_t> m(8, 0);
    msg::PutBe32(m.data(), length);
    msg::PutBe32(m.data() + 4, type);
    return m;
}

TEST(RequestsTest, MalformedRequestsAreRefusedWithoutTouchingTheController)
{
    ServiceRig rig;
    ASSERT_TRUE(rig.Start());
    const std::vector<uint8_t> setting = msg::BuildSettingRequest(0, 22, 45, "13912345678");
    const std::vector<uint8_t> adding = msg::BuildAddUserRequest(4, "654321", "13511112222");
    std::vector<msg::QueryItem> greedy(20, msg::QueryItem{0, 255});
    // A query whose count promises more items than it carries.
    std::vector<uint8_t> shortQuery = WithLength(msg::BuildQuery(0, msg::FullQueryItems()), 40);
    const std::vector<msg::UpdateItem> longTel = {{24, 8, std::vector<uint8_t>(8, 0x11)}};
    const std::vector<msg::UpdateItem> longPass = {{25, 4, {0x12, 0x34, 0x56, 0x78}}};
    constexpr long long kClosed = -2;
    struct Case {
        const char* name;
        std::vector<uint8_t> request;
        long long result; // kClosed: the service closes the connection
    } cases[] = {
        {"length field 4", Head(4, 7), kClosed},
        {"length field 5000", Head(5000, 0), kClosed},
        {"query items past nLength", shortQuery, msg::RET_QUERY_FAILED},
        {"query without user", WithLength(Head(13, 0), 12), msg::RET_QUERY_FAILED},
        {"query asking over 4096 bytes", msg::BuildQuery(0, greedy), msg::RET_QUERY_FAILED},
        {"setting items past nLength", WithLength(setting, setting.size() - 3), msg::RET_UPDATE_FAILED},
        {"add user items past nLength", WithLength(adding, 20), msg::RET_UPDATE_FAILED},
        {"update without operator", WithLength(Head(13, 1), 13), msg::RET_UPDATE_FAILED},
        {"delete without operator", WithLength(Head(13, 6), 13), msg::RET_UPDATE_FAILED},
        {"login of 12 bytes", WithLength(msg::BuildLogin(0, {1, 2, 3}), 12), msg::RET_LOGIN_FAILED},
        {"password of 12 bytes", WithLength(msg::BuildUpdatePassword(0, 0, {1, 2, 3}), 12),
         msg::RET_PASSWORD_FAILED},
        // Longer than the field: would overwrite the next user's password.
        {"telephone item of 8 bytes", msg::BuildUpdate(msg::REQ_UPDATE_PARAM, 0, 0, longTel), msg::RET_UPDATE_FAILED},
        {"password item of 4 bytes", msg::BuildUpdate(msg::REQ_ADD_USER, 5, 0, longPass), msg::RET_UPDATE_FAILED},
        // User 16 would address user 0's record.
        {"delete user 16", msg::BuildDelUserRequest(16), msg::RET_UPDATE_FAILED},
        {"query as user 10", msg::BuildQuery(10, msg::PeriodicQueryItems()), msg::RET_QUERY_FAILED},
        // The stored password, directly or by reading on past the telephone field.
        {"query of the password", msg::BuildQuery(0, std::vector<msg::QueryItem>{{23, 3}}), msg::RET_QUERY_FAILED},
        {"query of 8 telephone bytes", msg::BuildQuery(0, std::vector<msg::QueryItem>{{0, 1}, {22, 8}}),
         msg::RET_QUERY_FAILED},
        {"login of user 16", msg::BuildLogin(16, {1, 2, 3}), msg::RET_LOGIN_FAILED},
        {"password of user 16", msg::BuildUpdatePassword(0, 16, {1, 2, 3}), msg::RET_PASSWORD_FAILED},
    };
    const ControllerState before = Snapshot(rig.sim);
    const uint64_t requests = rig.sim.GetStats().requests;
    std::unique_ptr<Client> client;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!client)
            client = std::make_unique<Client>(rig.port, 10);
        ASSERT_TRUE(client->Send(c.request)) << client->Error();
        std::vector<uint8_t> reply;
        if (c.result == kClosed) {
            EXPECT_FALSE(client->Receive(&reply));
            // Closed by the service, not left waiting.
            EXPECT_EQ(client->Error().find("TimeOut"), std::string::npos) << client->Error();
            client.reset();
            continue;
        }
        ASSERT_TRUE(client->Receive(&reply)) << client->Error();
        EXPECT_EQ(Result(reply), static_cast<uint32_t>(c.result));
    }
    EXPECT_EQ(rig.sim.GetStats().requests, requests);
    EXPECT_TRUE(Snapshot(rig.sim) == before);
    EXPECT_TRUE(OperTexts(rig.OperLogPath()).empty());

    // Still serving.
    Client after(rig.port);
    std::vector<uint8_t> reply;
    ASSERT_TRUE(after.Request(msg::BuildQuery(0, msg::PeriodicQueryItems()), &reply)) << after.Error();
    EXPECT_EQ(Result(reply), msg::RET_OK);
    EXPECT_EQ(reply.size(), 82u);
}

TEST(RequestsTest, FirstAppendCountsOnFromTheStoredHeader)
{
    ServiceRig rig;
    // A record file left by an earlier run: two records.
    std::string file = orvtest::OperHeader(2);
    for (int i = 0; i < 2; ++i) {
        std::string record(70, '\0');
        record.replace(0, 19, "2030-01-01 00:00:00");
        record[19] = ' ';
        record.replace(25, 3, "old");
        file += record + "\r\n";
    }
    orvtest::WriteAll(rig.OperLogPath(), file);
    ASSERT_TRUE(rig.Start());

    Client client(rig.port);
    std::vector<uint8_t> reply;
    ASSERT_TRUE(client.Request(msg::BuildQuery(0, msg::PeriodicQueryItems()), &reply)) << client.Error();
    const std::string after = orvtest::ReadAll(rig.OperLogPath());
    EXPECT_EQ(after.substr(0, 23), orvtest::OperHeader(3));
    EXPECT_EQ(after.size(), 23u + 3 * 72);
    EXPECT_EQ(after.substr(23, 144), file.substr(23));
}

// Several operators at once beside the poll: every exchange has the line to
// itself and every request is answered in full and recorded.
TEST(RequestsTest, ConcurrentClientsBesideThePollShareTheLine)
{
    ServiceRig rig;
    orvtest::RigOptions options;
    options.paced = true;
    options.waitFirstPoll = false;
    ASSERT_TRUE(rig.Start(options));
    constexpr int kClients = 4;
    constexpr int kQueries = 3;
    const uint8_t humidity = rig.sim.Register(0x78);
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c) {
        threads.emplace_back([&] {
            Client client(rig.port, 60);
            for (int q = 0; q < kQueries; ++q) {
                std::vector<uint8_t> reply;
                uint32_t result = 99;
                std::vector<msg::ReplyItem> items;
                if (client.Request(msg::BuildQuery(0, msg::FullQueryItems()), &reply) &&
                    msg::ParseQueryReply(reply.data(), reply.size(), &result, &items) && result == msg::RET_OK &&
                    items.size() == 14 && items[0].data == std::vector<uint8_t>{humidity})
                    ++good;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(good.load(), kClients * kQueries);
    EXPECT_EQ(rig.sim.GetStats().overlaps, 0u);
    EXPECT_EQ(rig.sim.GetStats().badRequests, 0u);
    const std::string file = orvtest::ReadAll(rig.OperLogPath());
    EXPECT_EQ(file.substr(0, 23), orvtest::OperHeader(kClients * kQueries));
    EXPECT_EQ(OperTexts(rig.OperLogPath()).size(), static_cast<size_t>(kClients * kQueries));
}

// Noise on the line: one byte more after an answer must not shift every
// later answer by one.
TEST(RequestsTest, StrayByteOnTheLineLeavesThePollAndQueriesInStep)
{
    ServiceRig rig;
    orvtest::RigOptions options;
    options.paced = true;
    options.timeInterval = 0; // poll round after round
    ASSERT_TRUE(rig.Start(options));
    const std::string paramLog = rig.LogFolder() + "/QueryParam.log";
    auto lines = [&] {
        const std::string file = orvtest::ReadAll(paramLog);
        return static_cast<size_t>(std::count(file.begin(), file.end(), '\n'));
    };

    rig.sim.InjectFault(ctlsim::Fault::StrayByte, 1);
    ASSERT_TRUE(orvtest::WaitFor([&] { return rig.sim.GetStats().requests > 0 && lines() > 0; }, 10000));
    const size_t before = lines();
    EXPECT_TRUE(orvtest::WaitFor([&] { return lines() >= before + 3; }, 20000))
        << "the poll stopped appending after the stray byte";

    rig.sim.InjectFault(ctlsim::Fault::StrayByte, 1);
    Client client(rig.port, 30);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::vector<uint8_t> reply;
        ASSERT_TRUE(client.Request(msg::BuildQuery(0, msg::FullQueryItems()), &reply)) << client.Error();
        uint32_t result = 99;
        std::vector<msg::ReplyItem> items;
        ASSERT_TRUE(msg::ParseQueryReply(reply.data(), reply.size(), &result, &items));
        // The request that met the stray byte may fail; the next one is right.
        if (round == 0 && result != msg::RET_OK)
            continue;
        ASSERT_EQ(result, msg::RET_OK);
        ASSERT_EQ(items.size(), 14u);
        for (const msg::ReplyItem& item : items) {
            const auto address = kReadAddress.find(item.nIndex);
            if (address != kReadAddress.end()) {
                EXPECT_EQ(item.data, std::vector<uint8_t>{rig.sim.Register(address->second)}) << item.nIndex;
            }
        }
    }
}

// Nothing the service logs gives a stored password away: not the serial
// dumps, not the received requests, not the replies or work buffers.
TEST(RequestsTest, PasswordsNeverReachTheLog)
{
    ServiceRig rig;
    const orvtest::RigOptions options;
    ASSERT_TRUE(rig.Start(options));
    const uint8_t mask = options.passwordMask;
    Client client(rig.port);
    auto result = [&](const std::vector<uint8_t>& m) {
        std::vector<uint8_t> reply;
        EXPECT_TRUE(client.Request(m, &reply)) << client.Error();
        return Result(reply);
    };
    // User 0 starts with 123456; it becomes 654321, then 2D 2D 2D through an
    // update item (whose bytes are stored as they come).
    EXPECT_EQ(result(msg::BuildLogin(0, Masked("123456", mask))), msg::RET_OK);
    EXPECT_EQ(result(msg::BuildUpdatePassword(0, 0, Masked("654321", mask))), msg::RET_OK);
    EXPECT_EQ(result(msg::BuildLogin(0, Masked("654321", mask))), msg::RET_OK);
    const std::array<uint8_t, 3> sevens = Masked("777777", mask);
    const std::vector<msg::UpdateItem> passwordItem = {{25, 3, {sevens.begin(), sevens.end()}}};
    EXPECT_EQ(result(msg::BuildUpdate(msg::REQ_UPDATE_PARAM, 0, 0, passwordItem)), msg::RET_OK);
    // An update naming the password read gets the record into its work buffer.
    const std::vector<msg::UpdateItem> readItem = {{23, 3, {0, 0, 0}}};
    EXPECT_EQ(result(msg::BuildUpdate(msg::REQ_UPDATE_PARAM, 0, 0, readItem)), msg::RET_UPDATE_FAILED);
    EXPECT_EQ(result(msg::BuildQuery(0, std::vector<msg::QueryItem>{{23, 3}})), msg::RET_QUERY_FAILED);
    EXPECT_EQ(rig.sim.UserRecord(0)[0], 0x2D);

    orv::Log().WriteLogStr("end of password requests", orv::LOG_ERROR, __FILE__, __LINE__);
    ASSERT_TRUE(orvtest::WaitForLogText(rig.LogFolder(), "end of password requests"));
    const std::string log = orvtest::LogText(rig.LogFolder());
    // Stored, and as the client masks them on the wire.
    for (const char* secret : {"12 34 56", "65 43 21", "2d 2d 2d", "48 6e 0c", "3f 19 7b"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    // The frames are still there, with the password and the checksum hidden.
    EXPECT_NE(log.find("ReadCommand:** ** ** 00 00 00 00 00 ** "), std::string::npos);
    EXPECT_NE(log.find("WriteCommand:8f 03 00 00 ** ** ** 00 ** "), std::string::npos);
    EXPECT_NE(log.find("HandleMsg()-RecvData:"), std::string::npos);
}

TEST(RequestsTest, OversizedMessageIsRefusedWithTheConnectionsOwnText)
{
    ServiceRig rig;
    ASSERT_TRUE(rig.Start());
    {
        Client client(rig.port, 10);
        ASSERT_TRUE(client.Send(Head(5000, 0)));
        std::vector<uint8_t> reply;
        EXPECT_FALSE(client.Receive(&reply));
    }
    EXPECT_TRUE(orvtest::WaitForLogText(rig.LogFolder(),
                                        "HandleMsg():RecvMsg() Fail,ErrorCode = Recv Package Failed.ErrorCode = 90"));
    EXPECT_EQ(orvtest::ResultOf(rig.port, msg::BuildConnectTest()), static_cast<long long>(msg::RET_OK));
}

} // namespace
