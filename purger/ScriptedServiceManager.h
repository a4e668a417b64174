#pragma once
// A service manager that plays a scripted service, for tests of the removal:
// which calls fail with which code, the states the status queries see after
// the stop control, and a record of what was done.
#include <string>
#include <vector>

#include "purger/ServiceManager.h"

namespace purger {

struct ServiceScript {
    uint32_t openManagerError = ERROR_SUCCESS;
    uint32_t openServiceError = ERROR_SUCCESS; // ERROR_SERVICE_DOES_NOT_EXIST: not installed
    uint32_t stopError = ERROR_SUCCESS;        // ERROR_SERVICE_NOT_ACTIVE: installed but stopped
    // State seen by each status query after the stop control; the last one repeats.
    std::vector<uint32_t> states = {SERVICE_STOPPED};
    // The query with this number (1 = first) and every later one fails; 0: none fails.
    int failingQuery = 0;
    uint32_t queryError = ERROR_ACCESS_DENIED;
    uint32_t deleteError = ERROR_SUCCESS;      // ERROR_SERVICE_MARKED_FOR_DELETE: already marked
};

class CScriptedServiceManager : public CServiceManager {
public:
    explicit CScriptedServiceManager(ServiceScript script) : m_script(std::move(script)) {}

    bool OpenManager() override;
    bool OpenService(const std::string& serviceName) override;
    bool ControlStop() override;
    bool QueryStatus(uint32_t& currentState) override;
    bool DeleteService() override;
    void CloseService() override;
    void CloseManager() override;
    uint32_t LastError() const override { return m_lastError; }
    std::string LastErrorText() const override { return "scripted"; }

    // What happened, in order: "OpenManager", "OpenService Service", ...
    const std::vector<std::string>& Calls() const { return m_calls; }
    int StatusQueries() const { return m_queries; }
    bool Deleted() const { return m_deleted; }
    bool ManagerOpen() const { return m_managerOpen; }
    bool ServiceOpen() const { return m_serviceOpen; }

private:
    bool Result(uint32_t error);

    ServiceScript m_script;
    uint32_t m_lastError = ERROR_SUCCESS;
    std::vector<std::string> m_calls;
    int m_queries = 0;
    bool m_deleted = false;
    bool m_managerOpen = false;
    bool m_serviceOpen = false;
};

} // namespace purger
