// The whole program run in this process, as main() runs it: log in, log out,
// log in as another user and go on working in the same window, with a
// conf/ the operator may not write.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <unistd.h>

#include "GuiSupport.h"
#include "TestSupport.h"
#include "client/core/ClientConfig.h"
#include "client/gui/ClientApp.h"
#include "common/log/Log.h"
#include "common/msg/Messages.h"
#include "platform/UserFolders.h"
#include "tests/support/ScopedEnv.h"

using namespace orv::client;
using clienttest::FakeServer;
using guitest::Button;
using guitest::Edit;

namespace {

const char kMainTitle[] = "Orvelle客户端 V1.3.0";

CClientDlg* MainWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dlg = dynamic_cast<CClientDlg*>(w))
            return dlg;
    return nullptr;
}

// The login dialog's next opening: user and password, then "登录".
void LogInWhenAsked(int user)
{
    guitest::WhenModal(QStringLiteral("管理员登录"), [user](QWidget* login) {
        guitest::Find<QComboBox>(login, 1005)->setCurrentIndex(user);
        Edit(login, 1006)->setText(QStringLiteral("123456"));
        Button(login, 1)->click();
    });
}

std::vector<uint8_t> QueryReply()
{
    const std::vector<orv::msg::ReplyItem> items = {{0, {55}}};
    return orv::msg::BuildQueryReply(0, 16 + 6, items);
}

TEST(ClientRun, LogoutAndANewLoginKeepTheProgramWithAConfItMayNotWrite)
{
    orvtest::TempDir dir;
    orvtest::TempDir home;
    orvtest::ScopedEnv config("XDG_CONFIG_HOME", home.Path());
    FakeServer server(FakeServer::Mode::Reply, orv::msg::BuildAck(0));
    server.ReplyTo(orv::msg::REQ_QUERY_PARAM, QueryReply());
    guitest::WriteConfig(dir.Path(), guitest::ServerIni(server.Port(), 0));
    const std::string shared = orvtest::ReadAll(dir.Path() + "/conf/config.ini");
    // conf/ as an unprivileged operator sees the administrator's.
    platform::SetRunningUserForTests(::geteuid() + 4242);
    guitest::BoxRecorder boxes;
    QObject scope; // the test's timers go with it, whatever happened

    bool shownAgain = false;
    int userAfter = -1;
    bool focusOnSetPoint = false;
    int queryUser = -1;
    bool closedByTest = false;
    // After the first login: wait for the first query, log out ("是"), log
    // in as user 3; then the same window must be back and query as user 3.
    // Back in the program's own loop after the second login: the window is
    // there and queries as user 3.
    auto afterSecondLogin = [&] {
        QPointer<CClientDlg> dlg = MainWindow();
        ASSERT_FALSE(dlg.isNull());
        shownAgain = guitest::WaitUntil([&] { return dlg && dlg->isVisible(); }, 5000);
        ASSERT_FALSE(dlg.isNull()) << "the window went with the logout";
        userAfter = dlg->UserNumber();
        focusOnSetPoint = dlg->focusWidget() == Edit(dlg, 1008);
        guitest::WaitUntil([&] { return !dlg->WorkerRunning() && server.LastRequest().size() > 12 &&
                                        server.LastRequest()[7] == orv::msg::REQ_QUERY_PARAM; },
                           10000);
        queryUser = server.LastRequest().size() > 12 ? server.LastRequest()[12] : -1;
        closedByTest = true;
        dlg->close();
    };
    // After the first login: wait for the first query, log out ("是"), log
    // in as user 3 (the login runs inside the logout).
    auto afterFirstLogin = [&] {
        CClientDlg* dlg = MainWindow();
        ASSERT_NE(dlg, nullptr);
        ASSERT_TRUE(guitest::WaitUntil([&] { return Edit(dlg, 1005)->text() == QStringLiteral("55"); }, 10000));
        ASSERT_TRUE(guitest::WaitUntil([&] { return !dlg->WorkerRunning(); }));
        server.ReplyTo(orv::msg::REQ_QUERY_PARAM, QueryReply());
        LogInWhenAsked(3);
        // 注销 from the keyboard.
        Button(dlg, 1013)->setFocus();
        QTest::keyClick(Button(dlg, 1013), Qt::Key_Space);
        // The rest from the program's own loop, once this handler has returned.
        auto* next = new QTimer(&scope);
        QObject::connect(next, &QTimer::timeout, [next, &afterSecondLogin] {
            next->stop();
            next->deleteLater();
            afterSecondLogin();
        });
        next->start(50);
    };
    LogInWhenAsked(0);
    auto* poll = new QTimer(&scope);
    QObject::connect(poll, &QTimer::timeout, [&, poll] {
        CClientDlg* dlg = MainWindow();
        QWidget* modal = QApplication::activeModalWidget();
        if (dlg && dlg->isVisible() && (!modal || modal == dlg)) {
            poll->stop();
            poll->deleteLater();
            afterFirstLogin();
        }
    });
    poll->start(20);
    // Whatever goes wrong, the run ends: every window is closed after 60 s.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] {
        ADD_FAILURE() << "the run did not end";
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible())
                d->reject();
    });
    watchdog.start(60000);

    CClientApp app(dir.Path(), QStringLiteral("orvtest-%1-run").arg(::getpid()));
    EXPECT_EQ(app.Run({QStringLiteral("Client")}), 0);
    platform::SetRunningUserForTests(static_cast<uid_t>(-1));
    orv::Log().RestartLog(); // the run stopped this program's log

    EXPECT_TRUE(closedByTest) << "the program ended before the operator closed it";
    EXPECT_TRUE(shownAgain);
    EXPECT_EQ(userAfter, 3);
    EXPECT_TRUE(focusOnSetPoint) << "as after the first login, the set-points take the keys";
    EXPECT_EQ(queryUser, 3);
    EXPECT_EQ(boxes.Texts(), std::vector<QString> {QStringLiteral("是否注销？")});
    EXPECT_EQ(orvtest::ReadAll(dir.Path() + "/conf/config.ini"), shared) << "conf/ is not the operator's";
    EXPECT_EQ(LoadClientConfig(dir.Path()).nUserNumber, 3) << "the operator's own file keeps the login";
    EXPECT_EQ(MainWindow(), nullptr);
}

} // namespace
