// The client's conf/config.ini: defaults, limits, what a login writes.
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "client/core/ClientConfig.h"
#include "platform/Ini.h"

using namespace orv::client;

namespace {

TEST(ClientConfig, ReadsKeysWithTheMainWindowsDefaultsAndLimits)
{
    struct Case {
        const char* name;
        const char* ini;        // nullptr: no file at all
        const char* ip;
        int port;
        int user;
        int mask;
        int basePort;
        int logLevel;
    };
    const Case cases[] = {
        {"no file", nullptr, "127.0.0.1", 5000, 0, 0x5A, 0, 0},
        {"no serverparam", "[loginuser]\nusernumber=4\n", "127.0.0.1", 5000, 4, 0x5A, 0, 0},
        {"all keys",
         "[serverparam]\nserverip=10.0.0.5\nserverport=6000\npasswordmask=0x3C\n"
         "[loginuser]\nusernumber=9\n[BaseParam]\nBasePort=7000\nloglevel=4\n",
         "10.0.0.5", 6000, 9, 0x3C, 7000, 4},
        {"user 12 counts as 0", "[loginuser]\nusernumber=12\n", "127.0.0.1", 5000, 0, 0x5A, 0, 0},
        {"user -1 counts as 0", "[loginuser]\nusernumber=-1\n", "127.0.0.1", 5000, 0, 0x5A, 0, 0},
        {"port atoi", "[serverparam]\nserverport=6001x\n", "127.0.0.1", 6001, 0, 0x5A, 0, 0},
        {"port not a number", "[serverparam]\nserverport=abc\n", "127.0.0.1", 0, 0, 0x5A, 0, 0},
        {"mask decimal", "[serverparam]\npasswordmask=60\n", "127.0.0.1", 5000, 0, 60, 0, 0},
        {"mask above a byte", "[serverparam]\npasswordmask=300\n", "127.0.0.1", 5000, 0, 0x5A, 0, 0},
        {"mask junk", "[serverparam]\npasswordmask=0xZZ\n", "127.0.0.1", 5000, 0, 0x5A, 0, 0},
        // The longest dotted address reads back whole; anything longer is cut.
        {"longest address", "[serverparam]\nserverip=192.168.100.200\n", "192.168.100.200", 5000, 0, 0x5A, 0, 0},
        {"overlong address", "[serverparam]\nserverip=192.168.100.2001234\n", "192.168.100.200", 5000, 0, 0x5A, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        orvtest::TempDir dir;
        if (c.ini) {
            ASSERT_TRUE(orvtest::WriteAll(dir.Path() + "/conf/config.ini", c.ini));
        }
        ClientConfig cfg = LoadClientConfig(dir.Path());
        EXPECT_EQ(cfg.strPath, dir.Path() + "/conf/config.ini");
        EXPECT_EQ(cfg.strServerIp, c.ip);
        EXPECT_EQ(cfg.nServerPort, c.port);
        EXPECT_EQ(cfg.nUserNumber, c.user);
        EXPECT_EQ(cfg.byPasswordMask, c.mask);
        EXPECT_EQ(cfg.nBasePort, c.basePort);
        EXPECT_EQ(cfg.nLogLevel, c.logLevel);
    }
}

TEST(ClientConfig, LoginAndSettingsWriteTheirKeysAndKeepTheRest)
{
    orvtest::TempDir dir;
    const std::string path = dir.Path() + "/conf/config.ini";
    ASSERT_TRUE(orvtest::WriteAll(path, "[serverparam]\nserverip=10.1.1.1\npasswordmask=0x11\n"));

    ASSERT_TRUE(SaveUserNumber(path, 3));
    ClientConfig cfg = LoadClientConfig(dir.Path());
    EXPECT_EQ(cfg.nUserNumber, 3);
    EXPECT_EQ(cfg.strServerIp, "10.1.1.1");
    EXPECT_EQ(cfg.byPasswordMask, 0x11);

    ASSERT_TRUE(SaveServer(path, "10.0.0.5", 6000));
    cfg = LoadClientConfig(dir.Path());
    EXPECT_EQ(cfg.strServerIp, "10.0.0.5");
    EXPECT_EQ(cfg.nServerPort, 6000);
    EXPECT_EQ(cfg.nUserNumber, 3);
    EXPECT_NE(orvtest::ReadAll(path).find("[loginuser]"), std::string::npos);
}

TEST(ClientConfig, TheLoginDialogReadsTheSameKeysWithItsOwnAddressDefault)
{
    orvtest::TempDir dir;
    EXPECT_EQ(LoadLoginConfig(dir.Path()).strServerIp, "127.0.1.1");
    EXPECT_EQ(LoadLoginConfig(dir.Path()).nServerPort, 5000);
    ASSERT_TRUE(orvtest::WriteAll(dir.Path() + "/conf/config.ini",
                                  "[serverparam]\nserverip=255.255.255.255\nserverport=6000\n[loginuser]\nusernumber=7\n"));
    for (const ClientConfig& cfg : {LoadLoginConfig(dir.Path()), LoadClientConfig(dir.Path())}) {
        EXPECT_EQ(cfg.strServerIp, "255.255.255.255") << "a 15-character address stays whole";
        EXPECT_EQ(cfg.nServerPort, 6000);
        EXPECT_EQ(cfg.nUserNumber, 7);
    }
}

TEST(ClientConfig, TheShippedFileConnectsToTheServicesPort)
{
    // The build copies packaging/conf/config.ini into bin/conf/ (and the
    // package installs it), where the service in the same folder reads its
    // port too.
    const std::string folder = std::string(ORV_SOURCE_DIR) + "/packaging";
    for (const ClientConfig& cfg : {LoadLoginConfig(folder), LoadClientConfig(folder)}) {
        EXPECT_EQ(cfg.strServerIp, "127.0.0.1");
        EXPECT_EQ(cfg.nServerPort, 5602);
    }
    // The service's camera feed and the client's video panel meet on one port.
    EXPECT_EQ(LoadClientConfig(folder).nBasePort, 5603);
    EXPECT_EQ(platform::GetPrivateProfileInt("BaseParam", "BasePort", 0, folder + "/conf/config.ini"), 5603);
    EXPECT_TRUE(clienttest::FileExists(std::string(ORV_BIN_DIR) + "/conf/config.ini"));
}

} // namespace
