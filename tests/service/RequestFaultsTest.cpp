// Operator requests that go wrong or come at once: unknown, malformed and
// oversized messages, noise on the line, several clients beside the poll,
// and the stored passwords kept out of the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/log/Log.h"
#include "tests/service/RequestChecks.h"
#include "tests/support/MessageClient.h"
#include "tests/support/OperRecords.h"
#include "tests/support/ServiceRig.h"

namespace {

using orvtest::Client;
using orvtest::OperTexts;
using orvtest::ServiceRig;
using namespace requesttest;

TEST(RequestsTest, UnknownTypeIsNotAnsweredAndTheServiceGoesOn)
{
    ServiceRig rig;
    ASSERT_TRUE(rig.Start());
    Client first(rig.Port(), 2);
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
    Client second(rig.Port());
    ASSERT_TRUE(second.Request(msg::BuildConnectTest(), &reply)) << second.Error();
    EXPECT_EQ(Result(reply), msg::RET_OK);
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
    const ControllerState before = Snapshot(rig.Sim());
    const uint64_t requests = rig.Sim().GetStats().requests;
    std::unique_ptr<Client> client;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!client)
            client = std::make_unique<Client>(rig.Port(), 10);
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
    EXPECT_EQ(rig.Sim().GetStats().requests, requests);
    EXPECT_TRUE(Snapshot(rig.Sim()) == before);
    EXPECT_TRUE(OperTexts(rig.OperLogPath()).empty());

    // Still serving.
    Client after(rig.Port());
    std::vector<uint8_t> reply;
    ASSERT_TRUE(after.Request(msg::BuildQuery(0, msg::PeriodicQueryItems()), &reply)) << after.Error();
    EXPECT_EQ(Result(reply), msg::RET_OK);
    EXPECT_EQ(reply.size(), 82u);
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
    const uint8_t humidity = rig.Sim().Register(0x78);
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c) {
        threads.emplace_back([&] {
            Client client(rig.Port(), 60);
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
    EXPECT_EQ(rig.Sim().GetStats().overlaps, 0u);
    EXPECT_EQ(rig.Sim().GetStats().badRequests, 0u);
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

    rig.Sim().InjectFault(ctlsim::Fault::StrayByte, 1);
    ASSERT_TRUE(orvtest::WaitFor([&] { return rig.Sim().GetStats().requests > 0 && lines() > 0; }, 10000));
    const size_t before = lines();
    EXPECT_TRUE(orvtest::WaitFor([&] { return lines() >= before + 3; }, 20000))
        << "the poll stopped appending after the stray byte";

    rig.Sim().InjectFault(ctlsim::Fault::StrayByte, 1);
    Client client(rig.Port(), 30);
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
                EXPECT_EQ(item.data, std::vector<uint8_t>{rig.Sim().Register(address->second)}) << item.nIndex;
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
    Client client(rig.Port());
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
    EXPECT_EQ(rig.Sim().UserRecord(0)[0], 0x2D);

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
        Client client(rig.Port(), 10);
        ASSERT_TRUE(client.Send(Head(5000, 0)));
        std::vector<uint8_t> reply;
        EXPECT_FALSE(client.Receive(&reply));
    }
    EXPECT_TRUE(orvtest::WaitForLogText(rig.LogFolder(),
                                        "HandleMsg():RecvMsg() Fail,ErrorCode = Recv Package Failed.ErrorCode = 90"));
    EXPECT_EQ(orvtest::ResultOf(rig.Port(), msg::BuildConnectTest()), static_cast<long long>(msg::RET_OK));
}

} // namespace
