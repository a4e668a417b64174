/*
 * Runs a request on a worker thread while a local event loop keeps the dialog painted. RunBusyVoid
 * holds m_bBusy set for that wait, and reject and closeEvent refuse to close the dialog as long as
 * it is set.
 */
#include "client/gui/RequestDialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QPointer>
#include <thread>

namespace orv::client {

CRequestDialog::CRequestDialog(QWidget* parent) : QDialog(parent)
{
}

void CRequestDialog::reject()
{
    if (m_bBusy)
        return;
    QDialog::reject();
}

void CRequestDialog::closeEvent(QCloseEvent* event)
{
    if (m_bBusy) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void CRequestDialog::RunBusyVoid(const std::function<void()>& work)
{
    // Disabling the dialog takes the focus from its control, so it is noted first and given back
    // at the end.
    QPointer<QWidget> focus = focusWidget();
    m_bBusy = true;
    setEnabled(false);
    QApplication::setOverrideCursor(Qt::BusyCursor);

    QEventLoop loop;
    std::thread worker([&] {
        work();
        // Posted, so a worker that ends before the loop runs still ends it.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();

    QApplication::restoreOverrideCursor();
    setEnabled(true);
    m_bBusy = false;
    if (focus)
        focus->setFocus();
}

} // namespace orv::client
