#include "purger/RemoveService.h"

namespace purger {

namespace {

void Journal(const RemovalEnv& env, const std::string& step, const CServiceManager& scm)
{
    if (env.journal)
        env.journal(step + ": error " + std::to_string(scm.LastError()) + " (" + scm.LastErrorText() + ")");
}

void Wait(const RemovalEnv& env, uint32_t ms)
{
    if (env.wait)
        env.wait(ms);
}

} // namespace

bool RemoveService(CServiceManager& scm, const RemovalEnv& env)
{
    if (!scm.OpenManager()) {
        Journal(env, "open the service manager", scm);
        return false;
    }
    if (!scm.OpenService(kServiceName)) {
        const uint32_t code = scm.LastError();
        if (code != ERROR_SERVICE_DOES_NOT_EXIST)
            Journal(env, std::string("open the service ") + kServiceName, scm);
        scm.CloseManager();
        return code == ERROR_SERVICE_DOES_NOT_EXIST;
    }

    if (scm.ControlStop()) {
        Wait(env, kStopSettleMs);
        // Until a query answers, the service is where the stop control found it.
        uint32_t state = SERVICE_RUNNING;
        bool queryFailed = false;
        for (;;) {
            uint32_t queried = 0;
            if (!scm.QueryStatus(queried)) {
                queryFailed = true;
                break;
            }
            state = queried;
            if (state != SERVICE_STOP_PENDING)
                break;
            Wait(env, kStopPollMs);
        }
        if (state != SERVICE_STOPPED) {
            if (queryFailed)
                Journal(env, "query the service status", scm);
            else if (env.journal)
                env.journal("the service did not stop (state " + std::to_string(state) + "); left installed");
            scm.CloseService();
            scm.CloseManager();
            return false;
        }
    } else if (scm.LastError() != ERROR_SERVICE_NOT_ACTIVE) {
        // Not the usual "was not running": worth a line, but the delete still follows.
        Journal(env, "stop the service", scm);
    }
    // A refused stop (the service was not running) goes straight on to the delete.

    const bool deleted = scm.DeleteService();
    const uint32_t code = deleted ? ERROR_SUCCESS : scm.LastError();
    if (!deleted && code != ERROR_SERVICE_MARKED_FOR_DELETE)
        Journal(env, "delete the service", scm);
    scm.CloseService();
    scm.CloseManager();
    return deleted || code == ERROR_SERVICE_MARKED_FOR_DELETE;
}

} // namespace purger
