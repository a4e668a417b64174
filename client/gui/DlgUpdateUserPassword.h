#pragma once
// "用户密码修改": a new password. Opened by the main window for the
// logged-in user (the list fixed on that user unless it is 0) and by the
// user manager in administrator mode (user 0, the list free).
#include "client/gui/UserEditDialog.h"

class QLineEdit;

namespace orv::client {

class CDlgUpdateUserPassword : public CUserEditDialog {
public:
    // userNumber: the user on whose behalf the dialog works (byOperator).
    CDlgUpdateUserPassword(ServerTarget target, int userNumber, QWidget* parent = nullptr);

protected:
    void ClearInputs() override;
    bool CheckInputs() override;
    void TakeInputs() override;
    RequestResult Send(COperatorClient& client, int user) override;

private:
    QLineEdit* m_editPassword;
    QLineEdit* m_editConfirm;
    int m_nUserNumber;
    std::string m_strPassword, m_strConfirm;
};

} // namespace orv::client
