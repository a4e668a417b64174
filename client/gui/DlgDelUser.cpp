/*
 * Removes the chosen user by passing its number to DelUser; with no input fields of its own, the
 * dialog overrides only Send.
 */
#include "client/gui/DlgDelUser.h"

#include "client/core/ControlIds.h"

namespace orv::client {

CDlgDelUser::CDlgDelUser(ServerTarget target, QWidget* parent)
    : CUserEditDialog(QStringLiteral("用户删除"), ids::useredit::kDeleteDialog, 1, std::move(target), parent)
{
}

RequestResult CDlgDelUser::Send(COperatorClient& client, int user)
{
    return client.DelUser(user);
}

} // namespace orv::client
