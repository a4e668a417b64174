#pragma once
// "用户删除": removes user 1..9 from the controller (administrator).
#include "client/gui/UserEditDialog.h"

namespace orv::client {

class CDlgDelUser : public CUserEditDialog {
public:
    explicit CDlgDelUser(ServerTarget target, QWidget* parent = nullptr);

protected:
    RequestResult Send(COperatorClient& client, int user) override;
};

} // namespace orv::client
