/*
 * Sets a new password for the user picked in the list, on behalf of the user the dialog was opened
 * for. CheckInputs compares the two password fields and guides the focus after a refusal;
 * TakeInputs then stores the strings that Send passes on.
 */
#include "client/gui/DlgUpdateUserPassword.h"

#include <QComboBox>
#include <QLineEdit>

#include "client/core/ControlIds.h"
#include "client/gui/Widgets.h"
#include "common/controller/ControllerProtocol.h"

namespace orv::client {

CDlgUpdateUserPassword::CDlgUpdateUserPassword(ServerTarget target, int userNumber, QWidget* parent)
    : CUserEditDialog(QStringLiteral("用户密码修改"), ids::useredit::kPasswordDialog, 0, std::move(target), parent),
      m_nUserNumber(ctl::IsUserNumber(userNumber) ? userNumber : 0)
{
    m_editPassword = MakeEdit(ids::useredit::kPassword, 6, EditKind::Password, this);
    m_editConfirm = MakeEdit(ids::useredit::kConfirm, 6, EditKind::Password, this);
    AddField(QStringLiteral("新密码:"), m_editPassword);
    AddField(QStringLiteral("确认密码:"), m_editConfirm);

    // The list starts at user 0, so index and user number are the same. Opened for user 3, it
    // shows 3 and is locked; opened for user 0, any entry can be chosen.
    UserList()->setCurrentIndex(m_nUserNumber);
    // Only the administrator changes other users' passwords.
    UserList()->setEnabled(m_nUserNumber == 0);
    m_editPassword->setFocus();
}

void CDlgUpdateUserPassword::ClearInputs()
{
    m_editPassword->clear();
    m_editConfirm->clear();
}

bool CDlgUpdateUserPassword::CheckInputs()
{
    const std::string password = FieldText(m_editPassword);
    const std::string confirm = FieldText(m_editConfirm);
    const char* refusal = CheckNewPassword(password, confirm);
    if (!refusal)
        return true;
    Refuse(refusal);
    // The focus goes to the first empty field. Both fields are cleared only when they are filled
    // and differ; equal passwords that are refused stay as typed.
    if (password.empty()) {
        m_editPassword->setFocus();
    } else if (confirm.empty()) {
        m_editConfirm->setFocus();
    } else if (password != confirm) {
        ClearInputs();
        m_editPassword->setFocus();
    }
    return false;
}

void CDlgUpdateUserPassword::TakeInputs()
{
    m_strPassword = FieldText(m_editPassword);
    m_strConfirm = FieldText(m_editConfirm);
}

RequestResult CDlgUpdateUserPassword::Send(COperatorClient& client, int user)
{
    // The first number is the user who asks, the second the one whose password changes.
    return client.UpdatePassword(m_nUserNumber, user, m_strPassword, m_strConfirm);
}

} // namespace orv::client
