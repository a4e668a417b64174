#include "common/msg/Messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orv::msg;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Tel(const std::array<uint8_t, 7>& a)
{
    return Bytes(a.begin(), a.end());
}

// --- query requests and their replies --------------------------------------

struct QueryCase {
    const char* name;
    std::vector<QueryItem> (*items)();
    size_t length;
    size_t replyLength;
    std::vector<std::pair<uint32_t, uint8_t>> expected;
};

const QueryCase kQueryCases[] = {
    {"full", FullQueryItems, 83, 106,
     {{0, 1}, {2, 1}, {4, 1}, {7, 1}, {8, 1}, {10, 1}, {11, 1}, {14, 1}, {15, 1}, {16, 1}, {26, 1}, {12, 1},
      {13, 1}, {22, 7}}},
    {"periodic", PeriodicQueryItems, 68, 82,
     {{0, 1}, {2, 1}, {4, 1}, {7, 1}, {8, 1}, {10, 1}, {11, 1}, {14, 1}, {15, 1}, {16, 1}, {26, 1}}},
};

TEST(Messages, QueryLayoutAndReplyLength)
{
    for (const QueryCase& c : kQueryCases) {
        SCOPED_TRACE(c.name);
        const std::vector<QueryItem> items = c.items();
        const Bytes m = BuildQuery(7, items);
        ASSERT_EQ(m.size(), c.length);
        EXPECT_EQ(Bytes(m.begin(), m.begin() + 13),
                  (Bytes{0, 0, 0, uint8_t(c.length), 0, 0, 0, 0, 0, 0, 0, uint8_t(c.expected.size()), 7}));
        for (size_t i = 0; i < c.expected.size(); ++i) {
            const uint8_t* p = m.data() + 13 + 5 * i;
            EXPECT_EQ(Bytes(p, p + 5), (Bytes{0, 0, 0, uint8_t(c.expected[i].first), c.expected[i].second})) << i;
        }

        ParsedQuery q;
        ASSERT_TRUE(ParseQuery(m.data(), m.size(), &q));
        EXPECT_EQ(q.byUser, 7);
        EXPECT_EQ(q.replyLength, c.replyLength);
        ASSERT_EQ(q.items.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(q.items[i].nIndex, c.expected[i].first);
            EXPECT_EQ(q.items[i].byLen, c.expected[i].second);
        }
    }
}

TEST(Messages, QueryReplyLayoutAndReading)
{
    // Only the first two items were read; the reply keeps the full length.
    const std::vector<ReplyItem> items = {{2, {0x41}}, {22, {0x13, 0x91, 0x23, 0x45, 0x67, 0x8F, 0x00}}};
    const Bytes m = BuildQueryReply(RET_QUERY_FAILED, 106, items);
    ASSERT_EQ(m.size(), 106u);
    const Bytes expectedStart = {0, 0, 0, 106, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2,
                                 0x02, 0, 0, 0, 1, 0x41,
                                 22, 0, 0, 0, 7, 0x13, 0x91, 0x23, 0x45, 0x67, 0x8F, 0x00};
    EXPECT_EQ(Bytes(m.begin(), m.begin() + expectedStart.size()), expectedStart);
    for (size_t i = expectedStart.size(); i < m.size(); ++i)
        ASSERT_EQ(m[i], 0) << i;

    uint32_t result = 99;
    std::vector<ReplyItem> read;
    ASSERT_TRUE(ParseQueryReply(m.data(), m.size(), &result, &read));
    EXPECT_EQ(result, RET_QUERY_FAILED);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].nIndex, 2u);
    EXPECT_EQ(read[0].data, Bytes{0x41});
    EXPECT_EQ(read[1].nIndex, 22u);
    EXPECT_EQ(read[1].data, items[1].data);

    // Items that do not fit the declared length are left out, not overrun.
    const Bytes small = BuildQueryReply(RET_OK, 22, items);
    ASSERT_EQ(small.size(), 22u);
    EXPECT_EQ(small[15], 1);
    ASSERT_TRUE(ParseQueryReply(small.data(), small.size(), &result, &read));
    EXPECT_EQ(read.size(), 1u);
}

// --- packings ---------------------------------------------------------------

struct TelCase {
    const char* number;
    bool packingB;
    Bytes expected;
};

const TelCase kTelCases[] = {
    {"1234", false, {0x12, 0x34, 0xFF, 0, 0, 0, 0}},
    {"12345", false, {0x12, 0x34, 0x5F, 0, 0, 0, 0}},
    {"1234567890123", false, {0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x3F}},
    {"12345678901234", false, {0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34}},
    {"123456789012", false, {0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0xFF}},
    {"-1234", false, {0x12, 0x34, 0xFF, 0, 0, 0, 0}},
    {"1a3", false, {0x10, 0x3F, 0, 0, 0, 0, 0}},
    // Longer texts keep the digits the field holds, nothing spills over.
    {"1234567890123456", false, {0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34}},
    {"13912345678", true, {0x13, 0x91, 0x23, 0x45, 0x67, 0x8F, 0x00}},
    {"-13912345678", true, {0x13, 0x91, 0x23, 0x45, 0x67, 0x8F, 0x00}},
    {"1234", true, {0x12, 0x34, 0x0F, 0, 0, 0, 0}},
    {"12345678901234", true, {0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34}},
};

TEST(Messages, TelephonePackings)
{
    for (const TelCase& c : kTelCases) {
        SCOPED_TRACE(std::string(c.number) + (c.packingB ? " B" : " A"));
        EXPECT_EQ(Tel(c.packingB ? PackTelephoneB(c.number) : PackTelephoneA(c.number)), c.expected);
    }
}

TEST(Messages, UnpackTelephoneStopsAtF)
{
    const struct {
        Bytes field;
        const char* digits;
    } cases[] = {
        {{0x12, 0x34, 0xFF, 0, 0, 0, 0}, "1234"},
        {{0x12, 0x34, 0x5F, 0, 0, 0, 0}, "12345"},
        {{0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34}, "12345678901234"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UnpackTelephone(c.field.data(), c.field.size()), c.digits);
    EXPECT_EQ(UnpackTelephone(nullptr, 7), "");
}

TEST(Messages, PasswordPackingThenMask)
{
    const struct {
        const char* text;
        Bytes packed;
    } cases[] = {
        {"123456", {0x12, 0x34, 0x56}},
        {"907001", {0x90, 0x70, 0x01}},
        {"1x3y5z", {0x10, 0x30, 0x50}},
        {"12", {0x12, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::array<uint8_t, 3> packed = PackPassword(c.text);
        EXPECT_EQ(Bytes(packed.begin(), packed.end()), c.packed);

        std::array<uint8_t, 3> masked = packed;
        ApplyMask(masked.data(), masked.size(), kDefaultPasswordMask);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(masked[i], uint8_t(c.packed[i] ^ kDefaultPasswordMask));
        // The service applies the same mask again.
        ApplyMask(masked.data(), masked.size(), kDefaultPasswordMask);
        EXPECT_EQ(masked, packed);
    }
}

TEST(Messages, Bcd2)
{
    const std::pair<int, uint8_t> cases[] = {{25, 0x25}, {60, 0x60}, {0, 0x00}, {9, 0x09},
                                             {-5, 0x05}, {99, 0x99}, {150, 0x99}, {-2147483647 - 1, 0x99}};
    for (auto [value, bcd] : cases)
        EXPECT_EQ(ToBcd2(value), bcd) << value;
}

// --- requests as the dialogs build them -------------------------------------

TEST(Messages, DialogRequestsByteForByte)
{
    const uint8_t pw = 0x12, pw2 = 0x34, pw3 = 0x56;
    const struct {
        const char* name;
        Bytes built;
        Bytes expected;
    } cases[] = {
        {"setting", BuildSettingRequest(3, 25, 60, "1234"),
         {0, 0, 0, 50, 0, 0, 0, 1, 0, 0, 0, 5, 3, 3,
          0, 0, 0, 18, 1, 25,
          0, 0, 0, 19, 1, 0x25,
          0, 0, 0, 20, 1, 0x3C,
          0, 0, 0, 21, 1, 0x60,
          0, 0, 0, 24, 7, 0x12, 0x34, 0xFF, 0, 0, 0, 0}},
        {"modify telephone", BuildModifyTelRequest(4, "13912345678"),
         {0, 0, 0, 26, 0, 0, 0, 1, 0, 0, 0, 1, 4, 0,
          0, 0, 0, 24, 6, 0x13, 0x91, 0x23, 0x45, 0x67, 0x8F, 0x00}},
        {"add user", BuildAddUserRequest(5, "123456", "13912345678"),
         {0, 0, 0, 34, 0, 0, 0, 5, 0, 0, 0, 2, 5, 0,
          0, 0, 0, 25, 3, pw, pw2, pw3,
          0, 0, 0, 24, 6, 0x13, 0x91, 0x23, 0x45, 0x67, 0x8F, 0x00}},
        {"delete user", BuildDelUserRequest(9),
         {0, 0, 0, 26, 0, 0, 0, 6, 0, 0, 0, 1, 9, 0,
          0, 0, 0, 24, 7, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"login", BuildLogin(2, {0xA1, 0xB2, 0xC3}), {0, 0, 0, 13, 0, 0, 0, 3, 0, 2, 0xA1, 0xB2, 0xC3}},
        {"password", BuildUpdatePassword(1, 6, {0xA1, 0xB2, 0xC3}), {0, 0, 0, 13, 0, 0, 0, 4, 1, 6, 0xA1, 0xB2, 0xC3}},
        {"connect test", BuildConnectTest(), {0, 0, 0, 8, 0, 0, 0, 7}},
        {"ack", BuildAck(RET_NO_CONTROLLER), {0, 0, 0, 12, 0, 0, 0, 2, 0, 0, 0, 8}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.built, c.expected) << c.name;
}

TEST(Messages, UpdateReaderWalksItemsByDeclaredLength)
{
    // The telephone item says 6 bytes but carries 7: every item still reads right.
    const Bytes m = BuildAddUserRequest(5, "123456", "13912345678");
    ParsedUpdate u;
    ASSERT_TRUE(ParseUpdate(m.data(), m.size(), &u));
    EXPECT_EQ(u.nType, REQ_ADD_USER);
    EXPECT_EQ(u.byUser, 5);
    EXPECT_EQ(u.byOperator, 0);
    ASSERT_EQ(u.items.size(), 2u);
    EXPECT_EQ(u.items[0].nIndex, 25u);
    EXPECT_EQ(Bytes(u.items[0].data, u.items[0].data + u.items[0].byLen), (Bytes{0x12, 0x34, 0x56}));
    EXPECT_EQ(u.items[1].nIndex, 24u);
    EXPECT_EQ(Bytes(u.items[1].data, u.items[1].data + u.items[1].byLen),
              (Bytes{0x13, 0x91, 0x23, 0x45, 0x67, 0x8F}));

    ParsedPassword p;
    const Bytes pm = BuildUpdatePassword(1, 6, {0xA1, 0xB2, 0xC3});
    ASSERT_TRUE(ParsePassword(pm.data(), pm.size(), &p));
    EXPECT_EQ(p.byOperator, 1);
    EXPECT_EQ(p.byUser, 6);
    EXPECT_EQ(p.byPassword, (std::array<uint8_t, 3>{0xA1, 0xB2, 0xC3}));
}

// --- readers on bad input ---------------------------------------------------

Bytes WithLength(Bytes m, uint32_t nLength)
{
    PutBe32(m.data(), nLength);
    return m;
}

Bytes Truncated(Bytes m, size_t keep)
{
    m.resize(keep);
    return m;
}

Bytes WithCount(Bytes m, size_t offset, uint32_t count)
{
    PutBe32(m.data() + offset, count);
    return m;
}

// A query whose reply would be 16 + 20 x 260 bytes.
Bytes BigReplyQuery()
{
    std::vector<QueryItem> items(20, QueryItem{22, 255});
    return BuildQuery(0, items);
}

TEST(Messages, QueryReaderRefusesBadInput)
{
    const Bytes good = BuildQuery(1, FullQueryItems());
    const struct {
        const char* name;
        Bytes m;
    } cases[] = {
        {"empty", {}},
        {"head only", Truncated(good, 8)},
        {"12 bytes", Truncated(good, 12)},
        {"nLength 12", WithLength(good, 12)},
        {"items cut off by the buffer", Truncated(good, 80)},
        {"items cut off by nLength", WithLength(good, 80)},
        {"count past the items", WithCount(good, 8, 15)},
        {"huge count", WithCount(good, 8, 0xFFFFFFFF)},
        {"reply above 4096", BigReplyQuery()},
    };
    for (const auto& c : cases) {
        ParsedQuery q;
        q.byUser = 42;
        EXPECT_FALSE(ParseQuery(c.m.data(), c.m.size(), &q)) << c.name;
        EXPECT_EQ(q.byUser, 42) << c.name;
    }
    EXPECT_FALSE(ParseQuery(nullptr, 83, nullptr));

    // Bytes beyond nLength are not part of the message.
    Bytes overlong = good;
    overlong.resize(200, 0xEE);
    ParsedQuery q;
    ASSERT_TRUE(ParseQuery(overlong.data(), overlong.size(), &q));
    EXPECT_EQ(q.items.size(), 14u);
    EXPECT_EQ(q.replyLength, 106u);
}

TEST(Messages, UpdateAndPasswordReadersRefuseBadInput)
{
    const Bytes good = BuildSettingRequest(3, 25, 60, "1234");
    Bytes longItem = good;
    longItem[14 + 4] = 200; // first item claims 200 data bytes
    const struct {
        const char* name;
        Bytes m;
    } cases[] = {
        {"empty", {}},
        {"13 bytes", Truncated(good, 13)},
        {"nLength 13", WithLength(good, 13)},
        {"last item cut off", Truncated(good, 49)},
        {"last item cut off by nLength", WithLength(good, 45)},
        {"item data past the end", longItem},
        {"count past the items", WithCount(good, 8, 6)},
        {"huge count", WithCount(good, 8, 0xFFFFFFFF)},
    };
    for (const auto& c : cases) {
        ParsedUpdate u;
        EXPECT_FALSE(ParseUpdate(c.m.data(), c.m.size(), &u)) << c.name;
    }

    const Bytes login = BuildLogin(2, {1, 2, 3});
    ParsedPassword p;
    EXPECT_FALSE(ParsePassword(login.data(), 12, &p));
    EXPECT_FALSE(ParsePassword(WithLength(login, 12).data(), 13, &p));
    EXPECT_FALSE(ParsePassword(nullptr, 0, &p));
    EXPECT_TRUE(ParsePassword(login.data(), login.size(), &p));
}

TEST(Messages, ReplyReadersRefuseBadInput)
{
    const std::vector<ReplyItem> items = {{2, {0x41}}, {22, {1, 2, 3, 4, 5, 6, 7}}};
    const Bytes good = BuildQueryReply(RET_OK, 34, items);
    Bytes longItem = good;
    longItem[16 + 4] = 100;
    const struct {
        const char* name;
        Bytes m;
    } cases[] = {
        {"empty", {}},
        {"short ack", BuildAck(RET_OK)},
        {"15 bytes", Truncated(good, 15)},
        {"second item cut off", Truncated(good, 30)},
        {"second item cut off by nLength", WithLength(good, 30)},
        {"item data past the end", longItem},
        {"count past the items", WithCount(good, 12, 3)},
        {"huge count", WithCount(good, 12, 0xFFFFFFFF)},
    };
    for (const auto& c : cases) {
        std::vector<ReplyItem> read;
        EXPECT_FALSE(ParseQueryReply(c.m.data(), c.m.size(), nullptr, &read)) << c.name;
        EXPECT_TRUE(read.empty()) << c.name;
    }

    uint32_t result = 0;
    const Bytes ack = BuildAck(RET_NO_USER);
    EXPECT_TRUE(ReadResult(ack.data(), ack.size(), &result));
    EXPECT_EQ(result, RET_NO_USER);
    EXPECT_FALSE(ReadResult(ack.data(), 11, &result));
    EXPECT_FALSE(ReadResult(WithLength(ack, 8).data(), 12, &result));
    EXPECT_FALSE(ReadResult(nullptr, 12, &result));
}

} // namespace
