#pragma once
// What the remover needs of a service control manager: open it, open one
// service, send the stop control, read the current state, delete the
// registration, close. Each call reports failure by result and keeps a
// Windows-style error code (the codes the removal decides on) and a text
// for the journal.
#include <cstdint>
#include <string>

namespace purger {

// Service states as the manager reports them.
enum : uint32_t {
    SERVICE_STOPPED = 1,
    SERVICE_STOP_PENDING = 3,
    SERVICE_RUNNING = 4,
};

// Error codes the removal looks at, and the few others a backend reports.
enum : uint32_t {
    ERROR_SUCCESS = 0,
    ERROR_INVALID_FUNCTION = 1,
    ERROR_ACCESS_DENIED = 5,
    ERROR_NOT_ENOUGH_MEMORY = 8,
    ERROR_GEN_FAILURE = 31,
    ERROR_INVALID_SERVICE_CONTROL = 1052,
    ERROR_SERVICE_REQUEST_TIMEOUT = 1053,
    ERROR_SERVICE_DOES_NOT_EXIST = 1060,
    ERROR_SERVICE_NOT_ACTIVE = 1062,
    ERROR_SERVICE_MARKED_FOR_DELETE = 1072,
    RPC_S_SERVER_UNAVAILABLE = 1722,
};

class CServiceManager {
public:
    virtual ~CServiceManager() = default;

    virtual bool OpenManager() = 0;
    // The service must be known to the manager; ERROR_SERVICE_DOES_NOT_EXIST otherwise.
    virtual bool OpenService(const std::string& serviceName) = 0;
    // Fails (ERROR_SERVICE_NOT_ACTIVE) when the service is not running.
    virtual bool ControlStop() = 0;
    virtual bool QueryStatus(uint32_t& currentState) = 0;
    virtual bool DeleteService() = 0;
    virtual void CloseService() = 0;
    virtual void CloseManager() = 0;

    // Of the last failed call.
    virtual uint32_t LastError() const = 0;
    virtual std::string LastErrorText() const = 0;
};

} // namespace purger
