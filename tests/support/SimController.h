#pragma once
// A simulated controller on a serial link inside a test folder.
// Header-only: bench programs include test rigs without linking orv_test_support.
#include <string>

#include "tests/support/TempDir.h"
#include "tools/ctlsim/Simulator.h"

namespace orvtest {

class SimPort {
public:
    // paced: answers take as long as they would at 4800 baud.
    bool Start(const TempDir& dir, const std::string& name, bool paced = false)
    {
        m_link = dir.File(name);
        ctlsim::Options options;
        options.linkPath = m_link;
        options.paced = paced;
        std::string error;
        return m_sim.Start(options, &error);
    }
    ctlsim::Simulator& Sim() { return m_sim; }
    // The serial link's path, once started.
    const std::string& Link() const { return m_link; }

private:
    ctlsim::Simulator m_sim;
    std::string m_link;
};

} // namespace orvtest
