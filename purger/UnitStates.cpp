#include "purger/UnitStates.h"

#include <cerrno>

#include "purger/ServiceManager.h"

namespace purger {

uint32_t ServiceStateOfActiveState(std::string_view activeState)
{
    if (activeState == "deactivating")
        return SERVICE_STOP_PENDING;
    if (IsStoppedActiveState(activeState))
        return SERVICE_STOPPED;
    return SERVICE_RUNNING;
}

bool IsStoppedActiveState(std::string_view activeState)
{
    return activeState == "inactive" || activeState == "failed";
}

bool IsMissingLoadState(std::string_view loadState)
{
    return loadState == "not-found";
}

namespace {

struct NamedError {
    std::string_view name;
    uint32_t code;
};

constexpr NamedError kNamedErrors[] = {
    {"org.freedesktop.systemd1.NoSuchUnit", ERROR_SERVICE_DOES_NOT_EXIST},
    {"org.freedesktop.systemd1.LoadFailed", ERROR_SERVICE_DOES_NOT_EXIST},
    {"org.freedesktop.systemd1.OnlyByDependency", ERROR_INVALID_SERVICE_CONTROL},
    {"org.freedesktop.systemd1.JobTypeNotApplicable", ERROR_INVALID_SERVICE_CONTROL},
    {"org.freedesktop.systemd1.UnitMasked", ERROR_INVALID_SERVICE_CONTROL},
    {"org.freedesktop.systemd1.TransactionIsDestructive", ERROR_INVALID_SERVICE_CONTROL},
    {"org.freedesktop.systemd1.ShuttingDown", ERROR_INVALID_SERVICE_CONTROL},
    {"org.freedesktop.DBus.Error.AccessDenied", ERROR_ACCESS_DENIED},
    {"org.freedesktop.DBus.Error.AuthFailed", ERROR_ACCESS_DENIED},
    {"org.freedesktop.DBus.Error.InteractiveAuthorizationRequired", ERROR_ACCESS_DENIED},
    {"org.freedesktop.DBus.Error.ServiceUnknown", RPC_S_SERVER_UNAVAILABLE},
    {"org.freedesktop.DBus.Error.NameHasNoOwner", RPC_S_SERVER_UNAVAILABLE},
    {"org.freedesktop.DBus.Error.NoServer", RPC_S_SERVER_UNAVAILABLE},
    {"org.freedesktop.DBus.Error.Disconnected", RPC_S_SERVER_UNAVAILABLE},
    {"org.freedesktop.DBus.Error.NoReply", ERROR_SERVICE_REQUEST_TIMEOUT},
    {"org.freedesktop.DBus.Error.Timeout", ERROR_SERVICE_REQUEST_TIMEOUT},
    {"org.freedesktop.DBus.Error.TimedOut", ERROR_SERVICE_REQUEST_TIMEOUT},
    {"org.freedesktop.DBus.Error.NoMemory", ERROR_NOT_ENOUGH_MEMORY},
    {"org.freedesktop.DBus.Error.UnknownMethod", ERROR_INVALID_FUNCTION},
    {"org.freedesktop.DBus.Error.UnknownObject", ERROR_INVALID_FUNCTION},
    {"org.freedesktop.DBus.Error.UnknownInterface", ERROR_INVALID_FUNCTION},
    {"org.freedesktop.DBus.Error.UnknownProperty", ERROR_INVALID_FUNCTION},
};

} // namespace

uint32_t ErrorOfBusFailure(std::string_view errorName, int negativeErrno)
{
    for (const NamedError& e : kNamedErrors)
        if (e.name == errorName)
            return e.code;
    switch (-negativeErrno) {
    case ENOENT:
    case ECONNREFUSED:
    case ECONNRESET:
    case ENOTCONN:
    case EPIPE:
    case ESHUTDOWN:
    case ENXIO:
        return RPC_S_SERVER_UNAVAILABLE;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case ETIMEDOUT:
        return ERROR_SERVICE_REQUEST_TIMEOUT;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_GEN_FAILURE;
    }
}

} // namespace purger
