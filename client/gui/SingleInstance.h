#pragma once
// One copy of the client per user session: the first copy serves a local
// socket of a fixed name; a later copy connects, asks the first to bring
// its window forward and ends.
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class QLocalServer;

namespace orv::client {

extern const char kSingleInstanceName[];

class CSingleInstance : public QObject {
public:
    enum class Role {
        First,        // this copy serves the name
        HandedOver,   // another copy runs and brought its window forward
        NoWindow,     // another copy runs but showed no window
        Failed,       // the name can be neither reached nor served
    };

    // raise: the first copy's answer to a later copy, true when it brought
    // a window forward.
    CSingleInstance(const QString& name, std::function<bool()> raise, QObject* parent = nullptr);
    ~CSingleInstance() override;

    // Tries the name, then serves it. A server left behind by a killed
    // copy is removed only after a connect to it has failed.
    Role Start(int answerTimeoutMs = 3000);

private:
    void OnNewConnection();

    QString m_strName;
    std::function<bool()> m_raise;
    QLocalServer* m_server = nullptr;
};

// Where the socket of that name lives: the user's runtime folder
// ($XDG_RUNTIME_DIR), else a folder of the user's own below the temporary
// folder ($TMPDIR or /tmp, "runtime-<user>", 0700); empty when that folder
// is another user's.
QString SingleInstancePath(const QString& name);

// Brings the first visible window captioned one of `titles` forward; false when none.
bool RaiseWindowTitled(const QStringList& titles);

} // namespace orv::client
