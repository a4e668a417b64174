#pragma once
// A test fixture: a service object that is not running, on one simulated
// controller, with no pause between exchanges.
#include <string>

#include <gtest/gtest.h>

#include "tests/support/ServiceRig.h"

namespace orvtest {

class ServiceOnSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rig.Make());
        svc = rig.Service();
        orv::ServiceSettings settings;
        settings.link.nWriteAndReadInterval = 0;
        svc->ApplySettings(settings);
    }
    void TearDown() override { rig.Stop(); }
    std::string LogFolder() const { return rig.LogFolder(); }

    ServiceRig rig;
    // The rig's pieces under the names the tests use.
    const TempDir& dir = rig.Dir();
    SimPort& port = rig.Controller();
    orv::CWatchService* svc = nullptr; // set by SetUp
};

} // namespace orvtest
