#pragma once
// The program: "-version", one copy per session, then the main window with
// its login until the operator closes it.
#include <QStringList>
#include <string>

namespace orv::client {

class CClientApp {
public:
    // programFolder: where conf/ and data/ are; instanceName: the
    // single-instance name (tests use their own).
    CClientApp(std::string programFolder, QString instanceName);

    // The whole run; returns the exit code.
    int Run(const QStringList& arguments);

    // True for a command line that is "-version" once trimmed, in any case.
    static bool IsVersionRequest(const QStringList& arguments);

private:
    std::string m_strProgramFolder;
    QString m_strInstanceName;
};

} // namespace orv::client
