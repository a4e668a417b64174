#include "client/gui/ClientApp.h"

#include <QApplication>
#include <QEventLoop>
#include <utility>

#include "client/gui/ClientDlg.h"
#include "client/gui/MessageBoxes.h"
#include "client/gui/ReadingMarks.h"
#include "client/gui/SingleInstance.h"
#include "common/log/Log.h"

namespace orv::client {

namespace {
const char kLoginTitle[] = "管理员登录";
} // namespace

CClientApp::CClientApp(std::string programFolder, QString instanceName)
    : m_strProgramFolder(std::move(programFolder)), m_strInstanceName(std::move(instanceName))
{
}

bool CClientApp::IsVersionRequest(const QStringList& arguments)
{
    // The arguments after the program name, as one command line.
    return arguments.mid(1).join(QLatin1Char(' ')).trimmed().toLower() == QLatin1String("-version");
}

int CClientApp::Run(const QStringList& arguments)
{
    if (IsVersionRequest(arguments)) {
        ShowMessage(nullptr, BoxKind::Information, QStringLiteral("Client V1.3.0版"));
        return 0;
    }

    CSingleInstance instance(m_strInstanceName, [] {
        // The main window first, else its login dialog.
        const bool raised = RaiseWindowTitled({MainWindowTitle(false), MainWindowTitle(true)}) ||
                            RaiseWindowTitled({QString::fromUtf8(kLoginTitle)});
        Log().WriteLog(LOG_DEBUG, "Client.cpp", __LINE__, "another copy started; window raised: %d",
                       raised ? 1 : 0);
        return raised;
    });
    switch (instance.Start()) {
    case CSingleInstance::Role::First:
        break;
    case CSingleInstance::Role::HandedOver:
        return 0;
    case CSingleInstance::Role::NoWindow:
        ShowMessage(nullptr, BoxKind::Information, QStringLiteral("程序正在运行!"));
        return 0;
    case CSingleInstance::Role::Failed:
        ShowMessage(nullptr, BoxKind::Warning, QStringLiteral("Initialize failed!"));
        return 0;
    }

    // The main window runs under an event loop of its own that ends with the
    // window, not under the dialog's exec(): a logout hides the window while
    // the login dialog shows, and hiding a dialog ends its exec().
    const bool quitOnLastClosed = QApplication::quitOnLastWindowClosed();
    QApplication::setQuitOnLastWindowClosed(false);
    {
        CClientDlg dlg(m_strProgramFolder);
        if (dlg.Initialize()) {
            QEventLoop loop;
            QObject::connect(&dlg, &QDialog::finished, &loop, &QEventLoop::quit);
            dlg.show();
            loop.exec();
        }
    }
    QApplication::setQuitOnLastWindowClosed(quitOnLastClosed);
    Log().StopLog();
    return 0;
}

} // namespace orv::client
