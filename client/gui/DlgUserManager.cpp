/*
 * Shows a column of buttons, each of which opens one user-editing dialog. The constructor builds
 * the buttons from a table and connects each to its handler; the handlers create their dialog on
 * the stack with a copy of or reference to m_target and block in exec until it closes. No data
 * comes back except the password dialog's result.
 */
#include "client/gui/DlgUserManager.h"

#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

#include "client/core/ControlIds.h"
#include "client/gui/DlgAddUser.h"
#include "client/gui/DlgDelUser.h"
#include "client/gui/DlgModifyUserTel.h"
#include "client/gui/DlgUpdateUserPassword.h"
#include "client/gui/MessageBoxes.h"
#include "client/gui/Widgets.h"

namespace orv::client {

CDlgUserManager::CDlgUserManager(ServerTarget target, int userNumber, QWidget* parent)
    : QDialog(parent), m_target(std::move(target)), m_nUserNumber(userNumber)
{
    setWindowTitle(QStringLiteral("用户管理"));
    setWindowIcon(ClientIcon());
    setObjectName(QString::number(ids::users::kDialog));

    struct Entry {
        const char* text;
        int id;
        void (CDlgUserManager::*handler)();
    };
    // A further entry needs only a line here and its handler, as the loop below does the rest.
    const Entry entries[] = {
        {"添加用户", ids::users::kAdd, &CDlgUserManager::OnAddUser},
        {"删除用户", ids::users::kDelete, &CDlgUserManager::OnDelUser},
        {"用户密码修改", ids::users::kPassword, &CDlgUserManager::OnUpdatePassword},
        {"用户电话号码修改", ids::users::kTelephone, &CDlgUserManager::OnModifyTel},
    };
    auto* layout = new QVBoxLayout(this);
    for (const Entry& e : entries) {
        QPushButton* button = MakeButton(QString::fromUtf8(e.text), e.id, this);
        // Measured on the longest caption, so all buttons share one minimum width. If that caption
        // is 100 pixels wide and the height hint is 24, the minimum is 200 by 36.
        button->setMinimumSize(button->fontMetrics().horizontalAdvance(QString::fromUtf8("用户电话号码修改")) * 2,
                               button->sizeHint().height() * 3 / 2);
        layout->addWidget(button);
        connect(button, &QPushButton::clicked, this, e.handler);
    }
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void CDlgUserManager::OnAddUser()
{
    CDlgAddUser dlg(m_target, this);
    dlg.exec();
}

void CDlgUserManager::OnDelUser()
{
    CDlgDelUser dlg(m_target, this);
    dlg.exec();
}

void CDlgUserManager::OnUpdatePassword()
{
    // Administrator mode: any user's password, sent on behalf of user 0.
    CDlgUpdateUserPassword dlg(m_target, 0, this);
    // Only an accepted change is confirmed; cancelling the dialog shows nothing.
    if (dlg.exec() == QDialog::Accepted)
        ShowMessage(this, BoxKind::Information, QStringLiteral("密码已经修改成功!"));
}

void CDlgUserManager::OnModifyTel()
{
    CDlgModifyUserTel dlg(m_target, this);
    dlg.exec();
}

} // namespace orv::client
