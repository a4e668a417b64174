// Operator requests end to end: a raw client against the service running
// in-process on the controller simulator.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "tests/service/RequestChecks.h"
#include "tests/support/MessageClient.h"
#include "tests/support/OperRecords.h"
#include "tests/support/ServiceRig.h"

namespace {

using orvtest::Client;
using orvtest::OperTexts;
using orvtest::ServiceRig;
using namespace requesttest;

TEST(RequestsTest, ConnectionTestAnswersFixedBytesWithoutControllerOrRecord)
{
    ServiceRig rig;
    ASSERT_TRUE(rig.Start());
    const uint64_t before = rig.Sim().GetStats().requests;

    Client client(rig.Port());
    std::vector<uint8_t> reply;
    ASSERT_TRUE(client.Request(msg::BuildConnectTest(), &reply)) << client.Error();
    // Length 12, type 2 and result 0, each four bytes big-endian.
    const std::vector<uint8_t> expected = {0, 0, 0, 0x0C, 0, 0, 0, 2, 0, 0, 0, 0};
    EXPECT_EQ(reply, expected);
    EXPECT_EQ(rig.Sim().GetStats().requests, before);
    EXPECT_TRUE(OperTexts(rig.OperLogPath()).empty());
}

TEST(RequestsTest, FullQueryReadsEveryItemFromTheController)
{
    ServiceRig rig;
    ASSERT_TRUE(rig.Start());
    // The twelve addresses get 101 to 112 in map order, all different, so an item read from the
    // wrong register shows in its value.
    uint8_t value = 101;
    for (const auto& [index, address] : kReadAddress)
        rig.Sim().SetRegister(address, value++);
    // Sets what item 26 is expected to read back below; it has no entry in kReadAddress.
    ASSERT_EQ(rig.Sim().Command("status 0x40"), "ok");

    Client client(rig.Port());
    std::vector<uint8_t> reply;
    ASSERT_TRUE(client.Request(msg::BuildQuery(0, msg::FullQueryItems()), &reply)) << client.Error();
    // A 16-byte head, then 14 items of 5 bytes plus data: thirteen with one byte and the telephone
    // with seven, 16 + 78 + 12 = 106.
    ASSERT_EQ(reply.size(), 106u);
    EXPECT_EQ(msg::GetBe32(reply.data()), 106u);
    EXPECT_EQ(msg::GetBe32(reply.data() + 4), 2u);
    // The second item is index 2, written little-endian.
    const uint8_t index2[] = {0x02, 0x00, 0x00, 0x00};
    // The first item takes 6 bytes, so the second starts at 22. Item indexes are little-endian,
    // unlike the big-endian length and type fields.
    EXPECT_EQ(std::memcmp(reply.data() + 16 + 6, index2, 4), 0);

    // Starts at 99 so that a parser that does not set it is caught.
    uint32_t result = 99;
    std::vector<msg::ReplyItem> items;
    ASSERT_TRUE(msg::ParseQueryReply(reply.data(), reply.size(), &result, &items));
    EXPECT_EQ(result, msg::RET_OK);
    const std::vector<msg::QueryItem> asked = msg::FullQueryItems();
    ASSERT_EQ(items.size(), asked.size());
    const std::array<uint8_t, 16> admin = rig.Sim().UserRecord(0);
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE("item " + std::to_string(asked[i].nIndex));
        EXPECT_EQ(items[i].nIndex, asked[i].nIndex);
        std::vector<uint8_t> want;
        // The telephone is bytes 3 to 9 of the 16-byte user record, right after the 3-byte
        // password.
        if (asked[i].nIndex == 22)
            want.assign(admin.begin() + 3, admin.begin() + 10);
        else if (asked[i].nIndex == 26)
            want = {0x40};
        else
            want = {rig.Sim().Register(kReadAddress.at(asked[i].nIndex))};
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
        // Gives 0x01, 0x12, 0x23 up to 0xBC, all different, so pieces joined in the wrong order or
        // read from the wrong start show up.
        area.push_back(static_cast<uint8_t>(0x11 * (i % 15) + 1));
        rig.Sim().SetRegister(static_cast<uint8_t>(0x78 + i), area.back());
    }
    const uint64_t requests = rig.Sim().GetStats().requests;
    const msg::QueryItem item[] = {{0, 12}};
    Client client(rig.Port());
    std::vector<uint8_t> reply;
    ASSERT_TRUE(client.Request(msg::BuildQuery(0, item), &reply)) << client.Error();
    uint32_t result = 99;
    std::vector<msg::ReplyItem> items;
    ASSERT_TRUE(msg::ParseQueryReply(reply.data(), reply.size(), &result, &items));
    EXPECT_EQ(result, msg::RET_OK);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].data, area);
    // The user check, then two reads.
    EXPECT_EQ(rig.Sim().GetStats().requests - requests, 3u);
}

// Adding is left out, as it is the one kind that needs the number to be free. Password, telephone
// and delete come from user 0 and name 5 as the target, so the check covers the target and not
// just the sender.
TEST(RequestsTest, MissingUserIsAnsweredNoUserByEveryKind)
{
    ServiceRig rig;
    const orvtest::RigOptions options;
    ASSERT_TRUE(rig.Start(options));
    const uint8_t mask = options.passwordMask;
    const ControllerState before = Snapshot(rig.Sim());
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
    Client client(rig.Port());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> reply;
        ASSERT_TRUE(client.Request(c.request, &reply)) << client.Error();
        EXPECT_EQ(Result(reply), msg::RET_NO_USER);
        // The reply keeps the size of a full answer, so a reader has to go by the item count at
        // offset 12, not by the length.
        if (std::string(c.name) == "query") {
            // Full length, no items.
            EXPECT_EQ(reply.size(), 106u);
            EXPECT_EQ(msg::GetBe32(reply.data() + 12), 0u);
        }
    }
    EXPECT_TRUE(Snapshot(rig.Sim()) == before);
    // Only the query records a missing user.
    EXPECT_EQ(OperTexts(rig.OperLogPath()), std::vector<std::string>{G("用户5查询参数信息")});
}

TEST(RequestsTest, SettingWritesSetPointsAndTelephone)
{
    ServiceRig rig;
    ASSERT_TRUE(rig.Start());
    const uint64_t writes = rig.Sim().GetStats().writes;
    Client client(rig.Port());
    std::vector<uint8_t> reply;
    ASSERT_TRUE(client.Request(msg::BuildSettingRequest(0, 22, 45, "13912345678"), &reply)) << client.Error();
    EXPECT_EQ(Result(reply), msg::RET_OK);
    // Four set-point writes; the telephone field in pieces of 4, 1 and 2
    // bytes, so no write crosses the controller's 7-byte stretches.
    EXPECT_EQ(rig.Sim().GetStats().writes, writes + 4 + 3);
    // Each set point is stored twice: as a plain number and with its decimal digits as hex digits,
    // so 22 is 0x16 in one register and 0x22 in the next.
    EXPECT_EQ(rig.Sim().Register(0x6D), 22);
    EXPECT_EQ(rig.Sim().Register(0x6E), 0x22);
    EXPECT_EQ(rig.Sim().Register(0x7D), 45);
    EXPECT_EQ(rig.Sim().Register(0x7E), 0x45);
    const std::array<uint8_t, 7> tel = msg::PackTelephoneA("13912345678");
    const std::array<uint8_t, 16> admin = rig.Sim().UserRecord(0);
    EXPECT_TRUE(std::equal(tel.begin(), tel.end(), admin.begin() + 3));
    const std::vector<std::string> texts = {G("用户0修改机房设定温度:22℃"), G("用户0机房设定湿度:45%"),
                                            G("用户0修改用户0的电话号码:13912345678")};
    EXPECT_EQ(OperTexts(rig.OperLogPath()), texts);

    // Each telephone piece is traced at level 1, with the piece's start.
    for (int done : {0, 4, 5}) {
        // The starts 0, 4 and 5 follow from pieces of 4, 1 and 2 bytes. LogLineWith returns an
        // empty line on a timeout, so a missing trace fails the check below as well.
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
    // The service and the client's Masked calls have to use the same mask, or a right password is
    // refused.
    options.passwordMask = 0x33;
    ASSERT_TRUE(rig.Start(options));
    const uint8_t mask = options.passwordMask;
    Client client(rig.Port());
    // Uses EXPECT because ASSERT cannot return from a lambda that gives back a value.
    auto request = [&](const std::vector<uint8_t>& m) {
        std::vector<uint8_t> reply;
        EXPECT_TRUE(client.Request(m, &reply)) << client.Error();
        return Result(reply);
    };

    EXPECT_EQ(request(msg::BuildAddUserRequest(3, "654321", "13511112222")), msg::RET_OK);
    std::array<uint8_t, 16> rec = rig.Sim().UserRecord(3);
    const std::array<uint8_t, 7> telB = msg::PackTelephoneB("13511112222");
    // The password is packed two digits to a byte and stored without the mask: 654321 becomes 65
    // 43 21.
    EXPECT_EQ(rec[0], 0x65);
    EXPECT_EQ(rec[1], 0x43);
    EXPECT_EQ(rec[2], 0x21);
    // Adding a user stores the PackTelephoneB form, while the later change stores PackTelephoneA;
    // only six of the seven bytes are compared.
    EXPECT_TRUE(std::equal(telB.begin(), telB.begin() + 6, rec.begin() + 3));
    EXPECT_EQ(rec[9], 0xFF); // the declared 6 bytes only

    const uint64_t writes = rig.Sim().GetStats().writes;
    // A second add for a taken number must stop before any write, or it would replace the password
    // and telephone of user 3.
    EXPECT_EQ(request(msg::BuildAddUserRequest(3, "999999", "13000000000")), msg::RET_USER_EXISTS);
    EXPECT_EQ(rig.Sim().GetStats().writes, writes);
    EXPECT_EQ(rig.Sim().UserRecord(3), rec);

    EXPECT_EQ(request(msg::BuildLogin(3, Masked("654321", mask))), msg::RET_OK);
    EXPECT_EQ(request(msg::BuildLogin(3, Masked("654320", mask))), msg::RET_WRONG_PASSWORD);
    // Masked with another mask the right password is wrong.
    EXPECT_EQ(request(msg::BuildLogin(3, Masked("654321", 0x5A))), msg::RET_WRONG_PASSWORD);

    EXPECT_EQ(request(msg::BuildUpdatePassword(0, 3, Masked("111111", mask))), msg::RET_OK);
    // rec is a copy, so it has to be fetched again after each change.
    rec = rig.Sim().UserRecord(3);
    EXPECT_EQ(rec[0], 0x11);
    EXPECT_EQ(rec[1], 0x11);
    EXPECT_EQ(rec[2], 0x11);
    EXPECT_EQ(request(msg::BuildLogin(3, Masked("111111", mask))), msg::RET_OK);

    EXPECT_EQ(request(msg::BuildModifyTelRequest(3, "13900001111")), msg::RET_OK);
    const std::array<uint8_t, 7> telA = msg::PackTelephoneA("13900001111");
    rec = rig.Sim().UserRecord(3);
    EXPECT_TRUE(std::equal(telA.begin(), telA.begin() + 6, rec.begin() + 3));

    EXPECT_EQ(request(msg::BuildDelUserRequest(3)), msg::RET_OK);
    rec = rig.Sim().UserRecord(3);
    // Deleting must blank the telephone bytes 3 to 9. The password bytes 0 to 2 are not checked
    // here.
    for (int i = 3; i < 10; ++i)
        EXPECT_EQ(rec[i], 0xFF) << i;
    EXPECT_EQ(request(msg::BuildLogin(3, Masked("111111", mask))), msg::RET_NO_USER);

    // Logins are recorded whatever their result: the three after the add are one success and two
    // wrong passwords. The refused second add and the login of the deleted user leave no record.
    const std::vector<std::string> texts = {
        G("用户0添加用户3"),           G("用户3登录系统"), G("用户3登录系统"), G("用户3登录系统"),
        G("用户0修改用户3的登录密码"), G("用户3登录系统"), G("用户0修改用户3的电话号码:13900001111"),
        G("用户0删除用户3"),
    };
    EXPECT_EQ(OperTexts(rig.OperLogPath()), texts);

    // The user check's own result, the type and the target user, not the reply's code.
    for (const char* text : {"nRet = 6,nType = 5,nUserNumber = 3", "nRet = 0,nType = 5,nUserNumber = 3",
                             "nRet = 0,nType = 1,nUserNumber = 3", "nRet = 0,nType = 6,nUserNumber = 3"}) {
        // The add that worked logs 6, because the check found no user 3, which is what adding
        // needs; the refused second add logs 0, because the user was there.
        const std::string line = LogLineWith(rig.LogFolder(), text);
        EXPECT_NE(line.find("| DEBUG |"), std::string::npos) << text << ": " << line;
    }
}

// Where a change has a record, it is written before the controller confirms, so it shows that the
// change was tried and not that it took effect. For each kind the test refuses the first write and
// expects the request to stop there.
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
    Client client(rig.Port());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ControllerState before = Snapshot(rig.Sim());
        const uint64_t writes = rig.Sim().GetStats().writes;
        const size_t records = OperTexts(rig.OperLogPath()).size();
        // The count of 1 spends the fault on the first write; a request that went on would get its
        // later writes through and change the controller.
        rig.Sim().InjectFault(ctlsim::Fault::NoAck, 1);
        std::vector<uint8_t> reply;
        ASSERT_TRUE(client.Request(c.request, &reply)) << client.Error();
        EXPECT_EQ(Result(reply), c.result);
        // The refused write was the last one: nothing after it was written.
        EXPECT_EQ(rig.Sim().GetStats().writes, writes + 1);
        EXPECT_TRUE(Snapshot(rig.Sim()) == before);
        std::vector<std::string> texts = OperTexts(rig.OperLogPath());
        // Skips the records of earlier cases, so only this request's own texts are compared.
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
        rig.Sim().InjectFault(ctlsim::Fault::Silent, 1000);
        Client client(rig.Port(), 30);
        std::vector<uint8_t> reply;
        ASSERT_TRUE(client.Request(msg::BuildQuery(0, msg::FullQueryItems()), &reply)) << client.Error();
        // The query's own failure code would be RET_QUERY_FAILED; losing the controller overrides
        // it.
        EXPECT_EQ(Result(reply), msg::RET_NO_CONTROLLER);
        EXPECT_EQ(msg::GetBe32(reply.data() + 12), 0u);

        // Once it answers again the next request finds it.
        rig.Sim().InjectFault(ctlsim::Fault::None);
        // Same connection as the failed query: the service has to find the port again by itself.
        ASSERT_TRUE(client.Request(msg::BuildLogin(0, Masked("123456", mask)), &reply)) << client.Error();
        EXPECT_EQ(Result(reply), msg::RET_OK);
    }
    rig.Sim().Stop();
    // Login, setting, password and query each have a failure code of their own, yet all must
    // report RET_NO_CONTROLLER.
    struct Case {
        const char* name;
        std::vector<uint8_t> request;
    } cases[] = {
        {"login", msg::BuildLogin(0, Masked("123456", mask))},
        {"setting", msg::BuildSettingRequest(0, 22, 45, "13912345678")},
        {"password", msg::BuildUpdatePassword(0, 0, Masked("123456", mask))},
        {"query", msg::BuildQuery(0, msg::PeriodicQueryItems())},
    };
    Client client(rig.Port(), 30);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> reply;
        ASSERT_TRUE(client.Request(c.request, &reply)) << client.Error();
        EXPECT_EQ(Result(reply), msg::RET_NO_CONTROLLER);
    }
}

TEST(RequestsTest, FirstAppendCountsOnFromTheStoredHeader)
{
    ServiceRig rig;
    // A record file left by an earlier run: two records.
    std::string file = orvtest::OperHeader(2);
    // Each record is 70 bytes, zero-filled: time in 0 to 18, a space at 19, text from 25. replace
    // swaps equal lengths, so the size stays 70 and CR LF makes it 72.
    for (int i = 0; i < 2; ++i) {
        std::string record(70, '\0');
        record.replace(0, 19, "2030-01-01 00:00:00");
        record[19] = ' ';
        record.replace(25, 3, "old");
        file += record + "\r\n";
    }
    // Has to be in place before Start, so the service finds the file as an earlier run would leave
    // it.
    orvtest::WriteAll(rig.OperLogPath(), file);
    ASSERT_TRUE(rig.Start());

    Client client(rig.Port());
    std::vector<uint8_t> reply;
    ASSERT_TRUE(client.Request(msg::BuildQuery(0, msg::PeriodicQueryItems()), &reply)) << client.Error();
    const std::string after = orvtest::ReadAll(rig.OperLogPath());
    EXPECT_EQ(after.substr(0, 23), orvtest::OperHeader(3));
    EXPECT_EQ(after.size(), 23u + 3 * 72);
    // 144 bytes are the two old records, which must stay byte for byte; the new one is appended
    // behind them.
    EXPECT_EQ(after.substr(23, 144), file.substr(23));
}

} // namespace
