// The client's settings: conf/config.ini with its defaults and limits, the
// operator's own file over it, and which of the two a change goes to.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "TestSupport.h"
#include "client/core/ClientConfig.h"
#include "platform/Ini.h"
#include "platform/UserFolders.h"
#include "tests/support/ScopedEnv.h"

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

// A program folder and an operator's own config folder of one test; the
// running user as the files' owner, or as someone else (an unprivileged
// operator before a root-owned conf/).
class ClientSettings : public ::testing::Test {
protected:
    void TearDown() override { platform::SetRunningUserForTests(static_cast<uid_t>(-1)); }
    void AsAnotherUser() { platform::SetRunningUserForTests(::geteuid() + 4242); }
    std::string Shared() const { return m_program.Path() + "/conf/config.ini"; }
    std::string PerUser() const { return m_home.Path() + "/orvelle/client.ini"; }

    orvtest::TempDir m_program;
    orvtest::TempDir m_home;
    orvtest::ScopedEnv m_config {"XDG_CONFIG_HOME", m_home.Path()};
};

TEST_F(ClientSettings, LoginAndSettingsWriteTheirKeysAndKeepTheRest)
{
    ASSERT_TRUE(orvtest::WriteAll(Shared(), "[serverparam]\nserverip=10.1.1.1\npasswordmask=0x11\n"));

    EXPECT_EQ(SaveUserNumber(m_program.Path(), 3).strPath, Shared()) << "a copied program folder is the operator's";
    ClientConfig cfg = LoadClientConfig(m_program.Path());
    EXPECT_EQ(cfg.nUserNumber, 3);
    EXPECT_EQ(cfg.strServerIp, "10.1.1.1");
    EXPECT_EQ(cfg.byPasswordMask, 0x11);

    ASSERT_TRUE(SaveServer(m_program.Path(), "10.0.0.5", 6000).bOk);
    cfg = LoadClientConfig(m_program.Path());
    EXPECT_EQ(cfg.strServerIp, "10.0.0.5");
    EXPECT_EQ(cfg.nServerPort, 6000);
    EXPECT_EQ(cfg.nUserNumber, 3);
    EXPECT_NE(orvtest::ReadAll(Shared()).find("[loginuser]"), std::string::npos);
    EXPECT_FALSE(clienttest::FileExists(PerUser()));
}

TEST_F(ClientSettings, ThePerUserFileIsReadOverTheSharedOne)
{
    ASSERT_TRUE(orvtest::WriteAll(Shared(), "[serverparam]\nserverip=10.1.1.1\nserverport=5602\n"
                                            "[loginuser]\nusernumber=2\n[BaseParam]\nBasePort=5603\n"));
    ASSERT_TRUE(orvtest::WriteAll(PerUser(), "[serverparam]\nserverip=10.9.9.9\n[loginuser]\nusernumber=6\n"));
    for (const ClientConfig& cfg : {LoadLoginConfig(m_program.Path()), LoadClientConfig(m_program.Path())}) {
        EXPECT_EQ(cfg.strServerIp, "10.9.9.9");
        EXPECT_EQ(cfg.nServerPort, 5602) << "a key the operator's file lacks comes from the shared one";
        EXPECT_EQ(cfg.nUserNumber, 6);
        EXPECT_EQ(cfg.nBasePort, 5603);
    }
    // Saved into the operator's own shared file, a key their file holds
    // follows, so what was saved is what is read.
    ASSERT_TRUE(SaveServer(m_program.Path(), "10.0.0.5", 6000).bOk);
    EXPECT_EQ(LoadClientConfig(m_program.Path()).strServerIp, "10.0.0.5");
    EXPECT_EQ(LoadClientConfig(m_program.Path()).nServerPort, 6000);
    EXPECT_EQ(platform::GetPrivateProfileString("serverparam", "serverport", "", 16, PerUser()), "")
        << "keys the operator's file did not hold stay out of it";
}

TEST_F(ClientSettings, ASharedFileThatIsNotTheOperatorsIsNeverWritten)
{
    const std::string shipped = "[serverparam]\nserverip=127.0.0.1\nserverport=5602\n[loginuser]\nusernumber=0\n";
    // The administrator's conf/ of an installed program folder, and one
    // that links out of the program folder (the package's /etc/orvelle),
    // which is the system's whoever may write it.
    orvtest::TempDir etc;
    ASSERT_TRUE(orvtest::WriteAll(etc.Path() + "/config.ini", shipped));
    orvtest::TempDir linked;
    ASSERT_EQ(::symlink(etc.Path().c_str(), (linked.Path() + "/conf").c_str()), 0);
    struct Case {
        const char* name;
        std::string folder;
        bool anotherUser;
    } cases[] = {
        {"another user's conf/", m_program.Path(), true},
        {"conf/ links out of the program folder", linked.Path(), false},
    };
    ASSERT_TRUE(orvtest::WriteAll(Shared(), shipped));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(PerUser().c_str());
        if (c.anotherUser)
            AsAnotherUser();
        EXPECT_EQ(ConfigWritePath(c.folder), PerUser());
        EXPECT_EQ(SaveUserNumber(c.folder, 3).strPath, PerUser());
        const SaveResult server = SaveServer(c.folder, "10.0.0.5", 6000);
        EXPECT_TRUE(server.bOk);
        EXPECT_EQ(orvtest::ReadAll(c.folder + "/conf/config.ini"), shipped);
        const ClientConfig cfg = LoadClientConfig(c.folder);
        EXPECT_EQ(cfg.nUserNumber, 3);
        EXPECT_EQ(cfg.strServerIp, "10.0.0.5");
        EXPECT_EQ(cfg.nServerPort, 6000);
        platform::SetRunningUserForTests(static_cast<uid_t>(-1));
    }
}

TEST_F(ClientSettings, ASaveThatCannotBeWrittenSaysWhere)
{
    AsAnotherUser();
    // The operator's config folder is a file: nothing can be made there.
    const std::string blocked = m_home.Path() + "/blocked";
    ASSERT_TRUE(orvtest::WriteAll(blocked, "x"));
    orvtest::ScopedEnv config("XDG_CONFIG_HOME", blocked);
    const SaveResult r = SaveUserNumber(m_program.Path(), 3);
    EXPECT_FALSE(r.bOk);
    EXPECT_EQ(r.strPath, blocked + "/orvelle/client.ini");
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
