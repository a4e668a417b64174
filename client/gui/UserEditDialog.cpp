/*
 * Builds the common user-editing form and carries a request from the OK button to its outcome box.
 * Derived dialogs add their rows through AddField, and accept calls CheckInputs, TakeInputs and
 * Send in that order. Send runs on RunBusy's worker thread, so the user number and the client are
 * prepared before it starts.
 */
#include "client/gui/UserEditDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

#include "client/core/ControlIds.h"
#include "client/gui/MessageBoxes.h"
#include "client/gui/Widgets.h"

namespace orv::client {

CUserEditDialog::CUserEditDialog(const QString& caption, int resourceId, int listFrom, ServerTarget target,
                                 QWidget* parent)
    : CRequestDialog(parent), m_target(std::move(target)), m_nListFrom(listFrom)
{
    setWindowTitle(caption);
    setWindowIcon(ClientIcon());
    setObjectName(QString::number(resourceId));

    m_cbUserNumber = MakeUserList(ids::useredit::kUserNumber, listFrom, this);
    m_form = new QFormLayout;
    AddField(QStringLiteral("用户号:"), m_cbUserNumber);

    m_btnOk = MakeButton(QStringLiteral("确定"), ids::kOk, this);
    // MakeButton turns auto-default off, so Return presses OK only because of this call.
    m_btnOk->setDefault(true);
    m_btnCancel = MakeButton(QStringLiteral("取消"), ids::kCancel, this);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(m_btnOk, QDialogButtonBox::AcceptRole);
    buttons->addButton(m_btnCancel, QDialogButtonBox::RejectRole);
    connect(m_btnOk, &QPushButton::clicked, this, &CUserEditDialog::accept);
    connect(m_btnCancel, &QPushButton::clicked, this, &CUserEditDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(m_form);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Connected after the list is filled: adding the first entry changes the current index, and
    // ClearInputs must not be called from the constructor.
    connect(m_cbUserNumber, &QComboBox::currentIndexChanged, this, [this] { ClearInputs(); });
}

void CUserEditDialog::AddField(const QString& label, QWidget* field)
{
    AddRow(m_form, label, field);
    if (m_form->rowCount() == 1)
        field->setMinimumWidth(field->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 18);
}

int CUserEditDialog::SelectedUser() const
{
    // The entries are consecutive numbers, so with a list from 1 the index 2 means user 3.
    return m_cbUserNumber->currentIndex() + m_nListFrom;
}

void CUserEditDialog::Refuse(const char* utf8Text)
{
    ShowMessage(this, BoxKind::Warning, QString::fromUtf8(utf8Text));
}

void CUserEditDialog::accept()
{
    if (IsBusy() || !CheckInputs())
        return;
    TakeInputs();
    const int user = SelectedUser();
    COperatorClient client = m_target.Client();
    const RequestResult r = RunBusy<RequestResult>([&] { return Send(client, user); });
    const QString text = QString::fromStdString(r.TextUtf8());
    // A failure leaves the dialog open with its fields as they were, ready for another try.
    if (!r.bOk) {
        ShowMessage(this, BoxKind::Warning, text);
        return;
    }
    if (!text.isEmpty())
        ShowMessage(this, BoxKind::Information, text);
    CRequestDialog::accept();
}

} // namespace orv::client
