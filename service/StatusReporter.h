#pragma once
// The service's status towards the service manager, owned by the service
// object. The service thread and the manager's control handler both report
// it, so it is kept under a lock of its own.
#include <cstdint>
#include <mutex>

#include "platform/ServiceHost.h"

namespace orv {

class StatusReporter {
public:
    StatusReporter() { m_status.dwServiceType = platform::SERVICE_WIN32_OWN_PROCESS; }
    StatusReporter(const StatusReporter&) = delete;
    StatusReporter& operator=(const StatusReporter&) = delete;

    // The manager's handle once the control handler is registered; until
    // then a report only records the state.
    void SetHandle(platform::SERVICE_STATUS_HANDLE handle)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_handle = handle;
    }
    void Report(uint32_t state, uint32_t controls)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_status.dwCurrentState = state;
        m_status.dwControlsAccepted = controls;
        m_status.dwWin32ExitCode = 0;
        m_status.dwServiceSpecificExitCode = 0;
        m_status.dwCheckPoint = 0;
        m_status.dwWaitHint = 0;
        if (m_handle != nullptr)
            platform::SetServiceStatus(m_handle, m_status);
    }
    // 0 before the first report.
    uint32_t CurrentState() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_status.dwCurrentState;
    }

private:
    mutable std::mutex m_mutex;
    platform::SERVICE_STATUS m_status;
    platform::SERVICE_STATUS_HANDLE m_handle = nullptr;
};

} // namespace orv
