/*
 * Sends a new telephone number for the chosen user. CheckInputs tests the field as it stands,
 * TakeInputs copies it to m_strTel, and Send passes that copy on, so a Send without a TakeInputs
 * before it would carry an old or empty number.
 */
#include "client/gui/DlgModifyUserTel.h"

#include <QLineEdit>

#include "client/core/ControlIds.h"
#include "client/gui/Widgets.h"

namespace orv::client {

CDlgModifyUserTel::CDlgModifyUserTel(ServerTarget target, QWidget* parent)
    : CUserEditDialog(QStringLiteral("用户电话号码修改"), ids::useredit::kTelephoneDialog, 0, std::move(target), parent)
{
    m_editTel = MakeEdit(ids::useredit::kTelephone, 14, EditKind::Digits, this);
    AddField(QStringLiteral("电话号码："), m_editTel);
}

void CDlgModifyUserTel::ClearInputs()
{
    m_editTel->clear();
}

bool CDlgModifyUserTel::CheckInputs()
{
    if (const char* refusal = CheckUserTelephone(FieldText(m_editTel))) {
        Refuse(refusal);
        return false;
    }
    return true;
}

void CDlgModifyUserTel::TakeInputs()
{
    m_strTel = FieldText(m_editTel);
}

RequestResult CDlgModifyUserTel::Send(COperatorClient& client, int user)
{
    return client.ModifyUserTel(user, m_strTel);
}

} // namespace orv::client
