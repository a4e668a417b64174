#pragma once
// The real programs for end-to-end tests: ctlsim on a pseudo-terminal and
// Service on it, in a program folder of its own below a test folder.
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"

namespace clienttest {

class ServiceProcessRig {
public:
    // Both programs are built (else the test skips).
    static bool Available();

    // Starts both below folder and waits until the service answers;
    // extraIni: more sections for the service's config.ini.
    ::testing::AssertionResult Start(const std::string& folder, const std::string& extraIni = std::string());
    // Stops the service (its exit code, -1 when it was not running) and the simulator.
    int Stop();

    int Port() const { return m_port; }
    bool ServiceRunning() const { return m_service.Running(); }
    pid_t ServicePid() const { return m_service.Pid(); }
    std::string ServiceFolder() const { return m_folder + "/svc"; }
    const std::string& UserOperLog() const { return m_userOperLog; }
    // One command on the simulator's control socket; its reply line.
    std::string Sim(const std::string& command) const;

private:
    std::string m_folder, m_link, m_control, m_userOperLog;
    int m_port = 0;
    BackgroundProgram m_sim;
    BackgroundProgram m_service;
};

} // namespace clienttest
