#pragma once
// The pattern of the four user-editing dialogs: a user number list (1011),
// a form of fields, "确定" and "取消". OK runs the dialog's checks, sends its
// one request, shows the outcome and closes after a success; another user
// picked in the list empties the dialog's fields.
#include <QString>

#include "client/core/OperatorClient.h"
#include "client/gui/RequestDialog.h"
#include "client/gui/ServerTarget.h"

class QComboBox;
class QFormLayout;
class QPushButton;

namespace orv::client {

class CUserEditDialog : public CRequestDialog {
public:
    void accept() override; // "确定"

protected:
    // listFrom: the first user number of the list (1 for add and delete).
    CUserEditDialog(const QString& caption, int resourceId, int listFrom, ServerTarget target, QWidget* parent);

    // Adds "label: field" to the form.
    void AddField(const QString& label, QWidget* field);
    // The user number of the selected entry.
    int SelectedUser() const;
    QComboBox* UserList() const { return m_cbUserNumber; }

    // A refusal before any connection: the text in a warning box.
    void Refuse(const char* utf8Text);

    // What a new selection empties.
    virtual void ClearInputs() {}
    // False after showing why the input is refused.
    virtual bool CheckInputs() { return true; }
    // The request; runs off the window's thread, so it reads only copies.
    virtual RequestResult Send(COperatorClient& client, int user) = 0;
    // Copies of the fields for Send, taken on the window's thread.
    virtual void TakeInputs() {}

private:
    QComboBox* m_cbUserNumber;
    QFormLayout* m_form;
    QPushButton* m_btnOk;
    QPushButton* m_btnCancel;
    ServerTarget m_target;
    int m_nListFrom;
};

} // namespace orv::client
