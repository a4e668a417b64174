// The user-management dialogs against a fake server: lists, the checks in
// order, emptied fields, the requests as sent, the outcome texts.
#include <gtest/gtest.h>

#include <QComboBox>
#include <functional>
#include <memory>

#include "GuiSupport.h"
#include "TestSupport.h"
#include "client/gui/DlgAddUser.h"
#include "client/gui/DlgDelUser.h"
#include "client/gui/DlgModifyUserTel.h"
#include "client/gui/DlgUpdateUserPassword.h"
#include "client/gui/DlgUserManager.h"
#include "common/msg/Messages.h"

using namespace orv::client;
using clienttest::FakeServer;
using guitest::BoxRecorder;
using guitest::Button;
using guitest::Edit;

namespace {

// Drives the user dialogs without a Service: each is built with a target pointing at a local fake
// server that answers with a prepared acknowledgement. A test fills the fields, presses the
// confirm button and then looks at the recorded message boxes, at the dialog's state and at the
// bytes the server received. Where input has to be refused locally, the server is there to prove
// the absence of any connection. The user is selected before the other fields are filled, because
// a new selection empties them.
ServerTarget At(const FakeServer& server)
{
    return ServerTarget {"127.0.0.1", server.Port(), orv::msg::kDefaultPasswordMask};
}

QComboBox* UserList(QWidget* dlg)
{
    // The add, delete, telephone and password dialogs all use id 1011 for the list of users.
    return guitest::Find<QComboBox>(dlg, 1011);
}

TEST(UserDialogs, ListsAndWhatANewSelectionEmpties)
{
    // The server would answer at once, but opening a dialog and choosing a user must not connect
    // to it; the count at the end checks that.
    FakeServer server(FakeServer::Mode::Reply, orv::msg::BuildAck(0));
    struct Case {
        const char* name;
        std::function<std::unique_ptr<QDialog>()> make;
        const char* first;         // the first list entry
        std::vector<int> emptied;  // fields a new selection empties
    } cases[] = {
        {"add", [&] { return std::make_unique<CDlgAddUser>(At(server)); }, "1", {1009, 1010, 1012}},
        {"delete", [&] { return std::make_unique<CDlgDelUser>(At(server)); }, "1", {}},
        {"telephone", [&] { return std::make_unique<CDlgModifyUserTel>(At(server)); }, "0", {1012}},
        {"password", [&] { return std::make_unique<CDlgUpdateUserPassword>(At(server), 0); }, "0", {1009, 1010}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QDialog> dlg = c.make();
        QComboBox* list = UserList(dlg.get());
        ASSERT_NE(list, nullptr);
        // User 0, the administrator, can be neither added nor deleted, so those two lists begin at
        // 1, while telephone and password begin at 0.
        EXPECT_EQ(list->itemText(0), QString::fromUtf8(c.first));
        EXPECT_EQ(list->itemText(list->count() - 1), QStringLiteral("9"));
        EXPECT_EQ(list->currentIndex(), 0);
        EXPECT_TRUE(list->isEnabled());
        EXPECT_EQ(Button(dlg.get(), 1)->text(), QStringLiteral("确定"));
        EXPECT_EQ(Button(dlg.get(), 2)->text(), QStringLiteral("取消"));
        for (int id : c.emptied)
            Edit(dlg.get(), id)->setText(QStringLiteral("123456"));
        // The list stands at index 0, so this is a real change; setting the current index again
        // would emit no signal and empty nothing.
        list->setCurrentIndex(2);
        for (int id : c.emptied)
            EXPECT_TRUE(Edit(dlg.get(), id)->text().isEmpty()) << id;
        guitest::Screenshot(dlg.get(), QStringLiteral("user-") + QString::fromUtf8(c.name));
    }
    EXPECT_EQ(server.Connections(), 0);
}

TEST(UserDialogs, AddUserChecksInOrderWithoutConnecting)
{
    FakeServer server(FakeServer::Mode::Reply, orv::msg::BuildAck(0));
    // The rows follow the order of the checks. The first two break later rules too, and the text
    // shows which check came first: with all three fields empty it is the one about the password.
    // In the fourth row both passwords match, so that only their length of five is left to refuse.
    struct Case {
        const char* password;
        const char* confirm;
        const char* tel;
        const char* text;
        bool emptied; // both password fields emptied, the caret in the first
    } cases[] = {
        {"", "", "", "输入的新密码不能为空,请重新输入!", false},
        {"123456", "", "", "输入的确认密码不能为空,请重新输入!", false},
        {"123456", "654321", "13912345678", "两次输入的新密码不一致,请重新输入!", true},
        {"12345", "12345", "13912345678", "输入的密码不合法,请重新输入6位长度合法密码!", false},
        {"123456", "123456", "1391234567", "输入的电话号码只能为11位,请重新输入!", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CDlgAddUser dlg(At(server));
        dlg.show();
        // The dialog is made the active window so that its focus can be judged.
        QApplication::setActiveWindow(&dlg);
        Edit(&dlg, 1009)->setText(QString::fromUtf8(c.password));
        Edit(&dlg, 1010)->setText(QString::fromUtf8(c.confirm));
        Edit(&dlg, 1012)->setText(QString::fromUtf8(c.tel));
        // The focus is put on the button first, so finding it in 1009 later means that the dialog
        // moved it there.
        Button(&dlg, 1)->setFocus();
        // A new recorder for each row: the comparison below then demands exactly one message.
        BoxRecorder boxes;
        Button(&dlg, 1)->click();
        EXPECT_EQ(boxes.Texts(), std::vector<QString> {QString::fromUtf8(c.text)});
        EXPECT_TRUE(dlg.isVisible());
        // A field is expected empty either because the refusal emptied it or because the row left
        // it so. For 123456 against 654321 both are emptied; for 12345 twice both keep their text.
        EXPECT_EQ(Edit(&dlg, 1009)->text().isEmpty(), c.emptied || !*c.password);
        EXPECT_EQ(Edit(&dlg, 1010)->text().isEmpty(), c.emptied || !*c.confirm);
        EXPECT_EQ(Edit(&dlg, 1012)->text(), QString::fromUtf8(c.tel)) << "the telephone is kept";
        if (c.emptied) {
            EXPECT_EQ(dlg.focusWidget(), Edit(&dlg, 1009));
        }
    }
    // All refusals came from the dialog itself; nothing was sent.
    EXPECT_EQ(server.Connections(), 0);
}

TEST(UserDialogs, PasswordChecksMoveTheCaret)
{
    FakeServer server(FakeServer::Mode::Reply, orv::msg::BuildAck(0));
    // focus is the id of the field that must hold the caret after the refusal; -1 means that the
    // row makes no claim about it.
    struct Case {
        const char* password;
        const char* confirm;
        const char* text;
        int focus;
    } cases[] = {
        {"", "123456", "新密码不能为空!", 1009},
        {"123456", "", "确认密码不能为空!", 1010},
        {"123456", "123457", "两次输入的新密码不一致,密码修改失败!", 1009},
        {"1234", "1234", "输入的密码不合法,请重新输入6位长度合法密码!", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CDlgUpdateUserPassword dlg(At(server), 0);
        dlg.show();
        QApplication::setActiveWindow(&dlg);
        Edit(&dlg, 1009)->setText(QString::fromUtf8(c.password));
        Edit(&dlg, 1010)->setText(QString::fromUtf8(c.confirm));
        // Moved away from the edits, so that the caret's final place is the dialog's doing.
        Button(&dlg, 1)->setFocus();
        BoxRecorder boxes;
        Button(&dlg, 1)->click();
        EXPECT_EQ(boxes.Texts(), std::vector<QString> {QString::fromUtf8(c.text)});
        if (c.focus > 0) {
            EXPECT_EQ(dlg.focusWidget(), Edit(&dlg, c.focus));
        }
    }
    EXPECT_EQ(server.Connections(), 0);
}

TEST(UserDialogs, PasswordDialogOfAUserIsFixedOnThatUser)
{
    // Opened for user 4, the dialog must send 4 as both operator and user. Opened for the
    // administrator with entry 2 chosen, it sends operator 0 and user 2.
    struct Case {
        int opener;     // the user the dialog works for
        int pick;       // the list entry chosen, -1: as opened
        int byOperator;
        int byUser;
    } cases[] = {
        {4, -1, 4, 4},  // from the main window of user 4
        {0, 2, 0, 2},   // administrator mode
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opener);
        FakeServer server(FakeServer::Mode::Reply, orv::msg::BuildAck(0));
        CDlgUpdateUserPassword dlg(At(server), c.opener);
        dlg.show();
        EXPECT_EQ(UserList(&dlg)->currentText(), QString::number(c.opener));
        // Only the administrator may choose; for anyone else the list is locked on their own
        // number.
        EXPECT_EQ(UserList(&dlg)->isEnabled(), c.opener == 0);
        if (c.pick >= 0)
            UserList(&dlg)->setCurrentIndex(c.pick);
        // Filled in after the choice, since a new selection would empty both fields again.
        Edit(&dlg, 1009)->setText(QStringLiteral("111111"));
        Edit(&dlg, 1010)->setText(QStringLiteral("111111"));
        BoxRecorder boxes;
        Button(&dlg, 1)->click();
        EXPECT_TRUE(boxes.calls.empty()) << "the opener shows the success";
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        const std::vector<uint8_t> request = server.LastRequest();
        // The password request is 13 bytes long, with type 4 in byte 7, the operator in byte 8 and
        // the user in byte 9. The size is asserted first so that the indexing stays within the
        // vector.
        ASSERT_EQ(request.size(), 13u);
        EXPECT_EQ(request[7], 4);
        EXPECT_EQ(request[8], c.byOperator);
        EXPECT_EQ(request[9], c.byUser);
    }
}

TEST(UserDialogs, RequestsAsSentAndTheirOutcomes)
{
    // Each row holds the result code the server returns, the input, the expected request (length,
    // type, user) and the outcome. Adding is type 5 with 34 bytes, deleting type 6 and the
    // telephone type 1, both with 26.
    struct Case {
        const char* name;
        uint32_t result;
        std::function<std::unique_ptr<QDialog>(const ServerTarget&)> make;
        std::function<void(QDialog*)> fill;
        size_t length;
        int type;
        int byUser;
        const char* text;
        bool closes;
    } cases[] = {
        {"add", 0, [](const ServerTarget& t) { return std::make_unique<CDlgAddUser>(t); },
         [](QDialog* d) {
             // The choice comes first, because it empties the three fields filled next.
             UserList(d)->setCurrentText(QStringLiteral("3"));
             Edit(d, 1009)->setText(QStringLiteral("654321"));
             Edit(d, 1010)->setText(QStringLiteral("654321"));
             Edit(d, 1012)->setText(QStringLiteral("13300001111"));
         },
         34, 5, 3, "添加用户成功!", true},
        {"add existing", orv::msg::RET_USER_EXISTS, [](const ServerTarget& t) { return std::make_unique<CDlgAddUser>(t); },
         [](QDialog* d) {
             // No user is chosen here, so the list stays on its first entry and the request
             // carries user 1.
             Edit(d, 1009)->setText(QStringLiteral("654321"));
             Edit(d, 1010)->setText(QStringLiteral("654321"));
             Edit(d, 1012)->setText(QStringLiteral("13300001111"));
         },
         34, 5, 1, "用户已经存在,添加用户失败!", false},
        {"delete", 0, [](const ServerTarget& t) { return std::make_unique<CDlgDelUser>(t); },
         [](QDialog* d) { UserList(d)->setCurrentText(QStringLiteral("9")); }, 26, 6, 9, "删除用户成功!", true},
        {"delete missing", orv::msg::RET_NO_USER, [](const ServerTarget& t) { return std::make_unique<CDlgDelUser>(t); },
         [](QDialog*) {}, 26, 6, 1, "用户不存在,删除用户失败!", false},
        {"delete no controller", orv::msg::RET_NO_CONTROLLER,
         [](const ServerTarget& t) { return std::make_unique<CDlgDelUser>(t); }, [](QDialog*) {}, 26, 6, 1,
         "与控制器连接失败", false},
        {"telephone", 0, [](const ServerTarget& t) { return std::make_unique<CDlgModifyUserTel>(t); },
         [](QDialog* d) { Edit(d, 1012)->setText(QStringLiteral("13500002222")); }, 26, 1, 0, "修改电话号码成功!", true},
        {"telephone missing", orv::msg::RET_NO_USER,
         [](const ServerTarget& t) { return std::make_unique<CDlgModifyUserTel>(t); },
         [](QDialog* d) {
             // This list begins at 0, so index 7 is user 7; in the add and delete lists it would
             // be user 8.
             UserList(d)->setCurrentIndex(7);
             Edit(d, 1012)->setText(QStringLiteral("13500002222"));
         },
         26, 1, 7, "用户不存在,修改电话号码失败!", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A server of its own for each row, so LastRequest() cannot return the request of an
        // earlier one.
        FakeServer server(FakeServer::Mode::Reply, orv::msg::BuildAck(c.result));
        std::unique_ptr<QDialog> dlg = c.make(At(server));
        dlg->show();
        c.fill(dlg.get());
        BoxRecorder boxes;
        Button(dlg.get(), 1)->click();
        EXPECT_EQ(boxes.Texts(), std::vector<QString> {QString::fromUtf8(c.text)});
        // Asserted, because the next line reads the first entry.
        ASSERT_EQ(boxes.calls.size(), 1u);
        // Success is told as information and closes the dialog; a refusal by the server is a
        // warning and leaves the dialog open for another attempt.
        EXPECT_EQ(boxes.calls[0].kind, c.closes ? BoxKind::Information : BoxKind::Warning);
        EXPECT_EQ(dlg->isVisible(), !c.closes);
        const std::vector<uint8_t> request = server.LastRequest();
        ASSERT_EQ(request.size(), c.length);
        EXPECT_EQ(request[7], c.type);
        // In these requests the user stands in byte 12 and the operator in byte 13, other than in
        // the password request, which has the operator first, in bytes 8 and 9.
        EXPECT_EQ(request[12], c.byUser);
        EXPECT_EQ(request[13], 0) << "byOperator: the administrator";
    }
}

TEST(UserDialogs, ManagerOpensEachDialogAndReportsAChangedPassword)
{
    FakeServer server(FakeServer::Mode::Reply, orv::msg::BuildAck(0));
    CDlgUserManager manager(At(server), 0);
    manager.show();
    EXPECT_EQ(manager.windowTitle(), QStringLiteral("用户管理"));
    guitest::Screenshot(&manager, QStringLiteral("user-manager"));
    struct Case {
        int button;
        const char* text;
        const char* caption;
    } cases[] = {
        {1012, "添加用户", "用户添加"},
        {1013, "删除用户", "用户删除"},
        {1014, "用户密码修改", "用户密码修改"},
        {1015, "用户电话号码修改", "用户电话号码修改"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        ASSERT_NE(Button(&manager, c.button), nullptr);
        EXPECT_EQ(Button(&manager, c.button)->text(), QString::fromUtf8(c.text));
        bool opened = false;
        // Runs while the click below is still waiting for the dialog. The flag shows that a dialog
        // with the expected caption really opened, and closing it lets the click return without a
        // request.
        guitest::WhenModal(QString::fromUtf8(c.caption), [&](QWidget* w) {
            opened = true;
            w->close();
        });
        Button(&manager, c.button)->click();
        EXPECT_TRUE(opened);
    }

    // Administrator mode of the password dialog; its success is told here.
    BoxRecorder boxes;
    guitest::WhenModal(QStringLiteral("用户密码修改"), [](QWidget* w) {
        // The manager was opened for user 0 and passes that on, so the password dialog lets its
        // user be chosen.
        EXPECT_TRUE(UserList(w)->isEnabled());
        // Index 6 is user 6 in this list, and it is chosen before the passwords because the change
        // empties them.
        UserList(w)->setCurrentIndex(6);
        Edit(w, 1009)->setText(QStringLiteral("222222"));
        Edit(w, 1010)->setText(QStringLiteral("222222"));
        Button(w, 1)->click();
    });
    Button(&manager, 1014)->click();
    // The password dialog shows no message of its own on success, so this single one comes from
    // the manager after the dialog was accepted.
    EXPECT_EQ(boxes.Texts(), std::vector<QString> {QStringLiteral("密码已经修改成功!")});
    const std::vector<uint8_t> request = server.LastRequest();
    ASSERT_EQ(request.size(), 13u);
    // Operator 0 in byte 8 and user 6 in byte 9: the administrator changes somebody else's
    // password.
    EXPECT_EQ(request[8], 0);
    EXPECT_EQ(request[9], 6);
}

} // namespace
