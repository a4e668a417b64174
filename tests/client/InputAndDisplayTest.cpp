// Input checks of the main window and the dialogs, and the display rules of
// the query reply.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "client/core/OperatorClient.h"
#include "client/core/ReadingTable.h"
#include "client/core/Readings.h"
#include "common/msg/Messages.h"

using namespace orv::client;
using clienttest::FakeServer;

namespace {

struct CheckCase {
    const char* name;
    std::function<RequestResult(COperatorClient&)> run;
    const char* text; // nullptr: accepted (the request goes out)
};

const std::string kTel11 = "13912345678";

const CheckCase kCheckCases[] = {
    // Main window setting: temperature, humidity, telephone, in that order.
    {"temp empty", [](COperatorClient& c) { return c.UpdateParam(0, "", "", ""); }, "输入的机房设定温度不能为空!"},
    {"temp 2a", [](COperatorClient& c) { return c.UpdateParam(0, "2a", "60", kTel11); }, "输入的机房设定温度不合法!"},
    {"temp -5", [](COperatorClient& c) { return c.UpdateParam(0, "-5", "60", kTel11); }, "输入的机房设定温度不合法!"},
    {"temp 2-", [](COperatorClient& c) { return c.UpdateParam(0, "2-", "60", kTel11); }, "输入的机房设定温度不合法!"},
    {"temp 9", [](COperatorClient& c) { return c.UpdateParam(0, "9", "60", kTel11); }, "输入的机房设定温度不合法!"},
    {"temp 31", [](COperatorClient& c) { return c.UpdateParam(0, "31", "60", kTel11); }, "输入的机房设定温度不合法!"},
    {"temp 0025", [](COperatorClient& c) { return c.UpdateParam(0, "0025", "60", kTel11); }, "输入的机房设定温度不合法!"},
    {"humidity empty", [](COperatorClient& c) { return c.UpdateParam(0, "25", "", ""); }, "输入的机箱设定湿度不能为空!"},
    {"humidity 29", [](COperatorClient& c) { return c.UpdateParam(0, "25", "29", kTel11); }, "输入的机箱设定湿度不合法!"},
    {"humidity 76", [](COperatorClient& c) { return c.UpdateParam(0, "25", "76", kTel11); }, "输入的机箱设定湿度不合法!"},
    {"humidity 6a", [](COperatorClient& c) { return c.UpdateParam(0, "25", "6a", kTel11); }, "输入的机箱设定湿度不合法!"},
    {"tel 123", [](COperatorClient& c) { return c.UpdateParam(0, "25", "60", "123"); }, "输入的电话号码只能为4到13位,请重新输入!"},
    {"tel 14 digits", [](COperatorClient& c) { return c.UpdateParam(0, "25", "60", "12345678901234"); },
     "输入的电话号码只能为4到13位,请重新输入!"},
    {"tel 12a4", [](COperatorClient& c) { return c.UpdateParam(0, "25", "60", "12a4"); }, "输入的电话号码只能为4到13位,请重新输入!"},
    {"setting low edges", [](COperatorClient& c) { return c.UpdateParam(0, "10", "30", "1234"); }, nullptr},
    {"setting high edges", [](COperatorClient& c) { return c.UpdateParam(0, "30", "75", "1234567890123"); }, nullptr},
    // Login.
    {"login 5 digits", [](COperatorClient& c) { return c.Login(0, "12345"); }, "输入的密码不合法,请重新输入6位长度合法密码!"},
    {"login 7 digits", [](COperatorClient& c) { return c.Login(0, "1234567"); }, "输入的密码不合法,请重新输入6位长度合法密码!"},
    {"login letter", [](COperatorClient& c) { return c.Login(0, "12345a"); }, "输入的密码不合法,请重新输入6位长度合法密码!"},
    // Add user, checks in the dialog's order.
    {"add all empty", [](COperatorClient& c) { return c.AddUser(1, "", "", ""); }, "输入的新密码不能为空,请重新输入!"},
    {"add confirm empty", [](COperatorClient& c) { return c.AddUser(1, "123456", "", ""); }, "输入的确认密码不能为空,请重新输入!"},
    {"add differ", [](COperatorClient& c) { return c.AddUser(1, "123456", "654321", ""); }, "两次输入的新密码不一致,请重新输入!"},
    {"add short", [](COperatorClient& c) { return c.AddUser(1, "12345", "12345", kTel11); }, "输入的密码不合法,请重新输入6位长度合法密码!"},
    {"add tel 10", [](COperatorClient& c) { return c.AddUser(1, "123456", "123456", "1391234567"); },
     "输入的电话号码只能为11位,请重新输入!"},
    {"add user 0", [](COperatorClient& c) { return c.AddUser(0, "123456", "123456", kTel11); }, "用户号不合法!"},
    {"add valid", [](COperatorClient& c) { return c.AddUser(9, "123456", "123456", kTel11); }, nullptr},
    // Password change.
    {"pass empty", [](COperatorClient& c) { return c.UpdatePassword(0, 1, "", ""); }, "新密码不能为空!"},
    {"pass confirm empty", [](COperatorClient& c) { return c.UpdatePassword(0, 1, "123456", ""); }, "确认密码不能为空!"},
    {"pass differ", [](COperatorClient& c) { return c.UpdatePassword(0, 1, "123456", "123457"); },
     "两次输入的新密码不一致,密码修改失败!"},
    {"pass short", [](COperatorClient& c) { return c.UpdatePassword(0, 1, "1234", "1234"); },
     "输入的密码不合法,请重新输入6位长度合法密码!"},
    // Telephone change and delete.
    {"settel 10", [](COperatorClient& c) { return c.ModifyUserTel(0, "1391234567"); }, "输入的电话号码只能为11位,请重新输入!"},
    {"settel 12", [](COperatorClient& c) { return c.ModifyUserTel(0, "139123456789"); }, "输入的电话号码只能为11位,请重新输入!"},
    {"settel user 10", [](COperatorClient& c) { return c.ModifyUserTel(10, kTel11); }, "用户号不合法!"},
    {"delete user 0", [](COperatorClient& c) { return c.DelUser(0); }, "用户号不合法!"},
    {"delete user 9", [](COperatorClient& c) { return c.DelUser(9); }, nullptr},
};

TEST(InputChecks, RefusedInputMakesNoConnection)
{
    for (const CheckCase& c : kCheckCases) {
        SCOPED_TRACE(c.name);
        FakeServer server(FakeServer::Mode::Reply, orv::msg::BuildAck(0));
        COperatorClient client("127.0.0.1", server.Port());
        RequestResult r = c.run(client);
        if (c.text) {
            EXPECT_FALSE(r.bOk);
            EXPECT_EQ(r.eStep, RequestStep::Validation);
            EXPECT_EQ(r.TextUtf8(), c.text);
            EXPECT_EQ(server.Connections(), 0);
        } else {
            EXPECT_TRUE(r.bOk) << r.TextUtf8();
            EXPECT_EQ(server.Connections(), 1);
        }
    }
}

TEST(InputChecks, SettingCarriesPlainAndBcdValues)
{
    FakeServer server(FakeServer::Mode::Reply, orv::msg::BuildAck(0));
    COperatorClient client("127.0.0.1", server.Port());
    ASSERT_TRUE(client.UpdateParam(5, "25", "60", kTel11).bOk);
    std::vector<uint8_t> sent = server.LastRequest();
    ASSERT_EQ(sent.size(), 50u);
    EXPECT_EQ(sent[12], 5); // target
    EXPECT_EQ(sent[13], 5); // operator
    // Items 18..21 of one byte each, from offset 14.
    const uint8_t values[] = {0x19, 0x25, 0x3C, 0x60};
    for (int i = 0; i < 4; ++i) {
        const size_t p = 14 + 6 * static_cast<size_t>(i);
        EXPECT_EQ(orv::msg::GetBe32(sent.data() + p), 18u + static_cast<uint32_t>(i));
        EXPECT_EQ(sent[p + 4], 1);
        EXPECT_EQ(sent[p + 5], values[i]);
    }
}

// ---- display rules ----

struct DisplayCase {
    const char* name;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> items;
    int control;
    const char* text;     // nullptr: the field stays unset
    bool numeric;
};

const DisplayCase kDisplayCases[] = {
    {"humidity unsigned", {{0, {200}}}, 1005, "200", true},
    {"main temp signed", {{2, {0xFE}}}, 1004, "-2", true},
    {"refrigerant", {{4, {18}}}, 1002, "18", true},
    {"refrigerant negative", {{4, {0xF6}}}, 1002, "-10", true},
    {"refrigerant 99", {{4, {99}}}, 1002, "99", true},
    {"refrigerant 100 unknown", {{4, {100}}}, 1002, "未知", false},
    {"refrigerant sixteenths", {{4, {18}}, {5, {4}}}, 1002, "18.2500", true},
    {"refrigerant unknown keeps its text", {{4, {100}}, {5, {4}}}, 1002, "未知", false},
    {"aux whole", {{7, {22}}}, 1003, "22.0000", true},
    {"aux F6 then 08", {{7, {0xF6}}, {8, {8}}}, 1003, "-10.5000", true},
    {"aux 0 then 08", {{7, {0}}, {8, {8}}}, 1003, "0.5000", true},
    {"aux sixteenths alone", {{8, {8}}}, 1003, nullptr, false},
    {"watchdog", {{10, {250}}}, 1011, "250", true},
    {"call status", {{11, {2}}}, 1010, "2", true},
    {"set temp 40 -> 30", {{12, {40}}}, 1008, "30", true},
    {"set temp 5 -> 10", {{12, {5}}}, 1008, "10", true},
    {"set temp negative -> 10", {{12, {0xF6}}}, 1008, "10", true},
    {"set temp 25", {{12, {25}}}, 1008, "25", true},
    {"humidity limit 20 -> 30", {{13, {20}}}, 1009, "30", true},
    {"humidity limit 80 -> 75", {{13, {80}}}, 1009, "75", true},
    {"humidity limit 200 unsigned -> 75", {{13, {200}}}, 1009, "75", true},
    {"outdoor 99", {{14, {99}}}, 1015, "99", true},
    {"outdoor 100 unknown", {{14, {100}}}, 1015, "未知", false},
    {"outdoor 200 unsigned unknown", {{14, {200}}}, 1015, "未知", false},
    {"mains bit set", {{15, {0x10}}}, 1017, "有电", false},
    {"mains bit clear", {{15, {0xEF}}}, 1017, "停电", false},
    {"door bit set", {{16, {0x20}}}, 1018, "开启", false},
    {"door bit clear", {{16, {0xDF}}}, 1018, "关闭", false},
    {"damper bit set", {{26, {0x40}}}, 1019, "开启", false},
    {"damper bit clear", {{26, {0xBF}}}, 1019, "关闭", false},
    {"tel odd digits", {{22, {0x13, 0x80, 0x01, 0x38, 0x00, 0x0F, 0x00}}}, 1012, "13800138000", false},
    {"tel even digits", {{22, {0x12, 0x34, 0xFF, 0, 0, 0, 0}}}, 1012, "1234", false},
    {"tel no user", {{22, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}}, 1012, "", false},
    {"tel full field", {{22, {0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34}}}, 1012, "12345678901234", false},
    {"tel digit above 9", {{22, {0x1A, 0xFF}}}, 1012, "110", false},
    {"empty item ignored", {{0, {}}}, 1005, nullptr, false},
    {"later item wins", {{0, {10}}, {0, {11}}}, 1005, "11", true},
};

TEST(DisplayRules, ReplyItemsGiveTheWindowsTexts)
{
    for (const DisplayCase& c : kDisplayCases) {
        SCOPED_TRACE(c.name);
        CReadingBoard board;
        for (const auto& item : c.items)
            board.Apply(item.first, item.second);
        const Reading* field = board.Field(c.control);
        ASSERT_NE(field, nullptr);
        if (!c.text) {
            EXPECT_FALSE(field->bSet);
            continue;
        }
        EXPECT_TRUE(field->bSet);
        EXPECT_EQ(field->strValue, c.text);
        EXPECT_EQ(field->bNumeric, c.numeric);
    }
}

TEST(DisplayRules, LabelsUnitsAndIgnoredIndices)
{
    CReadingBoard board;
    EXPECT_FALSE(board.Apply(17, {5}));   // the alarm code is not shown
    EXPECT_FALSE(board.Apply(99, {5}));
    EXPECT_TRUE(board.Readings().empty());

    board.Apply(4, {18});
    board.Apply(0, {55});
    board.Apply(10, {3});
    std::vector<Reading> readings = board.Readings();
    ASSERT_EQ(readings.size(), 3u);
    // In the window's order, not the reply's.
    EXPECT_STREQ(readings[0].szLabel, "冷媒温度传感器：");
    EXPECT_STREQ(readings[0].szUnit, "℃");
    EXPECT_STREQ(readings[1].szLabel, "机箱湿度：");
    EXPECT_STREQ(readings[1].szUnit, "%");
    EXPECT_STREQ(readings[2].szLabel, "看门狗计数：");
    EXPECT_STREQ(readings[2].szUnit, "次");

    board.Clear();
    EXPECT_TRUE(board.Readings().empty());
}

TEST(DisplayRules, EveryReadingOnceAndTheFullQueryFillsEachWholeBeforeItsSixteenths)
{
    std::set<int> controls;
    std::set<std::string> keys;
    for (const ReadingDef& def : kReadingTable) {
        EXPECT_TRUE(controls.insert(def.control).second) << def.control;
        EXPECT_TRUE(keys.insert(def.key).second) << def.key;
    }
    // Sixteenths build on the field's whole degrees: asked before those, they would be lost.
    std::set<int> filled;
    for (const orv::msg::QueryItem& item : orv::msg::FullQueryItems()) {
        SCOPED_TRACE(item.nIndex);
        DecodeFn decode = nullptr;
        const ReadingDef* def = ReadingOfItem(item.nIndex, &decode);
        ASSERT_NE(def, nullptr);
        if (def->refine.decode != nullptr && item.nIndex == def->refine.index) {
            EXPECT_EQ(filled.count(def->control), 1u);
        }
        filled.insert(def->control);
    }
    EXPECT_EQ(filled.size(), std::size(kReadingTable));
}

TEST(DisplayRules, LogoutEmptiesTheValuesButKeepsTheStatusFields)
{
    CReadingBoard board;
    // One full reply fills every field of the window.
    const std::pair<uint32_t, std::vector<uint8_t>> items[] = {
        {0, {55}}, {2, {24}}, {4, {18}}, {7, {22}}, {10, {3}}, {11, {1}}, {14, {30}},
        {15, {0x10}}, {16, {0x20}}, {26, {0x40}}, {12, {25}}, {13, {60}}, {22, {0x12, 0x34, 0xFF}},
    };
    for (const auto& item : items)
        board.Apply(item.first, item.second);
    ASSERT_EQ(board.Readings().size(), std::size(items));

    board.Clear();
    const struct {
        int control;
        const char* kept; // nullptr: emptied
    } expected[] = {
        {1002, nullptr}, {1003, nullptr}, {1004, nullptr}, {1005, nullptr}, {1011, nullptr},
        {1010, nullptr}, {1008, nullptr}, {1009, nullptr}, {1012, nullptr},
        {1015, "30"}, {1017, "有电"}, {1018, "开启"}, {1019, "开启"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.control);
        const Reading* field = board.Field(e.control);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->bSet, e.kept != nullptr);
        EXPECT_EQ(field->strValue, e.kept ? e.kept : "");
    }
}

TEST(DisplayRules, FreshMarksJustTheFieldsOfTheLastReply)
{
    // A periodic reply must not put back set-points the operator is editing.
    CReadingBoard board;
    board.ApplyAll({{0, {55}}, {12, {25}}, {22, {0x12, 0x34, 0xFF}}});
    EXPECT_TRUE(board.Field(1008)->bFresh);
    board.ApplyAll({{0, {56}}, {10, {4}}});
    for (const auto& [control, fresh] : {std::pair {1005, true}, {1011, true}, {1008, false}, {1012, false}}) {
        EXPECT_EQ(board.Field(control)->bFresh, fresh) << control;
    }
    EXPECT_EQ(board.Field(1008)->strValue, "25");
}

} // namespace
