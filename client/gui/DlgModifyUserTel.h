/*
 * Adds one field, the telephone, to CUserEditDialog. The operator edits m_editTel; m_strTel is the
 * copy taken from it, and the one that Send uses.
 */
#pragma once
// "用户电话号码修改": the alarm telephone of any user 0..9 (administrator).
#include "client/gui/UserEditDialog.h"

class QLineEdit;

namespace orv::client {

class CDlgModifyUserTel : public CUserEditDialog {
public:
    explicit CDlgModifyUserTel(ServerTarget target, QWidget* parent = nullptr);

protected:
    void ClearInputs() override;
    bool CheckInputs() override;
    void TakeInputs() override;
    RequestResult Send(COperatorClient& client, int user) override;

private:
    QLineEdit* m_editTel;
    std::string m_strTel;
};

} // namespace orv::client
