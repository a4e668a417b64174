/*
 * Logs a user in at the configured server and keeps the result for the caller. The constructor
 * loads server, password mask and last user from the configuration folder; OnSettings can replace
 * the server, and accept sends the login to whatever server the members hold at that moment. The
 * dialog closes as accepted only after the service has agreed, and from then on Target and
 * UserNumber describe the login. Settings are saved along the way, but a failed save is only
 * reported.
 */
#include "client/gui/DlgUserLogin.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "client/core/ControlIds.h"
#include "client/core/ClientConfig.h"
#include "client/gui/DlgServerInfoSet.h"
#include "client/gui/MessageBoxes.h"
#include "client/gui/ServerTarget.h"
#include "client/gui/Widgets.h"
#include "common/log/Log.h"
#include "platform/CodePage.h"

namespace orv::client {

namespace {

// A save that failed is the operator's to know: their setting is not kept.
void TellIfNotSaved(QWidget* parent, const SaveResult& saved, const char* step)
{
    // The failure is logged and shown, and the caller simply carries on: neither a login nor a
    // change of server is undone by it.
    if (saved.bOk)
        return;
    Log().WriteLog(LOG_ERROR, "DlgUserLogin.cpp", __LINE__, "%s:cannot write %s", step, saved.strPath.c_str());
    ShowMessage(parent, BoxKind::Warning, QStringLiteral("设置保存失败: ") + QString::fromStdString(saved.strPath));
}

} // namespace

CDlgUserLogin::CDlgUserLogin(const std::string& configFolder, QWidget* parent)
    : CRequestDialog(parent), m_strConfigFolder(configFolder)
{
    setWindowTitle(QStringLiteral("管理员登录"));
    setWindowIcon(ClientIcon());
    setObjectName(QString::number(ids::login::kDialog));

    m_cbUserNumber = MakeUserList(ids::login::kUserNumber, 0, this);
    m_editPassword = MakeEdit(ids::login::kPassword, 6, EditKind::Password, this);
    m_btnLogin = MakeButton(QStringLiteral("登录"), ids::kOk, this);
    m_btnLogin->setDefault(true);
    m_btnSettings = MakeButton(QStringLiteral("设置"), ids::login::kSettings, this);
    m_stServer = new QLabel(this);
    m_stServer->setObjectName(QStringLiteral("server"));

    auto* form = new QFormLayout;
    AddRow(form, QStringLiteral("用户号:"), m_cbUserNumber);
    AddRow(form, QStringLiteral("密码:"), m_editPassword);
    m_editPassword->setMinimumWidth(m_editPassword->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 16);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_btnLogin);
    buttons->addWidget(m_btnSettings);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_stServer);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    setTabOrder(m_cbUserNumber, m_editPassword);
    setTabOrder(m_editPassword, m_btnLogin);
    setTabOrder(m_btnLogin, m_btnSettings);

    // Server, port and mask are kept as members because each login builds its ServerTarget from
    // them; the user number only preselects the list.
    const ClientConfig cfg = LoadLoginConfig(configFolder);
    m_szServerIp = cfg.strServerIp;
    m_nServerPort = cfg.nServerPort;
    m_byPasswordMask = cfg.byPasswordMask;
    m_cbUserNumber->setCurrentIndex(cfg.nUserNumber);
    ShowServer();
    Log().WriteLog(LOG_DEBUG, "DlgUserLogin.cpp", __LINE__, platform::GBK("Server ip:%s , port:%d ， UserNumber:%d"),
                   m_szServerIp.c_str(), m_nServerPort, cfg.nUserNumber);

    // Connected after setCurrentIndex has applied the stored user, so the preselection does not
    // run OnUserChanged.
    connect(m_cbUserNumber, &QComboBox::currentIndexChanged, this, &CDlgUserLogin::OnUserChanged);
    connect(m_btnLogin, &QPushButton::clicked, this, &CDlgUserLogin::accept);
    connect(m_btnSettings, &QPushButton::clicked, this, &CDlgUserLogin::OnSettings);
    // The user number is preselected: the password is what the operator types.
    m_editPassword->setFocus();
}

void CDlgUserLogin::ShowServer()
{
    m_stServer->setText(QStringLiteral("服务器: %1:%2").arg(QString::fromStdString(m_szServerIp)).arg(m_nServerPort));
}

void CDlgUserLogin::OnUserChanged()
{
    // A password typed for one user is never sent for another.
    m_editPassword->clear();
}

void CDlgUserLogin::accept()
{
    if (IsBusy())
        return;
    const std::string password = FieldText(m_editPassword);
    // Empty and short passwords are turned away here, before any request is made.
    if (password.size() != 6) {
        ShowMessage(this, BoxKind::Warning, QStringLiteral("输入的密码不合法,请重新输入6位长度合法密码!"));
        return;
    }
    // The list begins at user 0, so the index serves directly as the user number.
    const int user = m_cbUserNumber->currentIndex();
    const ServerTarget target {m_szServerIp, m_nServerPort, m_byPasswordMask};
    // The lambda captures locals by reference. That holds because RunBusy returns the request's
    // own result, so the call is over before they go out of scope.
    const RequestResult r =
        RunBusy<RequestResult>([&] { return target.Client().Login(user, password); });
    // A refused login leaves the dialog open and m_nUserNumber untouched, ready for another try.
    if (!r.bOk) {
        ShowMessage(this, BoxKind::Warning, QString::fromStdString(r.TextUtf8()));
        m_editPassword->setFocus();
        return;
    }
    // Set before the save, so the caller gets the right user even when the configuration cannot be
    // written.
    m_nUserNumber = user;
    TellIfNotSaved(this, SaveUserNumber(m_strConfigFolder, user), "OnBnClickedOk()");
    CRequestDialog::accept();
}

void CDlgUserLogin::OnSettings()
{
    CDlgServerInfoSet dlg(m_nServerPort, m_szServerIp, this);
    // Cancelling leaves the server as it was. On OK the members change before the save, so the
    // next login goes to the new server whether or not it could be stored.
    if (dlg.exec() == QDialog::Accepted) {
        m_nServerPort = dlg.ServerPort();
        m_szServerIp = dlg.ServerIpText();
        ShowServer();
        TellIfNotSaved(this, SaveServer(m_strConfigFolder, m_szServerIp, m_nServerPort), "OnSettings()");
    }
    // Back to what the operator types next.
    m_editPassword->setFocus();
}

} // namespace orv::client
