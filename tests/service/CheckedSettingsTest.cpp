// Numbers in config.ini out of their range: the key is named in an ERROR
// record and the default applies, at start-up and at every reload.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "common/log/Log.h"
#include "service/ServiceSettings.h"
#include "tests/support/LogFiles.h"
#include "tests/support/ServiceConfig.h"
#include "tests/support/ServiceRig.h"

namespace {

TEST(CheckedSettings, OutOfRangeNumbersAreNamedAndTakeTheirDefaults)
{
    orvtest::TempDir dir;
    orvtest::ServiceConfig config;
    config.ports = {dir.File("none")};
    config.extra = "[TimeLen]\ntimelen=99999999999\n[RecordCount]\nrecordcount=-5\n";
    ASSERT_TRUE(orvtest::WriteServiceConfig(dir.Path(), config));
    auto svc = orvtest::MakeService(dir.Path());
    const std::string ini = dir.File("conf/config.ini");
    {
        std::ofstream more(ini, std::ios::binary | std::ios::app);
        more << "[serverparam]\nserverport=70000\n[TimeInterVal]\nWriteAndReadInterval=99999999999\n";
    }
    const orv::ServiceSettings s = orv::ReadServiceSettings(ini, dir.Path());
    EXPECT_EQ(s.server.nPort, 5602);
    EXPECT_EQ(s.link.nWriteAndReadInterval, 100);

    svc->LoadRecordConfig();
    svc->LoadRecordConfig(); // a reload names a bad value once, not every ten seconds
    for (const char* named : {"[serverparam] serverport=70000", "[TimeInterVal] WriteAndReadInterval=99999999999",
                              "[TimeLen] timelen=99999999999", "[RecordCount] recordcount=-5"}) {
        SCOPED_TRACE(named);
        ASSERT_TRUE(orvtest::WaitForLogText(dir.File("data/log"), named));
        const std::string text = orvtest::LogText(dir.File("data/log"));
        EXPECT_EQ(orvtest::LogLinesWith(text, named).size(), 1u);
        EXPECT_NE(orvtest::LogLinesWith(text, named)[0].find("| ERROR |"), std::string::npos);
    }
}

} // namespace
