#pragma once
// Helpers of the desktop client's tests: message boxes answered and read
// instead of shown, actions on a modal dialog once it opens, controls found
// by their id, screenshots under the build tree.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <functional>
#include <initializer_list>
#include <utility>
#include <memory>
#include <string>
#include <vector>

#include "client/gui/ClientDlg.h"
#include "client/gui/MessageBoxes.h"

namespace guitest {

// A timer delay (ms) no test waits out: the window's own queries stay off
// unless a test starts them.
constexpr int kNever = 3600000;

// Answers every box (OK, or the given answer to questions) and keeps what
// it was asked, for the time of its life.
class BoxRecorder {
public:
    explicit BoxRecorder(QMessageBox::StandardButton questionAnswer = QMessageBox::Yes);
    ~BoxRecorder();

    std::vector<orv::client::BoxCall> calls;
    // Runs inside the box, before it is answered (the state a shown box sees).
    std::function<void(const orv::client::BoxCall&)> onBox;

    std::vector<QString> Texts() const;
    QString Last() const { return calls.empty() ? QString() : calls.back().text; }

private:
    QMessageBox::StandardButton m_questionAnswer;
};

// Runs action once a modal dialog titled `title` is the active modal
// widget (checked every 10 ms from the event loop, up to timeoutMs; a
// failure when none came, unless it may not come).
enum class Expect { Opens, MayOpen };
void WhenModal(const QString& title, std::function<void(QWidget*)> action, int timeoutMs = 20000,
               Expect expect = Expect::Opens);

// Processes events until condition holds or timeoutMs pass.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 20000);

template <class T>
T* Find(QWidget* parent, int id)
{
    return parent->findChild<T*>(QString::number(id));
}
inline QLineEdit* Edit(QWidget* parent, int id) { return Find<QLineEdit>(parent, id); }
inline QPushButton* Button(QWidget* parent, int id) { return Find<QPushButton>(parent, id); }

// Each field (by id) shows its text.
void ExpectFields(QWidget* window, std::initializer_list<std::pair<int, const char*>> fields);

// Saves the widget as <build>/screenshots/<name>.png; the path, or empty.
QString Screenshot(QWidget* widget, const QString& name);

// Saves the whole screen of widget (every window on it) the same way.
QString ScreenShot(QWidget* widget, const QString& name);

// A program folder with conf/config.ini of these lines.
void WriteConfig(const std::string& folder, const std::string& ini);
// The client's settings for a server on the loopback.
std::string ServerIni(int port, int user = 0);

struct LoginSteps {
    int user = 0;
    std::string password = "123456";
    // Runs in the open login dialog just before "登录" (e.g. to point the
    // file at another server for the main window).
    std::function<void()> beforeLogin;
};

// The main window of folder after a login through its dialog, shown; the
// timers take the given delays (the first query, the periodic one).
// Null when the login did not succeed.
std::unique_ptr<orv::client::CClientDlg> LogIn(const std::string& folder, const LoginSteps& steps,
                                               int firstMs, int periodicMs,
                                               std::unique_ptr<orv::client::CVideoLink> video =
                                                   orv::client::MakeVideoLink());

} // namespace guitest
