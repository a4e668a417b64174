// systemd's unit states and bus errors as the removal reads them.
#include "purger/ServiceManager.h"
#include "purger/UnitStates.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace purger;

TEST(UnitStates, ActiveStatesAsServiceStates)
{
    const struct {
        const char* activeState;
        uint32_t state;
    } cases[] = {
        {"active", SERVICE_RUNNING},     {"reloading", SERVICE_RUNNING},
        {"activating", SERVICE_RUNNING}, {"deactivating", SERVICE_STOP_PENDING},
        {"inactive", SERVICE_STOPPED},   {"failed", SERVICE_STOPPED},
        {"maintenance", SERVICE_RUNNING}, {"", SERVICE_RUNNING},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ServiceStateOfActiveState(c.activeState), c.state) << c.activeState;
}

TEST(UnitStates, OnlyNotFoundIsAMissingUnit)
{
    EXPECT_TRUE(IsMissingLoadState("not-found"));
    for (const char* state : {"loaded", "masked", "error", "bad-setting", "stub", "merged"})
        EXPECT_FALSE(IsMissingLoadState(state)) << state;
}

TEST(UnitStates, BusErrorsAsErrorCodes)
{
    // Error names as systemd and the bus daemon send them.
    const struct {
        const char* name;
        int negativeErrno;
        uint32_t code;
    } cases[] = {
        {"org.freedesktop.systemd1.NoSuchUnit", -ENOENT, ERROR_SERVICE_DOES_NOT_EXIST},
        {"org.freedesktop.systemd1.OnlyByDependency", -EINVAL, ERROR_INVALID_SERVICE_CONTROL},
        {"org.freedesktop.systemd1.UnitMasked", -ERFKILL, ERROR_INVALID_SERVICE_CONTROL},
        {"org.freedesktop.DBus.Error.AccessDenied", -EACCES, ERROR_ACCESS_DENIED},
        {"org.freedesktop.DBus.Error.InteractiveAuthorizationRequired", -EACCES, ERROR_ACCESS_DENIED},
        {"org.freedesktop.DBus.Error.ServiceUnknown", -EHOSTUNREACH, RPC_S_SERVER_UNAVAILABLE},
        {"org.freedesktop.DBus.Error.NoReply", -ETIMEDOUT, ERROR_SERVICE_REQUEST_TIMEOUT},
        {"org.freedesktop.DBus.Error.UnknownObject", -ENXIO, ERROR_INVALID_FUNCTION},
        // Unknown names fall back to the errno the call returned.
        {"org.example.Odd", -EPERM, ERROR_ACCESS_DENIED},
        // No reply at all: the errno of the socket.
        {"", -ENOENT, RPC_S_SERVER_UNAVAILABLE},
        {"", -ECONNREFUSED, RPC_S_SERVER_UNAVAILABLE},
        {"", -ECONNRESET, RPC_S_SERVER_UNAVAILABLE},
        {"", -ETIMEDOUT, ERROR_SERVICE_REQUEST_TIMEOUT},
        {"", -EIO, ERROR_GEN_FAILURE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorOfBusFailure(c.name, c.negativeErrno), c.code) << c.name << " " << c.negativeErrno;
}
