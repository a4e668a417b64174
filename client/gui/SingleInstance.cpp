#include "client/gui/SingleInstance.h"

#include <QApplication>
#include <QLocalServer>
#include <QLockFile>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QWidget>
#include <utility>

namespace orv::client {

const char kSingleInstanceName[] = "87ee31f4-2fce-4e3e-a4f0-276ab2bff3ad";

namespace {
const QByteArray kRaise = "raise\n";
const QByteArray kRaised = "1\n";
const QByteArray kNoWindow = "0\n";
} // namespace

QString SingleInstancePath(const QString& name)
{
    // Qt's runtime location: $XDG_RUNTIME_DIR, else a per-user folder below
    // the temporary folder that it makes 0700 and refuses when another user
    // owns it. Two operators of one PC never share a name.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QString() : runtime + QLatin1Char('/') + name;
}

CSingleInstance::CSingleInstance(const QString& name, std::function<bool()> raise, QObject* parent)
    : QObject(parent), m_strName(SingleInstancePath(name)), m_raise(std::move(raise))
{
}

CSingleInstance::~CSingleInstance()
{
    if (m_server)
        m_server->close();
}

CSingleInstance::Role CSingleInstance::Start(int answerTimeoutMs)
{
    if (m_strName.isEmpty())
        return Role::Failed; // no folder of this user's own for the name
    // Copies starting at the same moment take turns, or both could find a
    // killed copy's socket, remove it and serve the name. A lock whose
    // holder is gone counts as free.
    QLockFile turn(m_strName + QStringLiteral(".lock"));
    turn.setStaleLockTime(0);
    if (!turn.tryLock(answerTimeoutMs * 2))
        return Role::Failed;
    {
        QLocalSocket other;
        other.connectToServer(m_strName);
        if (other.waitForConnected(answerTimeoutMs)) {
            other.write(kRaise);
            other.waitForBytesWritten(answerTimeoutMs);
            QByteArray answer;
            while (!answer.endsWith('\n') && other.waitForReadyRead(answerTimeoutMs))
                answer += other.readAll();
            return answer == kRaised ? Role::HandedOver : Role::NoWindow;
        }
    }

    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_strName)) {
        // Nobody answered above: the socket file is what a killed copy left.
        if (m_server->serverError() != QAbstractSocket::AddressInUseError)
            return Role::Failed;
        QLocalServer::removeServer(m_strName);
        if (!m_server->listen(m_strName))
            return Role::Failed;
    }
    connect(m_server, &QLocalServer::newConnection, this, &CSingleInstance::OnNewConnection);
    return Role::First;
}

void CSingleInstance::OnNewConnection()
{
    while (QLocalSocket* peer = m_server->nextPendingConnection()) {
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
            if (!peer->canReadLine())
                return;
            // Anything but the one request is ignored; the line is bounded.
            const QByteArray request = peer->readLine(64);
            if (request == kRaise)
                peer->write(m_raise && m_raise() ? kRaised : kNoWindow);
            peer->disconnectFromServer();
        });
    }
}

bool RaiseWindowTitled(const QStringList& titles)
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || !titles.contains(w->windowTitle()))
            continue;
        if (w->isMinimized())
            w->showNormal();
        w->raise();
        w->activateWindow();
        return true;
    }
    return false;
}

} // namespace orv::client
