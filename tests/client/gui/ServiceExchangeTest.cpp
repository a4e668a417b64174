// The desktop client against the real Service on ctlsim: login, the first
// query, a setting, the periodic query, user management, logout and a new
// login, the connection test.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <QComboBox>
#include <QLabel>

#include "GuiSupport.h"
#include "ServiceProcessRig.h"
#include "TestSupport.h"
#include "client/core/ClientConfig.h"
#include "client/gui/DlgServerInfoSet.h"

using namespace orv::client;
using guitest::BoxRecorder;
using guitest::Button;
using guitest::Edit;
using guitest::LogIn;
using guitest::kNever;

namespace {

// Runs the desktop client's dialogs against a live Service backed by the simulator and compares
// three views of each action: the fields on screen, the message boxes and the simulator's own
// state. The fixture starts the rig first and then writes a client configuration with the rig's
// port, from which the tests log in. Dialogs opened by a click are driven by handlers that must be
// armed before that click. The tests wait for the background worker to finish before starting the
// next exchange, and they take each expected message out of the shared recorder, so anything left
// in it is a surprise.
class ServiceExchange : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!clienttest::ServiceProcessRig::Available())
            GTEST_SKIP() << "ctlsim or Service not built";
        ASSERT_TRUE(m_rig.Start(m_dir.Path()));
        m_cli = m_dir.Path() + "/cli";
        // The port is read from the rig after it has started, so the configuration cannot be
        // written any earlier.
        guitest::WriteConfig(m_cli, guitest::ServerIni(m_rig.Port()));
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown also after a skip or a failed SetUp, when there may be no
        // Service to stop.
        if (m_rig.ServiceRunning()) {
            EXPECT_EQ(m_rig.Stop(), 0);
        }
    }

    // Opens a dialog with a button of parent, fills it and presses "确定";
    // a dialog still open afterwards (a refusal) is closed.
    void Through(QWidget* parent, int button, const char* caption, std::function<void(QWidget*)> fill)
    {
        // The handler has to be armed before the click: a modal dialog keeps click() from
        // returning, so nothing after it could fill the dialog. When Through returns, the dialog
        // is closed and its message is in m_boxes.
        guitest::WhenModal(QString::fromUtf8(caption), [fill](QWidget* w) {
            fill(w);
            Button(w, 1)->click();
            // An accepted dialog has hidden itself by now. A refused one is still up and would
            // hold the outer click until somebody closed it.
            if (w->isVisible())
                w->close();
        });
        Button(parent, button)->click();
    }

    QString TakeBox()
    {
        // Reading a message also clears the record, so the next check cannot pass on an old text,
        // and an emptiness check later on covers just what came after.
        const QString text = m_boxes.Last();
        m_boxes.calls.clear();
        return text;
    }

    // Members are destroyed in reverse order, so the recorder and the rig are gone before the
    // folder they were working with.
    orvtest::TempDir m_dir;
    clienttest::ServiceProcessRig m_rig;
    std::string m_cli;
    BoxRecorder m_boxes;
};

TEST_F(ServiceExchange, FirstQuerySettingAndPeriodicQuery)
{
    // The first query is due after 1000 ms and the periodic one is off, which leaves time to see
    // the fields still empty.
    auto dlg = LogIn(m_cli, {}, 1000, kNever);
    ASSERT_TRUE(dlg);
    EXPECT_TRUE(Edit(dlg.get(), 1005)->text().isEmpty()) << "the first query comes a second after the login";
    // A filled 1012 shows that the answer has arrived; the wait for the worker then makes sure
    // that the setting below does not meet a query still under way.
    ASSERT_TRUE(guitest::WaitUntil([&] { return !Edit(dlg.get(), 1012)->text().isEmpty(); }, 10000));
    ASSERT_TRUE(guitest::WaitUntil([&] { return !dlg->WorkerRunning(); }));
    EXPECT_TRUE(m_boxes.calls.empty()) << m_boxes.Last().toStdString();
    guitest::ExpectFields(dlg.get(), {
        {1002, "18"}, {1003, "22.5000"}, {1004, "24"}, {1005, "55"}, {1011, "3"}, {1010, "0"}, {1015, "30"},
        {1017, "有电"}, {1018, "关闭"}, {1019, "关闭"}, {1008, "25"}, {1009, "60"}, {1012, "13800138000"},
    });
    guitest::Screenshot(dlg.get(), QStringLiteral("main-window"));

    Edit(dlg.get(), 1008)->setText(QStringLiteral("24"));
    Edit(dlg.get(), 1009)->setText(QStringLiteral("55"));
    Edit(dlg.get(), 1012)->setText(QStringLiteral("13912345678"));
    Button(dlg.get(), 1001)->click();
    // The message alone is not enough: the worker must have ended too before the next exchange is
    // started.
    ASSERT_TRUE(guitest::WaitUntil([&] { return !m_boxes.calls.empty() && !dlg->WorkerRunning(); }));
    EXPECT_EQ(TakeBox(), QStringLiteral("参数设置成功!"));
    // The simulator is asked directly, so this proves that the values from 1008 and 1009 went all
    // the way through the Service and were not merely shown.
    EXPECT_EQ(m_rig.Sim("get 6d"), "24");
    EXPECT_EQ(m_rig.Sim("get 7d"), "55");

    // The periodic query refreshes the readings and leaves what the
    // operator is typing into the set-points alone.
    const QString before = dlg->findChild<QLabel*>(QStringLiteral("lastQuery"))->text();
    // The label shows whole seconds, and a query may now be over within the same one.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // Both texts differ from what was just stored (28 against 24, 1390 against 13912345678), so a
    // query that overwrote the fields would show.
    Edit(dlg.get(), 1008)->setText(QStringLiteral("28"));
    Edit(dlg.get(), 1012)->setText(QStringLiteral("1390"));
    // The reading goes from 55 to 66 behind the client's back; 1005 can show 66 only after a new
    // query.
    ASSERT_EQ(m_rig.Sim("set 78 66"), "ok");
    dlg->SetTimerIntervals(kNever, 300);
    ASSERT_TRUE(guitest::WaitUntil([&] { return Edit(dlg.get(), 1005)->text() == QStringLiteral("66"); }, 10000));
    // The timer is stopped first. At 300 ms it could start another worker while the next line
    // waits for the last one to end.
    dlg->SetTimerIntervals(kNever, kNever);
    ASSERT_TRUE(guitest::WaitUntil([&] { return !dlg->WorkerRunning(); }));
    EXPECT_EQ(Edit(dlg.get(), 1008)->text(), QStringLiteral("28"));
    EXPECT_EQ(Edit(dlg.get(), 1012)->text(), QStringLiteral("1390"));
    EXPECT_TRUE(m_boxes.calls.empty());
    // The result is ignored on purpose; the comparison below decides and reports the label's text
    // on failure.
    guitest::WaitUntil([&] { return dlg->findChild<QLabel*>(QStringLiteral("lastQuery"))->text() != before; }, 2000);
    EXPECT_NE(dlg->findChild<QLabel*>(QStringLiteral("lastQuery"))->text(), before);
}

TEST_F(ServiceExchange, TheAdministratorManagesUsers)
{
    // With both timers off, no query runs alongside the user requests.
    auto dlg = LogIn(m_cli, {}, kNever, kNever);
    ASSERT_TRUE(dlg);
    auto pick = [](QWidget* w, const char* user) {
        w->findChild<QComboBox*>(QStringLiteral("1011"))->setCurrentText(QString::fromUtf8(user));
    };
    auto addUser3 = [&](QWidget* w) {
        pick(w, "3");
        Edit(w, 1009)->setText(QStringLiteral("654321"));
        Edit(w, 1010)->setText(QStringLiteral("654321"));
        Edit(w, 1012)->setText(QStringLiteral("13300001111"));
    };
    // Everything in this handler runs inside the click on 1007 further down, and each Through
    // nests another modal dialog within it.
    guitest::WhenModal(QStringLiteral("用户管理"), [&](QWidget* manager) {
        Through(manager, 1012, "用户添加", addUser3);
        EXPECT_EQ(TakeBox(), QStringLiteral("添加用户成功!"));
        // rfind with position 0 tests for a prefix. The record packs two digits into a byte:
        // password 654321 becomes 65 43 21, and the eleven digits 13300001111 become 13 30 00 01
        // 11 1F, with F filling the odd half.
        EXPECT_EQ(m_rig.Sim("user 3 show").rfind("65 43 21 13 30 00 01 11 1F", 0), 0u) << m_rig.Sim("user 3 show");

        // The same input again, now that user 3 exists, must be refused.
        Through(manager, 1012, "用户添加", addUser3);
        EXPECT_EQ(TakeBox(), QStringLiteral("用户已经存在,添加用户失败!"));

        Through(manager, 1015, "用户电话号码修改", [&](QWidget* w) {
            pick(w, "3");
            Edit(w, 1012)->setText(QStringLiteral("13500002222"));
        });
        EXPECT_EQ(TakeBox(), QStringLiteral("修改电话号码成功!"));
        // The telephone follows the password in the record, so this one is searched for anywhere
        // and not as a prefix.
        EXPECT_NE(m_rig.Sim("user 3 show").find("13 50 00 02 22 2F"), std::string::npos) << m_rig.Sim("user 3 show");

        Through(manager, 1014, "用户密码修改", [&](QWidget* w) {
            pick(w, "3");
            Edit(w, 1009)->setText(QStringLiteral("222222"));
            Edit(w, 1010)->setText(QStringLiteral("222222"));
        });
        EXPECT_EQ(TakeBox(), QStringLiteral("密码已经修改成功!"));
        EXPECT_EQ(m_rig.Sim("user 3 show").rfind("22 22 22", 0), 0u) << m_rig.Sim("user 3 show");

        Through(manager, 1013, "用户删除", [&](QWidget* w) { pick(w, "3"); });
        EXPECT_EQ(TakeBox(), QStringLiteral("删除用户成功!"));
        // The three password bytes take nine characters with their blanks, so the comparison
        // starts behind them; seven bytes of FF with six blanks between them are 20 characters.
        EXPECT_EQ(m_rig.Sim("user 3 show").substr(9, 20), "FF FF FF FF FF FF FF") << m_rig.Sim("user 3 show");
        Through(manager, 1013, "用户删除", [&](QWidget* w) { pick(w, "3"); });
        EXPECT_EQ(TakeBox(), QStringLiteral("用户不存在,删除用户失败!"));
        // Without this the click that opened the manager would not return.
        manager->close();
    });
    Button(dlg.get(), 1007)->click();
    EXPECT_TRUE(m_boxes.calls.empty()) << m_boxes.Last().toStdString();
}

TEST_F(ServiceExchange, LogoutAndLoginAsAnotherUser)
{
    // User 5 gets a password and a telephone of its own, so the later login can succeed and its
    // query can be told from the administrator's by the number shown.
    ASSERT_EQ(m_rig.Sim("user 5 pass 111111"), "ok");
    ASSERT_EQ(m_rig.Sim("user 5 tel 13955555555"), "ok");
    auto dlg = LogIn(m_cli, {}, 0, kNever);
    ASSERT_TRUE(dlg);
    ASSERT_TRUE(guitest::WaitUntil([&] { return Edit(dlg.get(), 1012)->text() == QStringLiteral("13800138000"); }));
    ASSERT_TRUE(guitest::WaitUntil([&] { return !dlg->WorkerRunning(); }));
    EXPECT_TRUE(Button(dlg.get(), 1007)->isVisible());

    bool hiddenDuringLogin = false;
    // The flag is taken inside the handler, since the main window is visible again once the click
    // has returned.
    guitest::WhenModal(QStringLiteral("管理员登录"), [&](QWidget* login) {
        hiddenDuringLogin = !dlg->isVisible();
        // The question came before the login dialog opened. Taking it out here leaves the recorder
        // empty for the failed attempt.
        EXPECT_EQ(TakeBox(), QStringLiteral("是否注销？"));
        login->findChild<QComboBox*>(QStringLiteral("1005"))->setCurrentIndex(5);
        // One digit off: the refusal must leave the same dialog open, because the second attempt
        // is typed into it.
        Edit(login, 1006)->setText(QStringLiteral("111112"));
        Button(login, 1)->click();
        EXPECT_EQ(TakeBox(), QStringLiteral("密码错误,登录失败!"));
        Edit(login, 1006)->setText(QStringLiteral("111111"));
        Button(login, 1)->click();
    });
    Button(dlg.get(), 1013)->click();
    EXPECT_TRUE(hiddenDuringLogin);
    EXPECT_TRUE(m_boxes.calls.empty()) << m_boxes.Last().toStdString();
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->UserNumber(), 5);
    EXPECT_FALSE(Button(dlg.get(), 1007)->isVisible());
    // The successful login also stored the user number in the client's configuration.
    EXPECT_EQ(LoadClientConfig(m_cli).nUserNumber, 5);
    // Logout emptied the user's fields; the new login queries at once.
    ASSERT_TRUE(guitest::WaitUntil([&] { return Edit(dlg.get(), 1012)->text() == QStringLiteral("13955555555"); }));
    EXPECT_EQ(Edit(dlg.get(), 1005)->text(), QStringLiteral("55"));
}

TEST_F(ServiceExchange, ConnectionTestAgainstTheService)
{
    CDlgServerInfoSet dlg(m_rig.Port(), "127.0.0.1");
    dlg.show();
    Button(&dlg, 1014)->click();
    // The button is enabled again when the test is over, so waiting for it as well keeps the
    // dialog alive until then.
    ASSERT_TRUE(guitest::WaitUntil([&] { return !m_boxes.calls.empty() && Button(&dlg, 1014)->isEnabled(); }));
    // Comparing the whole list also rules out a second message.
    EXPECT_EQ(m_boxes.Texts(), std::vector<QString> {QStringLiteral("网络连接测试成功!")});
    EXPECT_EQ(dlg.findChild<QLabel*>(QStringLiteral("1015"))->text(), QStringLiteral("网络连接测试成功!"));
}

} // namespace
