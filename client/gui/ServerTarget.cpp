/*
 * Builds a client from the target's address, port and mask, and applies the process-wide time-out
 * override in force at that moment.
 */
#include "client/gui/ServerTarget.h"

#include <atomic>

namespace orv::client {

namespace {
std::atomic<int> g_timeOutOverride {0};
}

COperatorClient ServerTarget::Client() const
{
    COperatorClient client(strIp, nPort, byPasswordMask);
    client.SetTimeOutOverride(g_timeOutOverride.load());
    return client;
}

void SetRequestTimeOutOverride(int seconds)
{
    g_timeOutOverride = seconds;
}

} // namespace orv::client
