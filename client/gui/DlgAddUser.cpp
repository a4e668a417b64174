/*
 * Collects a password, its repetition and a telephone number for a new user and hands them to
 * AddUser. The dialog fills in the hooks of CUserEditDialog: CheckInputs judges the live fields,
 * TakeInputs copies them into strings, and Send reads only those copies, so TakeInputs has to run
 * before Send.
 */
#include "client/gui/DlgAddUser.h"

#include <QLineEdit>

#include "client/core/ControlIds.h"
#include "client/gui/Widgets.h"

namespace orv::client {

CDlgAddUser::CDlgAddUser(ServerTarget target, QWidget* parent)
    : CUserEditDialog(QStringLiteral("用户添加"), ids::useredit::kAddDialog, 1, std::move(target), parent)
{
    m_editPassword = MakeEdit(ids::useredit::kPassword, 6, EditKind::Password, this);
    m_editConfirm = MakeEdit(ids::useredit::kConfirm, 6, EditKind::Password, this);
    m_editTel = MakeEdit(ids::useredit::kTelephone, 14, EditKind::Digits, this);
    AddField(QStringLiteral("新密码:"), m_editPassword);
    AddField(QStringLiteral("确认密码:"), m_editConfirm);
    AddField(QStringLiteral("电话号码："), m_editTel);
}

void CDlgAddUser::ClearInputs()
{
    m_editPassword->clear();
    m_editConfirm->clear();
    m_editTel->clear();
}

bool CDlgAddUser::CheckInputs()
{
    const std::string password = FieldText(m_editPassword);
    const std::string confirm = FieldText(m_editConfirm);
    const char* refusal = CheckAddUser(password, confirm, FieldText(m_editTel));
    if (!refusal)
        return true;
    Refuse(refusal);
    // The refusal is only a text and does not say which rule failed, so the passwords are compared
    // again here. "123456" against "123457" empties both fields; a missing password or a refused
    // telephone skips this branch.
    if (!password.empty() && !confirm.empty() && password != confirm) {
        // Two different passwords: both are typed again.
        m_editPassword->clear();
        m_editConfirm->clear();
        m_editPassword->setFocus();
    }
    return false;
}

void CDlgAddUser::TakeInputs()
{
    m_strPassword = FieldText(m_editPassword);
    m_strConfirm = FieldText(m_editConfirm);
    m_strTel = FieldText(m_editTel);
}

RequestResult CDlgAddUser::Send(COperatorClient& client, int user)
{
    return client.AddUser(user, m_strPassword, m_strConfirm, m_strTel);
}

} // namespace orv::client
