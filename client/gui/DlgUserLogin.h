#pragma once
// "管理员登录": user number and password, checked by the service. A
// successful login records the user number in the client's configuration.
#include <string>

#include "client/gui/RequestDialog.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace orv::client {

class CDlgUserLogin : public CRequestDialog {
public:
    // configFolder: the program folder whose conf/config.ini is read and written.
    explicit CDlgUserLogin(const std::string& configFolder, QWidget* parent = nullptr);

    void accept() override; // "登录"

    const std::string& ServerIp() const { return m_szServerIp; }
    int ServerPort() const { return m_nServerPort; }

private:
    void OnSettings();
    void OnUserChanged();

    QComboBox* m_cbUserNumber;   // 1005
    QLineEdit* m_editPassword;   // 1006
    QPushButton* m_btnLogin;     // 1
    QPushButton* m_btnSettings;  // 1007

    std::string m_strConfigPath;
    std::string m_szServerIp;
    int m_nServerPort = 0;
    uint8_t m_byPasswordMask;
};

} // namespace orv::client
