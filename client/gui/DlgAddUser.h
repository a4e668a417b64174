/*
 * Declares the dialog that adds a user as a set of overrides on CUserEditDialog. The string
 * members are the copies TakeInputs makes of the edits, and Send reads them instead of the
 * widgets.
 */
#pragma once
// "用户添加": a new user 1..9 with password and telephone (administrator).
#include "client/gui/UserEditDialog.h"

class QLineEdit;

namespace orv::client {

class CDlgAddUser : public CUserEditDialog {
public:
    explicit CDlgAddUser(ServerTarget target, QWidget* parent = nullptr);

protected:
    void ClearInputs() override;
    bool CheckInputs() override;
    void TakeInputs() override;
    RequestResult Send(COperatorClient& client, int user) override;

private:
    QLineEdit* m_editPassword;
    QLineEdit* m_editConfirm;
    QLineEdit* m_editTel;
    std::string m_strPassword, m_strConfirm, m_strTel;
};

} // namespace orv::client
