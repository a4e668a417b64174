// Client: the operator's desktop program.
#include <QApplication>

#include "client/gui/ClientApp.h"
#include "client/gui/SingleInstance.h"
#include "client/gui/Widgets.h"
#include "common/log/Log.h"
#include "platform/ModulePath.h"
#include "platform/UserFolders.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Client"));
    QApplication::setWindowIcon(orv::client::ClientIcon());
    const std::string folder = platform::GetModuleFolder();
    // Beside the program where the operator may write, else their state folder.
    orv::Log().SetLogDir(platform::ProgramLogFolder(folder));
    orv::client::CClientApp client(folder,
                                   QString::fromLatin1(orv::client::kSingleInstanceName));
    return client.Run(QApplication::arguments());
}
