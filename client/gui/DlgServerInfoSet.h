#pragma once
// "服务端参数设置": address and port of the service, and a connection test
// that runs on a worker thread while the dialog stays responsive.
#include <array>
#include <cstdint>
#include <string>
#include <thread>

#include "client/gui/FocusReturn.h"
#include "client/gui/RequestDialog.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace orv::client {

class CDlgServerInfoSet : public CRequestDialog {
public:
    // The opener's port and address text.
    CDlgServerInfoSet(int port, const std::string& ipText, QWidget* parent = nullptr);
    ~CDlgServerInfoSet() override;

    // The accepted values (after OK).
    int ServerPort() const { return m_nServerPort; }
    const std::array<uint8_t, 4>& ServerIp() const { return m_byServerIp; }
    // The address in dotted form, "%d.%d.%d.%d".
    std::string ServerIpText() const;

    // The address fields an opener's text gives: split at the first three
    // dots, the leading digits of each piece, low byte kept.
    static std::array<uint8_t, 4> SplitAddress(const std::string& text);

    // Test seam: the test's send/receive time-out (15 s).
    void SetTestTimeOut(int seconds) { m_nTestTimeOut = seconds; }
    bool Testing() const { return m_worker.joinable(); }

    void accept() override;

private:
    void OnConnectTest();
    void OnTestDone(bool ok);
    // The port field holds 1..65535; else the operator is told and it has the focus.
    bool PortFieldValid();
    // Reads the port field and the address field into the members.
    void TakeFields();

    QLineEdit* m_editIp;
    QLineEdit* m_editPort;
    QLabel* m_stStatus;
    QPushButton* m_btnTest;
    QPushButton* m_btnOk;

    int m_nServerPort;
    std::array<uint8_t, 4> m_byServerIp;
    int m_nTestTimeOut = 15;
    std::thread m_worker;
    CFocusReturn m_focusTest; // the test button's, while the test runs
};

} // namespace orv::client
