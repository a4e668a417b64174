#pragma once
// "关于 Orvelle客户端": the icon, the product text and OK.
#include <QDialog>

namespace orv::client {

class CAboutDlg : public QDialog {
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

} // namespace orv::client
