#pragma once
// A simulated controller on a serial link inside a test folder.
// Header-only: bench programs include test rigs without linking orv_test_support.
#include <string>

#include "tests/support/TempDir.h"
#include "tools/ctlsim/Simulator.h"

namespace orvtest {

struct SimPort {
    ctlsim::Simulator sim;
    std::string link;

    // paced: answers take as long as they would at 4800 baud.
    bool Start(const TempDir& dir, const std::string& name, bool paced = false)
    {
        link = dir.File(name);
        ctlsim::Options options;
        options.linkPath = link;
        options.paced = paced;
        std::string error;
        return sim.Start(options, &error);
    }
};

} // namespace orvtest
