#pragma once
// Every message box of the client goes through here: a standard QMessageBox
// with the system's text, or, in tests, a handler that reads the text and
// answers instead of blocking.
#include <QMessageBox>
#include <QString>
#include <functional>

class QWidget;

namespace orv::client {

enum class BoxKind { Information, Warning, Question };

struct BoxCall {
    QWidget* parent = nullptr;
    BoxKind kind = BoxKind::Information;
    QString text;
};

using BoxHandler = std::function<QMessageBox::StandardButton(const BoxCall&)>;

// An empty handler restores the real boxes.
void SetMessageBoxHandler(BoxHandler handler);

// An OK box; information for outcomes that went well, warning otherwise.
void ShowMessage(QWidget* parent, BoxKind kind, const QString& text);
// A Yes/No question; true only for Yes.
bool AskYesNo(QWidget* parent, const QString& text);

} // namespace orv::client
