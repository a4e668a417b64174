/*
 * Drives the client's windows from a test without anyone at the screen. Modal dialogs block their
 * caller, so WhenModal arms a timer beforehand that acts from inside the dialog's own event loop,
 * and LogIn uses it to get through the login. BoxRecorder replaces message boxes through a
 * process-wide handler for as long as it lives. WaitUntil keeps events flowing while a test waits
 * for a condition.
 */
#include "GuiSupport.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

#include "tests/support/Files.h"

namespace guitest {

BoxRecorder::BoxRecorder(QMessageBox::StandardButton questionAnswer) : m_questionAnswer(questionAnswer)
{
    // The handler keeps this pointer, so the recorder must stay where it is until its destructor
    // clears the handler. Recorders do not nest: the end of an inner one leaves no handler for the
    // outer.
    orv::client::SetMessageBoxHandler([this](const orv::client::BoxCall& call) {
        // Stored before onBox runs, so onBox already finds this call at the end of calls.
        calls.push_back(call);
        if (onBox)
            onBox(call);
        return call.kind == orv::client::BoxKind::Question ? m_questionAnswer : QMessageBox::Ok;
    });
}

BoxRecorder::~BoxRecorder()
{
    orv::client::SetMessageBoxHandler(nullptr);
}

std::vector<QString> BoxRecorder::Texts() const
{
    std::vector<QString> texts;
    for (const auto& c : calls)
        texts.push_back(c.text);
    return texts;
}

void WhenModal(const QString& title, std::function<void(QWidget*)> action, int timeoutMs, Expect expect)
{
    // Owned by the application and not the caller, because it has to go on firing after this
    // function has returned.
    auto* timer = new QTimer(qApp);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, [timer, title, action, clock, timeoutMs, expect] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->windowTitle() == title) {
            // Stopped before the action, which may run an event loop itself; otherwise the timer
            // could fire again there and repeat the action on the same dialog.
            timer->stop();
            timer->deleteLater();
            action(modal);
        } else if (clock->elapsed() > timeoutMs) {
            timer->stop();
            timer->deleteLater();
            if (expect == Expect::Opens)
                ADD_FAILURE() << "no dialog " << title.toStdString();
        }
    });
    timer->start(10);
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        // One last look after the time is up, for a condition met during the final round of
        // events.
        if (clock.elapsed() > timeoutMs)
            return condition();
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

void ExpectFields(QWidget* window, std::initializer_list<std::pair<int, const char*>> fields)
{
    for (const auto& [id, text] : fields) {
        QLineEdit* field = Edit(window, id);
        ASSERT_NE(field, nullptr) << id;
        EXPECT_EQ(field->text(), QString::fromUtf8(text)) << id;
    }
}

QString Screenshot(QWidget* widget, const QString& name)
{
    const QString dir = QStringLiteral(ORV_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    // Resizes the widget itself to its size hint, so it can have another size after the picture.
    widget->adjustSize();
    return widget->grab().save(path) ? path : QString();
}

QString ScreenShot(QWidget* widget, const QString& name)
{
    const QString dir = QStringLiteral(ORV_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    QScreen* screen = widget->screen();
    return screen && screen->grabWindow(0).save(path) ? path : QString();
}

void WriteConfig(const std::string& folder, const std::string& ini)
{
    // A failed ASSERT leaves just this function; the calling test goes on with the failure
    // recorded.
    ASSERT_TRUE(orvtest::WriteAll(folder + "/conf/config.ini", ini));
}

std::string ServerIni(int port, int user)
{
    return "[serverparam]\nserverip=127.0.0.1\nserverport=" + std::to_string(port) + "\n[loginuser]\nusernumber=" +
           std::to_string(user) + "\n";
}

std::unique_ptr<orv::client::CClientDlg> LogIn(const std::string& folder, const LoginSteps& steps, int firstMs,
                                               int periodicMs, std::unique_ptr<orv::client::CVideoLink> video)
{
    auto dlg = std::make_unique<orv::client::CClientDlg>(folder, std::move(video));
    dlg->SetTimerIntervals(firstMs, periodicMs);
    // Armed before Initialize, which does not return until the login dialog has closed. That also
    // keeps the reference to steps valid while the action runs.
    WhenModal(QStringLiteral("管理员登录"), [&steps](QWidget* login) {
        Find<QComboBox>(login, 1005)->setCurrentIndex(steps.user);
        Edit(login, 1006)->setText(QString::fromStdString(steps.password));
        if (steps.beforeLogin)
            steps.beforeLogin();
        Button(login, 1)->click();
        // A successful login has hidden the dialog by now. Closing a refused one lets Initialize
        // return false, and the caller gets null in place of a hang.
        if (login->isVisible())
            login->close(); // refused: the program would end
    });
    if (!dlg->Initialize())
        return nullptr;
    dlg->show();
    QApplication::setActiveWindow(dlg.get());
    return dlg;
}

} // namespace guitest
