#pragma once
// "用户管理": the administrator's menu of four buttons, each opening its
// dialog with this dialog's server.
#include <QDialog>

#include "client/gui/ServerTarget.h"

namespace orv::client {

class CDlgUserManager : public QDialog {
public:
    CDlgUserManager(ServerTarget target, int userNumber, QWidget* parent = nullptr);

private:
    void OnAddUser();
    void OnDelUser();
    void OnUpdatePassword();
    void OnModifyTel();

    ServerTarget m_target;
    int m_nUserNumber;
};

} // namespace orv::client
