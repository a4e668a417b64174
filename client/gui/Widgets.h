#pragma once
// Small builders shared by the dialogs: controls named by their id, fields
// that take digits only, the application icon.
#include <QIcon>
#include <QString>

class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace orv::client {

// The application icon (also set on every window).
QIcon ClientIcon();

// A button whose object name is its id and whose accessible name is its text.
// Never a default button: Return in a field must not press it by accident.
QPushButton* MakeButton(const QString& text, int id, QWidget* parent);

// An edit of at most maxLength characters; digitsOnly refuses everything
// but 0-9 as it is typed; password hides the text.
enum class EditKind { Text, Digits, Password };
QLineEdit* MakeEdit(int id, int maxLength, EditKind kind, QWidget* parent);

// The user number list "from" to "9".
QComboBox* MakeUserList(int id, int from, QWidget* parent);

// A label standing beside its field and naming it (its buddy), so screen
// readers and automation name the field by the label's text.
QLabel* MakeBuddyLabel(const QString& text, QWidget* field, QWidget* parent);

// A form row "label: field"; the label is the field's buddy, so screen
// readers and automation name the field by the label's text.
void AddRow(QFormLayout* form, const QString& label, QWidget* field);

// The text of a field as the request library takes it (UTF-8 bytes).
std::string FieldText(const QLineEdit* edit);

} // namespace orv::client
