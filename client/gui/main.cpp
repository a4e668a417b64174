// Client: the operator's desktop program.
#include <QApplication>

#include "client/gui/ClientApp.h"
#include "client/gui/SingleInstance.h"
#include "client/gui/Widgets.h"
#include "platform/ModulePath.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Client"));
    QApplication::setWindowIcon(orv::client::ClientIcon());
    orv::client::CClientApp client(platform::GetModuleFolder(),
                                   QString::fromLatin1(orv::client::kSingleInstanceName));
    return client.Run(QApplication::arguments());
}
