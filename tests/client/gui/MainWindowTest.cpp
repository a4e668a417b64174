// The main window against fake servers: display rules, the setting's checks
// and request, the worker and its timers, rights, keys, logout.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QComboBox>
#include <QAction>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>
#include <thread>
#include <unistd.h>

#include "GuiSupport.h"
#include "TestSupport.h"
#include "client/gui/ServerTarget.h"
#include "common/msg/Messages.h"
#include "platform/UserFolders.h"
#include "tests/support/QueryReplies.h"
#include "tests/support/ScopedEnv.h"

using namespace orv::client;
using clienttest::FakeServer;
using guitest::BoxRecorder;
using guitest::Button;
using guitest::Edit;
using guitest::LogIn;
using guitest::kNever;

namespace {

std::vector<uint8_t> QueryReply(const std::vector<orv::msg::ReplyItem>& items)
{
    return orvtest::WholeQueryReply(items);
}

// Each test gets its own temporary folder, which holds the configuration file that LogIn reads,
// and a recorder that collects the message boxes instead of letting them wait for a click.
class MainWindow : public ::testing::Test {
protected:
    // The override is process-wide state and some tests set it to 1. TearDown also runs after an
    // ASSERT has left the test early, so the short time-out does not leak into the next test.
    void TearDown() override { SetRequestTimeOutOverride(0); }
    orvtest::TempDir m_dir;
    BoxRecorder m_boxes;
};

TEST_F(MainWindow, ShowsTheReplyByTheDisplayRules)
{
    // Values chosen to hit the edges of the display. 0xF6 is -10 as a signed byte and item 8 adds
    // the .5000, which gives -10.5000; 0xFE is -2. The set-points 40 and 20 lie outside 10 ~ 30
    // and 30 ~ 75, and both show as 30, the nearest limit. The telephone is packed two digits to a
    // byte, and the F half-byte ends it.
    const std::vector<orv::msg::ReplyItem> items = {
        {4, {100}}, {7, {0xF6}}, {8, {8}}, {0, {55}}, {2, {0xFE}}, {14, {30}}, {15, {0x10}}, {16, {0x20}},
        {26, {0}},  {10, {3}},   {11, {0}}, {12, {40}}, {13, {20}}, {22, {0x13, 0x80, 0x01, 0x38, 0x00, 0x0F, 0x00}},
    };
    FakeServer server(FakeServer::Mode::Reply, QueryReply(items));
    guitest::WriteConfig(m_dir.Path(), guitest::ServerIni(server.Port()));
    // Both timers are out of the way with kNever, so the click below is the one source of a query
    // and LastRequest() is certain to be its request.
    auto dlg = LogIn(m_dir.Path(), {}, kNever, kNever);
    ASSERT_TRUE(dlg);
    Button(dlg.get(), 1000)->click();
    ASSERT_TRUE(guitest::WaitUntil([&] { return !dlg->WorkerRunning(); }));
    EXPECT_TRUE(m_boxes.calls.empty()) << m_boxes.Last().toStdString();

    guitest::ExpectFields(dlg.get(), {
        {1002, "未知"}, {1003, "-10.5000"}, {1005, "55"}, {1004, "-2"}, {1015, "30"}, {1017, "有电"},
        {1018, "开启"}, {1019, "关闭"}, {1011, "3"}, {1010, "0"}, {1008, "30"}, {1009, "30"}, {1012, "13800138000"},
    });
    // The time itself changes from run to run, so the label is matched by its form: a full date
    // and time and nothing after it.
    const QString last = dlg->findChild<QLabel*>(QStringLiteral("lastQuery"))->text();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^上次查询: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")).match(last).hasMatch())
        << last.toStdString();

    // Byte 7 is the request type, 0 for a query and 1 for a setting. Byte 12 is the number of the
    // user who logged in, 0 with the default login steps. The ASSERT on the size guards the
    // indexing.
    const std::vector<uint8_t> request = server.LastRequest();
    ASSERT_EQ(request.size(), 83u);
    EXPECT_EQ(request[7], 0);
    EXPECT_EQ(request[12], 0);
}

TEST_F(MainWindow, SettingChecksMakeNoConnection)
{
    FakeServer server(FakeServer::Mode::Reply, orv::msg::BuildAck(0));
    guitest::WriteConfig(m_dir.Path(), guitest::ServerIni(server.Port()));
    auto dlg = LogIn(m_dir.Path(), {}, kNever, kNever);
    ASSERT_TRUE(dlg);
    // The login makes a connection of its own, so the count is taken after it and compared at the
    // end.
    const int afterLogin = server.Connections();
    // Each row has one bad field and good values in the other two, so the text tells which check
    // spoke. 29 and 76 sit just outside the humidity range of 30 ~ 75, "2a" is not a number, and
    // "123" is one digit short of the minimum of 4. Empty fields have a text of their own, apart
    // from illegal ones.
    struct Case {
        const char* temperature;
        const char* humidity;
        const char* telephone;
        const char* text;
    } cases[] = {
        {"-5", "60", "13912345678", "输入的机房设定温度不合法!"},
        {"2a", "60", "13912345678", "输入的机房设定温度不合法!"},
        {"", "60", "13912345678", "输入的机房设定温度不能为空!"},
        {"25", "", "13912345678", "输入的机箱设定湿度不能为空!"},
        {"25", "29", "13912345678", "输入的机箱设定湿度不合法!"},
        {"25", "76", "13912345678", "输入的机箱设定湿度不合法!"},
        {"25", "60", "123", "输入的电话号码只能为4到13位,请重新输入!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The recorder adds up over the loop; without this the second row would also see the first
        // row's box.
        m_boxes.calls.clear();
        Edit(dlg.get(), 1008)->setText(QString::fromUtf8(c.temperature));
        Edit(dlg.get(), 1009)->setText(QString::fromUtf8(c.humidity));
        Edit(dlg.get(), 1012)->setText(QString::fromUtf8(c.telephone));
        Button(dlg.get(), 1001)->click();
        ASSERT_TRUE(guitest::WaitUntil([&] { return !dlg->WorkerRunning(); }));
        // Comparing the whole list demands exactly one box, so a second complaint or a success
        // message after the warning would fail too.
        EXPECT_EQ(m_boxes.Texts(), std::vector<QString> {QString::fromUtf8(c.text)});
        EXPECT_EQ(m_boxes.calls.at(0).kind, BoxKind::Warning);
    }
    EXPECT_EQ(server.Connections(), afterLogin);
}

TEST_F(MainWindow, SettingSendsFiftyBytesAndReportsSuccess)
{
    FakeServer server(FakeServer::Mode::Reply, orv::msg::BuildAck(0));
    guitest::WriteConfig(m_dir.Path(), guitest::ServerIni(server.Port()));
    // User 2 instead of the default 0, so that the user bytes checked below cannot pass as bytes
    // that were merely left at zero.
    auto dlg = LogIn(m_dir.Path(), {2, "123456", {}}, kNever, kNever);
    ASSERT_TRUE(dlg);
    Edit(dlg.get(), 1008)->setText(QStringLiteral("25"));
    Edit(dlg.get(), 1009)->setText(QStringLiteral("60"));
    Edit(dlg.get(), 1012)->setText(QStringLiteral("13912345678"));
    Button(dlg.get(), 1001)->click();
    ASSERT_TRUE(guitest::WaitUntil([&] { return !dlg->WorkerRunning(); }));
    EXPECT_EQ(m_boxes.Texts(), std::vector<QString> {QStringLiteral("参数设置成功!")});
    EXPECT_EQ(m_boxes.calls.at(0).kind, BoxKind::Information);

    const std::vector<uint8_t> r = server.LastRequest();
    // The length adds up as a 14-byte head, four items of 6 bytes (4 for the index, 1 for the
    // length, 1 for the value) and the telephone with 4 + 1 + 7: 14 + 24 + 12 = 50. The offsets
    // below follow from this; the value of the item at 14, for example, is at 14 + 5 = 19.
    ASSERT_EQ(r.size(), 50u);
    EXPECT_EQ(r[7], 1);
    EXPECT_EQ(r[11], 5);  // items
    EXPECT_EQ(r[12], 2);  // byUser
    EXPECT_EQ(r[13], 2);  // byOperator
    // Items 18, 19, 20, 21 with one byte each, then 24 with the telephone.
    const int indexAt[] = {14, 20, 26, 32, 38};
    const int indices[] = {18, 19, 20, 21, 24};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(orv::msg::GetBe32(r.data() + indexAt[i]), static_cast<uint32_t>(indices[i])) << i;
    // Both set-points go out twice, first as a plain binary number and then with one decimal digit
    // per half-byte: 25 is 0x19 and 0x25, 60 is 0x3C and 0x60.
    EXPECT_EQ(r[19], 0x19);
    EXPECT_EQ(r[25], 0x25);
    EXPECT_EQ(r[31], 0x3C);
    EXPECT_EQ(r[37], 0x60);
    EXPECT_EQ(r[42], 7);
    // Eleven digits fill five and a half bytes. F takes the free half of the sixth, as in 0x8F,
    // and the seventh stays 0. Seven bytes have room for the longest number allowed, 13 digits,
    // plus the F.
    const std::vector<uint8_t> tel(r.begin() + 43, r.end());
    EXPECT_EQ(tel, (std::vector<uint8_t> {0x13, 0x91, 0x23, 0x45, 0x67, 0x8F, 0x00}));
}

TEST_F(MainWindow, OneWorkerAtATimeTicksMeanwhileAreSkipped)
{
    FakeServer server(FakeServer::Mode::Reply, orv::msg::BuildAck(0));
    guitest::WriteConfig(m_dir.Path(), guitest::ServerIni(server.Port()));
    // Set before the window exists, so that the periodic queries run with the short time-out from
    // the first one on.
    SetRequestTimeOutOverride(1);
    // The login is answered; the queries after it never are, every 50 ms.
    auto dlg = LogIn(m_dir.Path(), {}, kNever, 50);
    ASSERT_TRUE(dlg);
    // Silent comes after LogIn has returned, because the login itself needs its answer.
    server.SwitchMode(FakeServer::Mode::Silent);
    const int afterLogin = server.Connections();

    ASSERT_TRUE(guitest::WaitUntil([&] { return dlg->WorkerRunning(); }, 5000));
    // While a worker runs, the buttons that could start other work are off. Of the six buttons,
    // 1014 alone stays usable.
    for (int id : {1000, 1001, 1006, 1007, 1013})
        EXPECT_FALSE(Button(dlg.get(), id)->isEnabled()) << id;
    EXPECT_TRUE(Button(dlg.get(), 1014)->isEnabled());
    // The condition is never true, so this just keeps the window's events and timers going for the
    // full 1500 ms.
    guitest::WaitUntil([] { return false; }, 1500);
    // Ticks during a worker are skipped: a round takes the 1 s time-out.
    EXPECT_GE(server.Connections() - afterLogin, 1);
    // Queries that each take 1 s can start at most twice in 1.5 s. If ticks were not skipped, 1500
    // / 50 would allow about 30 connections.
    EXPECT_LE(server.Connections() - afterLogin, 2);
    EXPECT_TRUE(m_boxes.calls.empty()) << m_boxes.Last().toStdString();

    // The timer is stopped first; otherwise a tick 50 ms later could start the next worker, and
    // the window would not stay idle after the wait.
    dlg->SetTimerIntervals(kNever, kNever);
    ASSERT_TRUE(guitest::WaitUntil([&] { return !dlg->WorkerRunning(); }, 5000));
    EXPECT_TRUE(m_boxes.calls.empty());
}

// Space on a button that the worker's run disables: the keyboard focus comes
// back to that button afterwards, unless the operator put it elsewhere.
TEST_F(MainWindow, TheKeyboardFocusComesBackToThePressedButton)
{
    // The silent server holds each request for the whole time-out, which leaves time to look at
    // the window while its buttons are disabled.
    FakeServer server(FakeServer::Mode::Reply, orv::msg::BuildAck(0));
    guitest::WriteConfig(m_dir.Path(), guitest::ServerIni(server.Port()));
    SetRequestTimeOutOverride(1);
    auto dlg = LogIn(m_dir.Path(), {}, kNever, kNever);
    ASSERT_TRUE(dlg);
    server.SwitchMode(FakeServer::Mode::Silent); // every query takes its second
    for (int id : {1000, 1001}) {
        SCOPED_TRACE(id);
        QPushButton* pressed = Button(dlg.get(), id);
        pressed->setFocus();
        // A widget has the focus only once its window is active, and the window system may
        // activate it some time later. Hence a wait instead of a plain check.
        ASSERT_TRUE(guitest::WaitUntil([&] { return pressed->hasFocus(); }, 2000));
        QTest::keyClick(pressed, Qt::Key_Space);
        ASSERT_TRUE(dlg->WorkerRunning());
        // Qt takes the focus from a widget when it is disabled, so the window has to remember the
        // pressed button and give the focus back itself.
        EXPECT_FALSE(pressed->hasFocus()) << "off while it is disabled";
        ASSERT_TRUE(guitest::WaitUntil([&] { return !dlg->WorkerRunning(); }, 5000));
        EXPECT_TRUE(pressed->hasFocus());
    }
    QPushButton* query = Button(dlg.get(), 1000);
    query->setFocus();
    QTest::keyClick(query, Qt::Key_Space);
    ASSERT_TRUE(dlg->WorkerRunning());
    // The input fields stay enabled during a query. Focus moved there must survive the worker's
    // end; restoring it to the button blindly would send the operator's next keys to the wrong
    // place.
    Edit(dlg.get(), 1012)->setFocus(); // the operator goes on typing meanwhile
    ASSERT_TRUE(guitest::WaitUntil([&] { return !dlg->WorkerRunning(); }, 5000));
    EXPECT_TRUE(Edit(dlg.get(), 1012)->hasFocus());
}

TEST_F(MainWindow, ManualQueryAfterTheServiceIsGoneTellsTheOperator)
{
    // Held by pointer so that the test can destroy the server, and with it the listening port,
    // while the window lives on.
    auto server = std::make_unique<FakeServer>(FakeServer::Mode::Reply, orv::msg::BuildAck(0));
    guitest::WriteConfig(m_dir.Path(), guitest::ServerIni(server->Port()));
    auto dlg = LogIn(m_dir.Path(), {}, kNever, 50);
    ASSERT_TRUE(dlg);
    server.reset(); // the service goes away after the login
    guitest::WaitUntil([] { return false; }, 300); // a few periodic rounds
    // A failed periodic query stays quiet, since nobody asked for it. The failed manual query
    // below must produce a box.
    EXPECT_TRUE(m_boxes.calls.empty()) << m_boxes.Last().toStdString();
    // The periodic query has to be stopped and its worker finished before the click: a running
    // worker disables the button, and click() on a disabled button does nothing.
    dlg->SetTimerIntervals(kNever, kNever);
    ASSERT_TRUE(guitest::WaitUntil([&] { return !dlg->WorkerRunning(); }, 5000));
    Button(dlg.get(), 1000)->click();
    // Waits for the box and for the worker's end together, so the test does not depend on which of
    // them comes first.
    ASSERT_TRUE(guitest::WaitUntil([&] { return !m_boxes.calls.empty() && !dlg->WorkerRunning(); }, 5000));
    EXPECT_EQ(m_boxes.Texts(), std::vector<QString> {QStringLiteral("与服务器连接失败!")});
}

// An operator whose settings cannot be saved anywhere: the window still
// works as the user who logged in, against the server the login went to.
TEST_F(MainWindow, TakesUserAndServerFromTheLoginNotFromTheFile)
{
    // The file names the first server, and the login window is switched to the second. Only the
    // second answers a query with 55, so that value in the window shows where the query went.
    FakeServer before(FakeServer::Mode::Reply, orv::msg::BuildAck(0));
    FakeServer after(FakeServer::Mode::Reply, orv::msg::BuildAck(0));
    after.ReplyTo(orv::msg::REQ_QUERY_PARAM, QueryReply({{0, {55}}}));
    guitest::WriteConfig(m_dir.Path(), guitest::ServerIni(before.Port(), 0));
    const std::string shared = orvtest::ReadAll(m_dir.Path() + "/conf/config.ini");
    // conf/ is another user's and the operator's config folder cannot be made.
    platform::SetRunningUserForTests(::geteuid() + 4242);
    // A plain file stands where the config folder should be. No folder can be created below a
    // file, whatever rights the tests run with.
    const std::string blocked = m_dir.Path() + "/blocked";
    ASSERT_TRUE(orvtest::WriteAll(blocked, "x"));
    orvtest::ScopedEnv config("XDG_CONFIG_HOME", blocked);

    guitest::LoginSteps steps;
    steps.user = 3;
    // Runs while the login window is open, before the login is sent.
    steps.beforeLogin = [&] {
        QWidget* login = QApplication::activeModalWidget();
        // The handler is set up before the click on 1007, because that click does not return until
        // the modal settings window has been closed, which the handler does with button 1.
        guitest::WhenModal(QStringLiteral("服务端参数设置"), [&](QWidget* w) {
            Edit(w, 1004)->setText(QString::number(after.Port()));
            Button(w, 1)->click();
        });
        Button(login, 1007)->click();
        EXPECT_EQ(login->focusWidget(), Edit(login, 1006)) << "back to the password";
        guitest::Find<QComboBox>(login, 1005)->setCurrentIndex(3);
        Edit(login, 1006)->setText(QStringLiteral("123456"));
    };
    auto dlg = LogIn(m_dir.Path(), steps, kNever, kNever);
    // Put back before the next ASSERT, so that a failed login does not leave the false user number
    // to the tests that follow.
    platform::SetRunningUserForTests(static_cast<uid_t>(-1));
    ASSERT_TRUE(dlg);
    const QString notSaved = QStringLiteral("设置保存失败: ") + QString::fromStdString(blocked) +
                             QStringLiteral("/orvelle/client.ini");
    // Two saves fail on the way through the login and each is reported with the path it tried. The
    // login succeeds all the same.
    EXPECT_EQ(m_boxes.Texts(), (std::vector<QString> {notSaved, notSaved}));
    EXPECT_EQ(orvtest::ReadAll(m_dir.Path() + "/conf/config.ini"), shared);

    EXPECT_EQ(dlg->UserNumber(), 3);
    EXPECT_EQ(dlg->findChild<QLabel*>(QStringLiteral("user"))->text(), QStringLiteral("用户 3"));
    EXPECT_FALSE(Button(dlg.get(), 1007)->isVisible()) << "user 3 gets no user management";
    // Drops the two save messages, so that the check after the query sees that query's boxes
    // alone.
    m_boxes.calls.clear();
    Button(dlg.get(), 1000)->click();
    ASSERT_TRUE(guitest::WaitUntil([&] { return !dlg->WorkerRunning(); }));
    EXPECT_TRUE(m_boxes.calls.empty()) << m_boxes.Last().toStdString();
    EXPECT_EQ(Edit(dlg.get(), 1005)->text(), QStringLiteral("55"));
    const std::vector<uint8_t> query = after.LastRequest();
    ASSERT_GT(query.size(), 12u);
    EXPECT_EQ(query[7], orv::msg::REQ_QUERY_PARAM);
    EXPECT_EQ(query[12], 3) << "the query goes out as the user who logged in";
    // Not even the login may reach the old server, so this is an absolute count and not a
    // difference.
    EXPECT_EQ(before.Connections(), 0) << "nothing goes to the server the file still names";
}

TEST_F(MainWindow, RightsLabelsTooltipsAndTabOrder)
{
    FakeServer server(FakeServer::Mode::Reply, orv::msg::BuildAck(0));
    guitest::WriteConfig(m_dir.Path(), guitest::ServerIni(server.Port()));
    {
        // The inner block destroys the first window before the second user logs in, so the two
        // windows do not compete for the focus.
        auto admin = LogIn(m_dir.Path(), {0, "123456", {}}, kNever, kNever);
        ASSERT_TRUE(admin);
        EXPECT_EQ(admin->windowTitle(), QStringLiteral("Orvelle客户端 V1.3.0"));
        EXPECT_TRUE(Button(admin.get(), 1007)->isVisible());
        EXPECT_EQ(Edit(admin.get(), 1008)->toolTip(), QStringLiteral("请输入10 ~ 30之间的数字!"));
        EXPECT_EQ(Edit(admin.get(), 1009)->toolTip(), QStringLiteral("请输入30 ~ 75之间的数字!"));
        struct Named {
            int id;
            const char* label;
        } named[] = {{1002, "冷媒温度传感器："}, {1003, "辅温度传感器："}, {1019, "风门状态："},
                     {1008, "机房设定温度："},   {1009, "机房限定湿度："}, {1012, "电话号码："}};
        for (const Named& n : named) {
            // The accessible name is what a screen reader announces for the field. It must match
            // the visible label, colon included.
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(Edit(admin.get(), n.id));
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(a->text(QAccessible::Name), QString::fromUtf8(n.label)) << n.id;
        }
        EXPECT_TRUE(Edit(admin.get(), 1002)->isReadOnly());
        EXPECT_FALSE(Edit(admin.get(), 1008)->isReadOnly());
        // Tab walks the set-points, then the buttons; the readings are skipped.
        Edit(admin.get(), 1008)->setFocus();
        const int order[] = {1009, 1012, 1000, 1001, 1006, 1007, 1013, 1014};
        for (int id : order) {
            // The key goes to whichever widget has the focus now, so every step continues from the
            // last one, and one field too many in the chain shifts all later checks.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            EXPECT_EQ(QApplication::focusWidget()->objectName(), QString::number(id));
        }
    }
    auto user4 = LogIn(m_dir.Path(), {4, "123456", {}}, kNever, kNever);
    ASSERT_TRUE(user4);
    EXPECT_EQ(user4->UserNumber(), 4);
    EXPECT_FALSE(Button(user4.get(), 1007)->isVisible());
    // Stays false if the window never opens, so the check at the end covers that case as well.
    bool fixed = false;
    guitest::WhenModal(QStringLiteral("用户密码修改"), [&](QWidget* w) {
        auto* list = w->findChild<QComboBox*>(QStringLiteral("1011"));
        // An ordinary user may change no password but their own: the list is fixed on number 4 and
        // disabled. The test for null comes first because && stops there.
        fixed = list && !list->isEnabled() && list->currentText() == QStringLiteral("4");
        // Without closing it the click below would not return.
        w->close();
    });
    Button(user4.get(), 1006)->click();
    EXPECT_TRUE(fixed);
}

TEST_F(MainWindow, HelpMenuOpensTheAboutBoxAndEveryWindowHasTheIcon)
{
    FakeServer server(FakeServer::Mode::Reply, orv::msg::BuildAck(0));
    guitest::WriteConfig(m_dir.Path(), guitest::ServerIni(server.Port()));
    auto dlg = LogIn(m_dir.Path(), {}, kNever, kNever);
    ASSERT_TRUE(dlg);
    EXPECT_FALSE(dlg->windowIcon().isNull());
    // An icon can be non-null and still draw nothing when the plugin for its format is absent, so
    // a pixmap is actually rendered.
    EXPECT_FALSE(dlg->windowIcon().pixmap(32, 32).isNull()) << "the SVG icon engine draws the icon";
    QAction* about = nullptr;
    // The menu entry is found by its text, (&A) included, through a search of the window's whole
    // object tree.
    for (QAction* a : dlg->findChildren<QAction*>())
        if (a->text() == QStringLiteral("关于Orvelle客户端(&A)..."))
            about = a;
    ASSERT_NE(about, nullptr);
    QString text;
    guitest::WhenModal(QStringLiteral("关于 Orvelle客户端"), [&](QWidget* w) {
        EXPECT_FALSE(w->windowIcon().isNull());
        // The texts of all labels are joined, so the comparison below also fails if the box gains
        // another label with text.
        for (QLabel* label : w->findChildren<QLabel*>())
            text += label->text();
        guitest::Screenshot(w, QStringLiteral("about"));
        Button(w, 1)->click();
    });
    about->trigger();
    // This version text is separate from the V1.3.0 in the main window's title; a change to one
    // does not carry over to the other.
    EXPECT_EQ(text, QStringLiteral("Orvelle客户端 V1.0"));
}

TEST_F(MainWindow, ReturnKeepsTheWindowEscEndsIt)
{
    FakeServer server(FakeServer::Mode::Reply, orv::msg::BuildAck(0));
    guitest::WriteConfig(m_dir.Path(), guitest::ServerIni(server.Port()));
    auto dlg = LogIn(m_dir.Path(), {}, kNever, kNever);
    ASSERT_TRUE(dlg);
    Edit(dlg.get(), 1008)->setFocus();
    QTest::keyClicks(Edit(dlg.get(), 1008), QStringLiteral("28"));
    // In a QDialog, Return clicks the default button if there is one. Here it must neither close
    // the window nor set off a button while a value is being typed.
    QTest::keyClick(Edit(dlg.get(), 1008), Qt::Key_Return);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_TRUE(m_boxes.calls.empty());
    // Esc goes through QDialog's reject(), which hides the window and leaves Rejected as the
    // result.
    QTest::keyClick(Edit(dlg.get(), 1008), Qt::Key_Escape);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
}

TEST_F(MainWindow, ClosingDuringAQueryEndsWithoutABox)
{
    FakeServer server(FakeServer::Mode::Reply, orv::msg::BuildAck(0));
    guitest::WriteConfig(m_dir.Path(), guitest::ServerIni(server.Port()));
    SetRequestTimeOutOverride(1);
    auto dlg = LogIn(m_dir.Path(), {}, kNever, kNever);
    ASSERT_TRUE(dlg);
    server.SwitchMode(FakeServer::Mode::Silent);
    Button(dlg.get(), 1000)->click();
    // Makes sure the close really falls into a running request; with the worker already done the
    // test would prove nothing.
    ASSERT_TRUE(dlg->WorkerRunning());
    dlg->reject(); // the close box: the window goes, the request ends within its time-out
    EXPECT_FALSE(dlg->isVisible());
    guitest::WaitUntil([] { return false; }, 300); // the worker's end arrives
    // A failed manual query normally ends in a box. Once the window is closed the failure has to
    // be dropped, and the result stays Rejected.
    EXPECT_TRUE(m_boxes.calls.empty()) << m_boxes.Last().toStdString();
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
}

TEST_F(MainWindow, LogoutAnsweredNoChangesNothing)
{
    FakeServer server(FakeServer::Mode::Reply, QueryReply({{0, {55}}, {12, {25}}}));
    guitest::WriteConfig(m_dir.Path(), guitest::ServerIni(server.Port()));
    // A first interval of 0 queries straight after the login, and kNever for the second prevents
    // further rounds.
    auto dlg = LogIn(m_dir.Path(), {}, 0, kNever);
    ASSERT_TRUE(dlg);
    ASSERT_TRUE(guitest::WaitUntil([&] { return Edit(dlg.get(), 1005)->text() == QStringLiteral("55"); }));
    // The text can appear before the worker is finished. Waiting for its end keeps the connection
    // count below steady.
    ASSERT_TRUE(guitest::WaitUntil([&] { return !dlg->WorkerRunning(); }));
    const int connections = server.Connections();

    // The later recorder takes over from the fixture's and answers No, so the question is found in
    // its list and not in m_boxes.
    BoxRecorder no(QMessageBox::No);
    bool loginShown = false;
    // The login window must not open here, hence MayOpen. If it does open, the handler notes it
    // and closes it, so the test fails instead of hanging.
    guitest::WhenModal(
        QStringLiteral("管理员登录"), [&](QWidget* w) { loginShown = true; w->close(); }, 500, guitest::Expect::MayOpen);
    Button(dlg.get(), 1013)->click();
    // Longer than the 500 ms given to the handler above, so a login window that opens late is
    // still noticed.
    guitest::WaitUntil([] { return false; }, 600);
    ASSERT_EQ(no.calls.size(), 1u);
    EXPECT_EQ(no.calls[0].text, QStringLiteral("是否注销？"));
    EXPECT_EQ(no.calls[0].kind, BoxKind::Question);
    EXPECT_FALSE(loginShown);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(Edit(dlg.get(), 1005)->text(), QStringLiteral("55"));
    EXPECT_EQ(Edit(dlg.get(), 1008)->text(), QStringLiteral("25"));
    EXPECT_EQ(server.Connections(), connections);
}

} // namespace
