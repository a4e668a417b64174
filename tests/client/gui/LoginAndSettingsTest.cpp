// The login dialog and the server settings dialog against a fake server:
// what opens where, the checks before any connection, the failure texts,
// what is written to conf/config.ini, the connection test.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include "GuiSupport.h"
#include "TestSupport.h"
#include "client/core/ClientConfig.h"
#include "client/gui/DlgServerInfoSet.h"
#include "client/gui/DlgUserLogin.h"
#include "client/gui/ServerTarget.h"
#include "common/msg/Messages.h"
#include "platform/Ini.h"

using namespace orv::client;
using clienttest::FakeServer;
using guitest::BoxRecorder;
using guitest::Button;
using guitest::Edit;

namespace {

// Empty when the widget has no accessible interface, so a comparison fails and nothing is
// dereferenced.
QString AccessibleName(QWidget* w)
{
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return a ? a->text(QAccessible::Name) : QString();
}

// The text of the label a control is labelled by. Qt names a combo box by
// its current entry on Linux and gives its label through this relation.
QString LabelledBy(QWidget* w)
{
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    if (!a)
        return QString();
    // The first label found is taken; further relations are not looked at.
    for (const auto& relation : a->relations(QAccessible::Label))
        return relation.first->text(QAccessible::Name);
    return QString();
}

using guitest::ServerIni;

void ShowActive(QWidget* w)
{
    w->show();
    QApplication::setActiveWindow(w);
    // Focus checks depend on this: QApplication::focusWidget() is null while no window of the
    // program is active.
    ASSERT_TRUE(guitest::WaitUntil([&] { return w->isActiveWindow(); }, 5000));
}

// A new temporary folder for each test, so there is no conf/config.ini until the test writes one.
class LoginDialog : public ::testing::Test {
protected:
    orvtest::TempDir m_dir;
};

TEST_F(LoginDialog, OpensOnThePasswordAndReturnLogsInTheChosenUser)
{
    FakeServer server(FakeServer::Mode::Reply, orv::msg::BuildAck(0));
    // 12 lies outside the ten users 0 to 9, so the dialog has to fall back to user 0.
    guitest::WriteConfig(m_dir.Path(), ServerIni(server.Port(), 12));
    CDlgUserLogin dlg(m_dir.Path());
    ShowActive(&dlg);

    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("管理员登录"));
    auto* users = guitest::Find<QComboBox>(&dlg, 1005);
    ASSERT_NE(users, nullptr);
    EXPECT_EQ(users->count(), 10);
    EXPECT_EQ(users->currentText(), QStringLiteral("0")) << "usernumber 12 counts as 0";
    EXPECT_EQ(QApplication::focusWidget(), Edit(&dlg, 1006));
    EXPECT_EQ(LabelledBy(users), QStringLiteral("用户号:"));
    EXPECT_EQ(LabelledBy(Edit(&dlg, 1006)), QStringLiteral("密码:"));
    EXPECT_EQ(dlg.findChild<QLabel*>(QStringLiteral("server"))->text(),
              QStringLiteral("服务器: 127.0.0.1:%1").arg(server.Port()));
    EXPECT_EQ(AccessibleName(Edit(&dlg, 1006)), QStringLiteral("密码:"));
    EXPECT_EQ(AccessibleName(Button(&dlg, 1)), QStringLiteral("登录"));
    EXPECT_EQ(Edit(&dlg, 1006)->echoMode(), QLineEdit::Password);

    users->setCurrentIndex(3);
    Edit(&dlg, 1006)->setFocus();
    // Seven keys are typed and six digits arrive; the validator drops the letter without ending
    // the input.
    QTest::keyClicks(Edit(&dlg, 1006), QStringLiteral("65a4321")); // the letter is refused as typed
    EXPECT_EQ(Edit(&dlg, 1006)->text(), QStringLiteral("654321"));
    guitest::Screenshot(&dlg, QStringLiteral("login"));

    BoxRecorder boxes;
    // The whole request runs inside this key click, so the result and the server's record can be
    // checked right after it.
    QTest::keyClick(Edit(&dlg, 1006), Qt::Key_Return);
    EXPECT_TRUE(boxes.calls.empty()) << boxes.Last().toStdString();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    const std::vector<uint8_t> request = server.LastRequest();
    // 8 bytes of head and 5 of body. Byte 7 is the low byte of the big-endian type, and byte 9
    // lies in the body.
    ASSERT_EQ(request.size(), 13u);
    EXPECT_EQ(request[7], 3); // login
    EXPECT_EQ(request[9], 3); // the user
    EXPECT_EQ(LoadClientConfig(m_dir.Path()).nUserNumber, 3);

    // The next start preselects that user.
    CDlgUserLogin again(m_dir.Path());
    EXPECT_EQ(guitest::Find<QComboBox>(&again, 1005)->currentText(), QStringLiteral("3"));
}

// Five digits are one short of the required six. The connection count proves that the check comes
// before any network traffic.
TEST_F(LoginDialog, RefusesAShortPasswordWithoutConnecting)
{
    FakeServer server(FakeServer::Mode::Reply, orv::msg::BuildAck(0));
    guitest::WriteConfig(m_dir.Path(), ServerIni(server.Port()));
    CDlgUserLogin dlg(m_dir.Path());
    dlg.show();
    Edit(&dlg, 1006)->setText(QStringLiteral("12345"));
    BoxRecorder boxes;
    Button(&dlg, 1)->click();
    EXPECT_EQ(boxes.Texts(), std::vector<QString> {QStringLiteral("输入的密码不合法,请重新输入6位长度合法密码!")});
    EXPECT_EQ(server.Connections(), 0);
    EXPECT_TRUE(dlg.isVisible());
}

TEST_F(LoginDialog, ShowsEachFailureAndStaysOpen)
{
    struct Case {
        const char* name;
        int result; // -1: nothing listens
        const char* text;
    } cases[] = {
        {"wrong password", orv::msg::RET_WRONG_PASSWORD, "密码错误,登录失败!"},
        {"no user", orv::msg::RET_NO_USER, "用户不存在,登录失败!"},
        {"no controller", orv::msg::RET_NO_CONTROLLER, "与控制器连接失败"},
        {"login failed", orv::msg::RET_LOGIN_FAILED, "登录失败!"},
        {"nothing listens", -1, "与服务端连接失败!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // For -1 this server still runs but is not used: the config then names a free port where
        // nobody listens.
        FakeServer server(FakeServer::Mode::Reply, orv::msg::BuildAck(c.result < 0 ? 0 : c.result));
        guitest::WriteConfig(m_dir.Path(), ServerIni(c.result < 0 ? orvtest::FreePort() : server.Port()));
        CDlgUserLogin dlg(m_dir.Path());
        dlg.show();
        Edit(&dlg, 1006)->setText(QStringLiteral("123456"));
        BoxRecorder boxes;
        Button(&dlg, 1)->click();
        ASSERT_EQ(boxes.calls.size(), 1u);
        EXPECT_EQ(boxes.Last(), QString::fromUtf8(c.text));
        EXPECT_EQ(boxes.calls[0].kind, BoxKind::Warning);
        EXPECT_TRUE(dlg.isVisible());
        // Staying visible is not enough, since a caller goes by the result code to decide whether
        // the login succeeded.
        EXPECT_NE(dlg.result(), QDialog::Accepted);
    }
}

TEST_F(LoginDialog, StaysModalAndPaintedButClosedToInputWhileTheRequestRuns)
{
    FakeServer server(FakeServer::Mode::Silent);
    guitest::WriteConfig(m_dir.Path(), ServerIni(server.Port()));
    // The silent server never answers, so this timeout is what ends the request.
    SetRequestTimeOutOverride(1);
    CDlgUserLogin dlg(m_dir.Path());
    dlg.show();
    Edit(&dlg, 1006)->setText(QStringLiteral("123456"));
    bool enabledDuring = true;
    bool visibleAfterClose = false;
    // Fires inside the click below, which keeps processing events while the request runs. The
    // values are stored and checked later, once the click has returned.
    QTimer::singleShot(300, &dlg, [&] {
        enabledDuring = dlg.isEnabled();
        dlg.reject(); // Esc or the close box
        visibleAfterClose = dlg.isVisible();
    });
    BoxRecorder boxes;
    Button(&dlg, 1)->click();
    // The override is global, so it is put back before the checks and does not reach later tests.
    SetRequestTimeOutOverride(0);
    EXPECT_FALSE(enabledDuring);
    EXPECT_TRUE(visibleAfterClose);
    EXPECT_EQ(boxes.Last(), QStringLiteral("登录失败!"));
    EXPECT_TRUE(dlg.isEnabled());
}

// The password is set before the user changes. Index 5 differs from the initial one, which matters
// because setting the same index again sends no change signal.
TEST_F(LoginDialog, PickingAnotherUserEmptiesThePassword)
{
    CDlgUserLogin dlg(m_dir.Path());
    Edit(&dlg, 1006)->setText(QStringLiteral("123456"));
    guitest::Find<QComboBox>(&dlg, 1005)->setCurrentIndex(5);
    EXPECT_TRUE(Edit(&dlg, 1006)->text().isEmpty());
}

TEST_F(LoginDialog, WithoutServerKeysItUsesItsOwnDefaults)
{
    // No config was written to the folder, so both values come from the dialog's built-in
    // defaults.
    CDlgUserLogin dlg(m_dir.Path());
    EXPECT_EQ(dlg.ServerIp(), "127.0.1.1");
    EXPECT_EQ(dlg.ServerPort(), 5000);
}

TEST_F(LoginDialog, SettingsAcceptedAreWrittenAndUsedClosedKeepTheOld)
{
    guitest::WriteConfig(m_dir.Path(), ServerIni(5602));
    const std::string ini = m_dir.Path() + "/conf/config.ini";
    CDlgUserLogin dlg(m_dir.Path());
    dlg.show();

    // Armed before the click, because the click opens a modal dialog and returns only when that
    // has closed.
    guitest::WhenModal(QStringLiteral("服务端参数设置"), [](QWidget* w) {
        EXPECT_EQ(Edit(w, 1003)->text(), QStringLiteral("127.0.0.1"));
        EXPECT_EQ(Edit(w, 1004)->text(), QStringLiteral("5602"));
        Edit(w, 1003)->setText(QStringLiteral("10.0.0.5"));
        Edit(w, 1004)->setText(QStringLiteral("6000"));
        w->close(); // the close box cancels
    });
    Button(&dlg, 1007)->click();
    // The cancelled edit must reach neither the file nor the values the login dialog holds in
    // memory.
    EXPECT_EQ(platform::GetPrivateProfileString("serverparam", "serverip", "", 32, ini), "127.0.0.1");
    EXPECT_EQ(dlg.ServerPort(), 5602);

    guitest::WhenModal(QStringLiteral("服务端参数设置"), [](QWidget* w) {
        Edit(w, 1003)->setText(QStringLiteral("10.0.0.5"));
        Edit(w, 1004)->setText(QStringLiteral("6000"));
        guitest::Screenshot(w, QStringLiteral("server-settings"));
        Button(w, 1)->click();
    });
    // The second round makes the same edit but confirms it with OK; now file, getters and label
    // must all change.
    Button(&dlg, 1007)->click();
    EXPECT_EQ(platform::GetPrivateProfileString("serverparam", "serverip", "", 32, ini), "10.0.0.5");
    EXPECT_EQ(platform::GetPrivateProfileString("serverparam", "serverport", "", 32, ini), "6000");
    EXPECT_EQ(dlg.ServerIp(), "10.0.0.5");
    EXPECT_EQ(dlg.ServerPort(), 6000);
    EXPECT_EQ(dlg.findChild<QLabel*>(QStringLiteral("server"))->text(), QStringLiteral("服务器: 10.0.0.5:6000"));
    EXPECT_EQ(dlg.focusWidget(), Edit(&dlg, 1006)) << "the password is what the operator types next";
}

// Missing or non-numeric parts become 0, parts after the fourth are dropped, and a number too
// large for a field keeps its low byte: 12345 is 48 * 256 + 57, so the field gets 57.
TEST(ServerSettings, AddressFieldsFromTheOpenersText)
{
    struct Case {
        const char* text;
        std::array<uint8_t, 4> fields;
    } cases[] = {
        {"192.168.1.20", {192, 168, 1, 20}},
        {"255.255.255.255", {255, 255, 255, 255}},
        {"12345", {12345 & 0xFF, 0, 0, 0}},
        {"10.0", {10, 0, 0, 0}},
        {"1.2.3.4.5", {1, 2, 3, 4}},
        {"a.b.c.d", {0, 0, 0, 0}},
        {"", {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CDlgServerInfoSet::SplitAddress(c.text), c.fields);
    }
    CDlgServerInfoSet dlg(6000, "192.168.1.20");
    EXPECT_EQ(Edit(&dlg, 1003)->text(), QStringLiteral("192.168.1.20"));
    EXPECT_EQ(AccessibleName(Edit(&dlg, 1003)), QStringLiteral("服 务 端 IP:"));
    EXPECT_EQ(AccessibleName(Edit(&dlg, 1004)), QStringLiteral("服务端端口号:"));
    // A half-typed address reads with its missing fields as 0.
    Edit(&dlg, 1003)->setText(QStringLiteral("10.1"));
    Button(&dlg, 1)->click();
    EXPECT_EQ(dlg.ServerIpText(), "10.1.0.0");
    EXPECT_EQ(dlg.ServerPort(), 6000);
}

// Each port goes through both buttons, since the connection test and OK have to refuse the same
// values. 65535 and 1 are the outermost ports accepted.
TEST(ServerSettings, APortOutsideOneTo65535IsRefusedWithAText)
{
    const QString text = QStringLiteral("服务端端口号必须在1到65535之间,请重新输入!");
    struct Case {
        const char* port;
        bool ok;
    } cases[] = {{"70000", false}, {"65536", false}, {"0", false}, {"", false}, {"65535", true}, {"1", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        CDlgServerInfoSet dlg(5602, "127.0.0.1");
        dlg.show();
        BoxRecorder boxes;
        Edit(&dlg, 1004)->setText(QString::fromLatin1(c.port));
        Button(&dlg, 1014)->click(); // the connection test checks it first too
        // An accepted port leaves the test running when the click returns; a refused one never
        // starts it.
        EXPECT_EQ(dlg.Testing(), c.ok);
        // For a refused port this holds at once. For an accepted one the outcome of the connection
        // does not matter here, just that it has ended.
        ASSERT_TRUE(guitest::WaitUntil([&] { return !dlg.Testing() && Button(&dlg, 1014)->isEnabled(); }, 10000));
        // Drops the boxes of the connection test, so that the checks below see just what OK brings
        // up.
        boxes.calls.clear();
        Button(&dlg, 1)->click();
        EXPECT_EQ(dlg.result() == QDialog::Accepted, c.ok);
        if (c.ok) {
            EXPECT_TRUE(boxes.calls.empty());
            EXPECT_EQ(dlg.ServerPort(), std::atoi(c.port));
        } else {
            EXPECT_EQ(boxes.Texts(), std::vector<QString> {text});
            EXPECT_TRUE(dlg.isVisible());
            // Cut to 16 bits, 70000 would become 70000 - 65536 = 4464. A refused entry has to
            // leave the opening port in place.
            EXPECT_EQ(dlg.ServerPort(), 5602) << "never 70000 taken as 4464";
        }
    }
}

// Success needs an answer of 0; another code, a refused connection, a close without reply and
// silence all end in the same failure text.
TEST(ServerSettings, ConnectionTestOutcomes)
{
    struct Case {
        const char* name;
        FakeServer::Mode mode;
        int result;       // the fake server's answer
        bool closedPort;  // nothing listens
        bool ok;
    } cases[] = {
        {"answer 0", FakeServer::Mode::Reply, 0, false, true},
        {"answer 8", FakeServer::Mode::Reply, 8, false, false},
        {"nothing listens", FakeServer::Mode::Reply, 0, true, false},
        {"closes without answer", FakeServer::Mode::CloseAfterRead, 0, false, false},
        {"never answers", FakeServer::Mode::Silent, 0, false, false},
    };
    bool shot = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server(c.mode, orv::msg::BuildAck(static_cast<uint32_t>(c.result)));
        const int port = c.closedPort ? orvtest::FreePort() : server.Port();
        CDlgServerInfoSet dlg(port, "127.0.0.1");
        // A short timeout lets the case that never answers finish well within the 10 s wait below.
        dlg.SetTestTimeOut(1);
        // The window must be active for the key press and for the hasFocus() check at the end.
        ShowActive(&dlg);
        BoxRecorder boxes;
        // From the keyboard: Space on 连接测试.
        Button(&dlg, 1014)->setFocus();
        QTest::keyClick(Button(&dlg, 1014), Qt::Key_Space);
        // While it runs: the test and OK buttons are off and the dialog cannot close.
        EXPECT_EQ(guitest::Find<QLabel>(&dlg, 1015)->text(), QStringLiteral("正在测试网络连接,请稍后···"));
        EXPECT_FALSE(Button(&dlg, 1014)->isEnabled());
        EXPECT_FALSE(Button(&dlg, 1)->isEnabled());
        // One picture is enough, so the first case takes it while its test is still under way.
        if (!shot) {
            guitest::Screenshot(&dlg, QStringLiteral("server-settings-testing"));
            shot = true;
        }
        // Closing is refused while the test runs, so the dialog is still there to show the
        // outcome.
        dlg.reject();
        EXPECT_TRUE(dlg.isVisible());

        // Both conditions are needed: the box is recorded while it is being answered, which may be
        // before the buttons are enabled again.
        ASSERT_TRUE(guitest::WaitUntil([&] { return !boxes.calls.empty() && Button(&dlg, 1014)->isEnabled(); }, 10000));
        const QString text = c.ok ? QStringLiteral("网络连接测试成功!") : QStringLiteral("网络连接测试失败!");
        EXPECT_EQ(boxes.Texts(), std::vector<QString> {text});
        EXPECT_EQ(guitest::Find<QLabel>(&dlg, 1015)->text(), text);
        EXPECT_TRUE(Button(&dlg, 1)->isEnabled());
        EXPECT_TRUE(Button(&dlg, 1014)->hasFocus()) << "the focus is back on the button pressed";
        // The request bytes are compared just where a listening server replied; with a closed port
        // the fake server has received nothing.
        if (c.mode != FakeServer::Mode::Reply || c.closedPort)
            continue;
        EXPECT_EQ(server.LastRequest(), orv::msg::BuildConnectTest());
    }
}

} // namespace
