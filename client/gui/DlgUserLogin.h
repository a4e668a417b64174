#pragma once
// "管理员登录": user number and password, checked by the service. A
// successful login records the user number in the client's configuration;
// the main window takes who logged in where from the dialog itself, never
// from a file that may not have been written.
#include <string>

#include "client/gui/RequestDialog.h"
#include "client/gui/ServerTarget.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace orv::client {

class CDlgUserLogin : public CRequestDialog {
public:
    // configFolder: the program folder whose settings are read and written.
    explicit CDlgUserLogin(const std::string& configFolder, QWidget* parent = nullptr);

    void accept() override; // "登录"

    const std::string& ServerIp() const { return m_szServerIp; }
    int ServerPort() const { return m_nServerPort; }
    // After a successful login: the server it went to and the user.
    ServerTarget Target() const { return ServerTarget {m_szServerIp, m_nServerPort, m_byPasswordMask}; }
    int UserNumber() const { return m_nUserNumber; }

private:
    void OnSettings();
    void OnUserChanged();
    void ShowServer();

    QComboBox* m_cbUserNumber;
    QLineEdit* m_editPassword;
    QPushButton* m_btnLogin;
    QPushButton* m_btnSettings;
    QLabel* m_stServer; // the server the next login goes to

    std::string m_strConfigFolder;
    std::string m_szServerIp;
    int m_nServerPort = 0;
    int m_nUserNumber = 0;
    uint8_t m_byPasswordMask;
};

} // namespace orv::client
