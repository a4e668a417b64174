#pragma once
// Where the dialogs send their requests: the server address and port their
// opener hands them, and the password mask of the client's configuration.
#include <cstdint>
#include <string>

#include "client/core/OperatorClient.h"

namespace orv::client {

struct ServerTarget {
    std::string strIp;
    int nPort = 9090;
    uint8_t byPasswordMask = msg::kDefaultPasswordMask;

    COperatorClient Client() const;
};

// Test seam: every request's send/receive time-out in seconds (0: each
// request's own).
void SetRequestTimeOutOverride(int seconds);

} // namespace orv::client
