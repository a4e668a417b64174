/*
 * Shows the client's notices and yes/no questions. ShowMessage and AskYesNo both go through Show,
 * which either runs a modal QMessageBox or, when a handler is installed, lets that answer instead.
 */
#include "client/gui/MessageBoxes.h"

#include <QAbstractButton>
#include <utility>

namespace orv::client {

namespace {

BoxHandler& Handler()
{
    static BoxHandler handler;
    return handler;
}

QMessageBox::StandardButton Show(const BoxCall& call, QMessageBox::StandardButtons buttons)
{
    // The handler's return value counts as the button pressed, and no box appears.
    if (Handler())
        return Handler()(call);
    QMessageBox::Icon icon = call.kind == BoxKind::Information ? QMessageBox::Information
                             : call.kind == BoxKind::Warning   ? QMessageBox::Warning
                                                               : QMessageBox::Question;
    // The boxes carry the program's name as title, as the operators know them.
    QMessageBox box(icon, QStringLiteral("Client"), call.text, buttons, call.parent);
    box.setObjectName(QStringLiteral("messageBox"));
    // The buttons speak the system's language whatever Qt's translations are.
    const std::pair<QMessageBox::StandardButton, const char*> captions[] = {
        {QMessageBox::Ok, "确定"}, {QMessageBox::Yes, "是"}, {QMessageBox::No, "否"}};
    // A box has only the buttons asked for; button() returns null for the others, which are
    // skipped.
    for (const auto& [which, caption] : captions)
        if (QAbstractButton* button = box.button(which))
            button->setText(QString::fromUtf8(caption));
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

} // namespace

// Setting an empty handler brings the real boxes back.
void SetMessageBoxHandler(BoxHandler handler)
{
    Handler() = std::move(handler);
}

void ShowMessage(QWidget* parent, BoxKind kind, const QString& text)
{
    Show(BoxCall {parent, kind, text}, QMessageBox::Ok);
}

bool AskYesNo(QWidget* parent, const QString& text)
{
    // Any answer but Yes counts as no, including a box closed with Esc.
    return Show(BoxCall {parent, BoxKind::Question, text}, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

} // namespace orv::client
