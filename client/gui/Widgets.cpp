/*
 * Creates the dialogs' controls with the settings they share. The numeric id becomes the object
 * name, and visible texts double as accessible names. Each control gets a parent that owns it, so
 * callers keep plain pointers.
 */
#include "client/gui/Widgets.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include "common/controller/ControllerProtocol.h"

// The icon lives in the static library's resources, which the linker keeps
// only when something names them.
static void InitClientResources()
{
    // Q_INIT_RESOURCE cannot be used inside a namespace, so this helper stands outside
    // orv::client.
    Q_INIT_RESOURCE(Client);
}

namespace orv::client {

QIcon ClientIcon()
{
    static const QIcon icon = [] {
        InitClientResources();
        return QIcon(QStringLiteral(":/orvelle/Client.svg"));
    }();
    return icon;
}

QPushButton* MakeButton(const QString& text, int id, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::number(id));
    button->setAccessibleName(text);
    button->setAutoDefault(false);
    return button;
}

QLineEdit* MakeEdit(int id, int maxLength, EditKind kind, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::number(id));
    edit->setMaxLength(maxLength);
    if (kind != EditKind::Text) {
        // The star also accepts an empty text, so the field can be cleared.
        static const QRegularExpression digits(QStringLiteral("[0-9]*"));
        edit->setValidator(new QRegularExpressionValidator(digits, edit));
    }
    if (kind == EditKind::Password) {
        edit->setEchoMode(QLineEdit::Password);
        edit->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhHiddenText | Qt::ImhSensitiveData);
    }
    return edit;
}

QComboBox* MakeUserList(int id, int from, QWidget* parent)
{
    auto* list = new QComboBox(parent);
    list->setObjectName(QString::number(id));
    // A start above kMaxUserNumber gives an empty list.
    for (int n = from; n <= ctl::kMaxUserNumber; ++n)
        list->addItem(QString::number(n));
    return list;
}

QLabel* MakeBuddyLabel(const QString& text, QWidget* field, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setBuddy(field);
    field->setAccessibleName(text);
    return label;
}

void AddRow(QFormLayout* form, const QString& label, QWidget* field)
{
    // While the form is not yet part of a widget's layout, parentWidget is null and the label
    // starts without a parent; it gets one when the form's layout is added to the widget's, as in
    // CUserEditDialog's constructor.
    form->addRow(MakeBuddyLabel(label, field, form->parentWidget()), field);
}

std::string FieldText(const QLineEdit* edit)
{
    return edit->text().toStdString();
}

} // namespace orv::client
