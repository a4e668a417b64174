#pragma once
// The service manager on Linux: systemd, reached over D-Bus with sd-bus.
// Opening the manager connects (SystemdConnection.h) and reads the manager's
// version; a service "X" is the unit "X.service".
#include <functional>
#include <string>
#include <vector>
#include <systemd/sd-bus.h>

#include "purger/ServiceManager.h"

namespace purger {

class CSystemdServiceManager : public CServiceManager {
public:
    // Makes the connection to talk to; a negative errno on failure.
    using Connector = std::function<int(sd_bus** bus)>;

    // The system bus, or systemd's own socket (SystemdAddresses).
    CSystemdServiceManager();
    explicit CSystemdServiceManager(Connector connector);
    ~CSystemdServiceManager() override;
    CSystemdServiceManager(const CSystemdServiceManager&) = delete;
    CSystemdServiceManager& operator=(const CSystemdServiceManager&) = delete;

    bool OpenManager() override;
    bool OpenService(const std::string& serviceName) override;
    bool ControlStop() override;
    bool QueryStatus(uint32_t& currentState) override;
    bool DeleteService() override;
    void CloseService() override;
    void CloseManager() override;
    uint32_t LastError() const override { return m_lastError; }
    std::string LastErrorText() const override { return m_lastErrorText; }

private:
    bool Succeed();
    bool Fail(uint32_t code, const std::string& text);
    bool FailCall(const char* call, sd_bus_error* error, int r);
    // A string property of the open unit; false (with the error kept) on failure.
    bool UnitProperty(const char* name, std::string& value);
    bool CallWithUnitName(const char* method, std::string* objectPath);
    bool DisableUnitFile();
    bool RemoveUnitFile(const std::string& fragmentPath);
    bool UnitPropertyList(const char* name, std::vector<std::string>& values);
    // The unit's file and drop-ins as systemd names them now; appends what it removed.
    bool RemoveUnitFiles(std::vector<std::string>* removed);

    Connector m_connector;
    sd_bus* m_bus = nullptr;
    std::string m_unitName;
    std::string m_unitPath;
    uint32_t m_lastError = ERROR_SUCCESS;
    std::string m_lastErrorText;
};

} // namespace purger
