// The systemd backend against a fake manager on a private bus connection: the
// calls it makes and how the answers become the removal's cases.
#include "purger/RemoveService.h"
#include "purger/SystemdConnection.h"
#include "purger/SystemdServiceManager.h"
#include "tests/purger/FakeSystemd.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

using namespace purger;
using orvtest::FakeSystemd;
using orvtest::FakeUnit;

namespace {

const char* const kUnit = "Service.service";

bool Called(FakeSystemd& fake, const std::string& call)
{
    const auto calls = fake.Calls();
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

bool OpenService(CSystemdServiceManager& scm)
{
    return scm.OpenManager() && scm.OpenService("Service");
}

class SystemdBackend : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir.Path().empty());
        unitFile = dir.File(kUnit);
        ASSERT_TRUE(orvtest::WriteAll(unitFile, "[Service]\nExecStart=/opt/orvelle/bin/Service\n"));
    }
    FakeUnit InstalledUnit(const char* activeState)
    {
        FakeUnit unit;
        unit.activeState = activeState;
        unit.fragmentPath = unitFile;
        return unit;
    }
    bool Remove(CSystemdServiceManager& scm)
    {
        RemovalEnv env;
        env.wait = [&](uint32_t ms) { waits.push_back(ms); };
        env.journal = [&](const std::string& line) { journal.push_back(line); };
        return RemoveService(scm, env);
    }
    bool UnitFileExists() const { return std::filesystem::exists(unitFile); }

    orvtest::TempDir dir{"orv-purger"};
    std::string unitFile;
    FakeSystemd fake;
    std::vector<uint32_t> waits;
    std::vector<std::string> journal;
};

TEST_F(SystemdBackend, NotFoundUnitIsTheNotInstalledCase)
{
    CSystemdServiceManager scm(fake.Connector());
    ASSERT_TRUE(scm.OpenManager()) << scm.LastErrorText();
    EXPECT_FALSE(scm.OpenService("Service"));
    EXPECT_EQ(scm.LastError(), ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_TRUE(Called(fake, "Get Version"));
    EXPECT_TRUE(Called(fake, "LoadUnit Service.service"));
}

TEST_F(SystemdBackend, NothingInstalledRemovesSilently)
{
    CSystemdServiceManager scm(fake.Connector());
    EXPECT_TRUE(Remove(scm));
    EXPECT_TRUE(journal.empty());
    EXPECT_FALSE(Called(fake, "StopUnit Service.service replace"));
    EXPECT_FALSE(Called(fake, "Reload"));
}

TEST_F(SystemdBackend, StoppedUnitIsNotStoppedButDeleted)
{
    fake.AddUnit(kUnit, InstalledUnit("inactive"));
    CSystemdServiceManager scm(fake.Connector());
    EXPECT_TRUE(Remove(scm));
    EXPECT_FALSE(Called(fake, "StopUnit Service.service replace"));
    EXPECT_TRUE(waits.empty());
    EXPECT_TRUE(Called(fake, "DisableUnitFiles Service.service persistent"));
    EXPECT_TRUE(Called(fake, "Reload"));
    EXPECT_FALSE(UnitFileExists());
    EXPECT_FALSE(fake.Knows(kUnit));
}

TEST_F(SystemdBackend, FailedUnitCountsAsStopped)
{
    fake.AddUnit(kUnit, InstalledUnit("failed"));
    CSystemdServiceManager scm(fake.Connector());
    ASSERT_TRUE(OpenService(scm)) << scm.LastErrorText();
    EXPECT_FALSE(scm.ControlStop());
    EXPECT_EQ(scm.LastError(), ERROR_SERVICE_NOT_ACTIVE);
}

TEST_F(SystemdBackend, RunningUnitStopsThroughDeactivatingAndIsDeleted)
{
    FakeUnit unit = InstalledUnit("active");
    unit.afterStop = {"deactivating", "deactivating", "inactive"};
    fake.AddUnit(kUnit, unit);
    CSystemdServiceManager scm(fake.Connector());
    EXPECT_TRUE(Remove(scm)) << (journal.empty() ? "" : journal.front());
    EXPECT_TRUE(Called(fake, "StopUnit Service.service replace"));
    EXPECT_EQ(waits, (std::vector<uint32_t>{3000, 1000, 1000}));
    EXPECT_FALSE(UnitFileExists());
}

TEST_F(SystemdBackend, UnitThatStaysActiveIsLeftInstalled)
{
    FakeUnit unit = InstalledUnit("active");
    unit.afterStop = {"active"};
    fake.AddUnit(kUnit, unit);
    CSystemdServiceManager scm(fake.Connector());
    EXPECT_FALSE(Remove(scm));
    EXPECT_TRUE(UnitFileExists());
    EXPECT_FALSE(Called(fake, "DisableUnitFiles Service.service persistent"));
    EXPECT_FALSE(journal.empty());
}

TEST_F(SystemdBackend, FailingStateReadAfterStopLeavesItInstalled)
{
    FakeUnit unit = InstalledUnit("active");
    unit.afterStop = {"deactivating"};
    unit.failingReadAfterStop = 2;
    fake.AddUnit(kUnit, unit);
    CSystemdServiceManager scm(fake.Connector());
    EXPECT_FALSE(Remove(scm));
    EXPECT_TRUE(UnitFileExists());
    ASSERT_FALSE(journal.empty());
    EXPECT_NE(journal.back().find("org.freedesktop.DBus.Error.AccessDenied"), std::string::npos) << journal.back();
}

TEST_F(SystemdBackend, RefusedStopGoesOnToTheDelete)
{
    // RefuseManualStop=yes: systemd refuses the job; as with a refused stop
    // control, the registration is deleted all the same.
    fake.AddUnit(kUnit, InstalledUnit("active"));
    fake.Fail("StopUnit", "org.freedesktop.systemd1.OnlyByDependency", "Operation refused, unit may not be stopped");
    CSystemdServiceManager scm(fake.Connector());
    EXPECT_TRUE(Remove(scm));
    EXPECT_TRUE(waits.empty());
    EXPECT_FALSE(UnitFileExists());
}

TEST_F(SystemdBackend, FailingDeleteStepsReportTheirError)
{
    const struct {
        const char* call;
        const char* errorName;
        uint32_t code;
    } cases[] = {
        {"DisableUnitFiles", "org.freedesktop.DBus.Error.AccessDenied", ERROR_ACCESS_DENIED},
        {"Get FragmentPath", "org.freedesktop.DBus.Error.NoReply", ERROR_SERVICE_REQUEST_TIMEOUT},
        {"Reload", "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired", ERROR_ACCESS_DENIED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        FakeSystemd failing;
        failing.AddUnit(kUnit, InstalledUnit("inactive"));
        failing.Fail(c.call, c.errorName);
        CSystemdServiceManager scm(failing.Connector());
        ASSERT_TRUE(OpenService(scm)) << scm.LastErrorText();
        EXPECT_FALSE(scm.DeleteService());
        EXPECT_EQ(scm.LastError(), c.code);
        EXPECT_NE(scm.LastErrorText().find(c.errorName), std::string::npos) << scm.LastErrorText();
        EXPECT_TRUE(failing.Knows(kUnit));
    }
}

TEST_F(SystemdBackend, UnitStillActiveWithoutItsFileIsMarkedForDelete)
{
    FakeUnit unit = InstalledUnit("active");
    unit.heldAfterReload = true;
    fake.AddUnit(kUnit, unit);
    CSystemdServiceManager scm(fake.Connector());
    ASSERT_TRUE(OpenService(scm)) << scm.LastErrorText();
    EXPECT_FALSE(scm.DeleteService());
    EXPECT_EQ(scm.LastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
    EXPECT_FALSE(UnitFileExists());
    scm.CloseManager();
}

// An administrator's full copy in /etc (systemctl edit --full) over the
// package's unit in /lib, and a drop-in: every file systemd names goes, and
// only a LoadUnit that finds nothing counts as removed.
TEST_F(SystemdBackend, CopyInEtcThePackagesUnitAndDropInsAllGo)
{
    const std::string etcCopy = dir.File("etc-Service.service");
    const std::string dropIn = dir.File("override.conf");
    ASSERT_TRUE(orvtest::WriteAll(etcCopy, "[Service]\nExecStart=/opt/orvelle/bin/Service\n"));
    ASSERT_TRUE(orvtest::WriteAll(dropIn, "[Service]\nDeviceAllow=char-pts rw\n"));
    FakeUnit unit = InstalledUnit("inactive");
    unit.fragmentPath = etcCopy;
    unit.fallbackFragments = {unitFile};
    unit.dropInPaths = {dropIn};
    fake.AddUnit(kUnit, unit);

    CSystemdServiceManager scm(fake.Connector());
    EXPECT_TRUE(Remove(scm)) << (journal.empty() ? "" : journal.back());
    EXPECT_FALSE(std::filesystem::exists(etcCopy));
    EXPECT_FALSE(std::filesystem::exists(dropIn));
    EXPECT_FALSE(UnitFileExists());
    EXPECT_FALSE(fake.Knows(kUnit));
    const auto calls = fake.Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Reload"), 2);
    const auto lastReload = std::find(calls.rbegin(), calls.rend(), "Reload");
    EXPECT_NE(std::find(calls.rbegin(), lastReload, "LoadUnit Service.service"), lastReload)
        << "the removal was not checked with LoadUnit after the last reload";
    EXPECT_TRUE(journal.empty());
}

// A unit systemd still loads after its files were removed (here from a file
// the removal leaves alone, a mask's /dev/null) is the failure, naming it.
TEST_F(SystemdBackend, UnitThatStillLoadsIsAFailureNamingItsFile)
{
    FakeUnit unit = InstalledUnit("inactive");
    unit.fallbackFragments = {"/dev/null"};
    fake.AddUnit(kUnit, unit);
    CSystemdServiceManager scm(fake.Connector());
    EXPECT_FALSE(Remove(scm));
    EXPECT_FALSE(UnitFileExists());
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_NE(journal[0].find("delete the service"), std::string::npos) << journal[0];
    EXPECT_NE(journal[0].find("from /dev/null"), std::string::npos) << journal[0];
}

TEST_F(SystemdBackend, SomethingOtherThanAUnitFileIsNotRemoved)
{
    const std::string fifo = dir.File("odd.service");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    FakeUnit unit = InstalledUnit("inactive");
    unit.fragmentPath = fifo;
    fake.AddUnit(kUnit, unit);
    CSystemdServiceManager scm(fake.Connector());
    ASSERT_TRUE(OpenService(scm)) << scm.LastErrorText();
    EXPECT_FALSE(scm.DeleteService());
    EXPECT_TRUE(std::filesystem::exists(fifo));
    EXPECT_FALSE(Called(fake, "Reload"));
}

TEST_F(SystemdBackend, ManagerThatDoesNotAnswerFailsToOpen)
{
    fake.Fail("Get Version", "org.freedesktop.DBus.Error.ServiceUnknown",
              "The name org.freedesktop.systemd1 was not provided by any .service files");
    CSystemdServiceManager scm(fake.Connector());
    EXPECT_FALSE(scm.OpenManager());
    EXPECT_EQ(scm.LastError(), RPC_S_SERVER_UNAVAILABLE);
    EXPECT_FALSE(scm.OpenService("Service"));
}

TEST_F(SystemdBackend, RefusedLoadUnitIsAFailureNotAMissingService)
{
    fake.Fail("LoadUnit", "org.freedesktop.DBus.Error.AccessDenied");
    CSystemdServiceManager scm(fake.Connector());
    EXPECT_FALSE(Remove(scm));
    ASSERT_FALSE(journal.empty());
    EXPECT_NE(journal.front().find("error 5"), std::string::npos) << journal.front();
}

TEST(SystemdBackendConnect, NoBusIsAPromptFailure)
{
    CSystemdServiceManager scm([](sd_bus**) { return -ENOENT; });
    EXPECT_FALSE(scm.OpenManager());
    EXPECT_EQ(scm.LastError(), RPC_S_SERVER_UNAVAILABLE);
    EXPECT_NE(scm.LastErrorText().find("system bus"), std::string::npos);
}

} // namespace

namespace {

TEST(SystemdConnection, TakesTheFirstAddressThatAnswers)
{
    orvtest::TempDir dir("orv-purger-conn");
    ASSERT_FALSE(dir.Path().empty());
    // systemd's own socket speaks to its client directly, without a bus daemon's hello.
    FakeSystemd fake(dir.File("private"));
    ASSERT_TRUE(fake.Ready());
    const std::vector<purger::BusAddress> addresses = {{"unix:path=" + dir.File("no-bus"), true},
                                                       {"unix:path=" + dir.File("private"), false}};
    CSystemdServiceManager scm([&](sd_bus** bus) { return purger::ConnectFirst(addresses, bus); });
    ASSERT_TRUE(scm.OpenManager()) << scm.LastErrorText();
    EXPECT_FALSE(scm.OpenService("Service"));
    EXPECT_EQ(scm.LastError(), ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST(SystemdConnection, NoAddressAnswering)
{
    orvtest::TempDir dir("orv-purger-conn");
    sd_bus* bus = nullptr;
    EXPECT_EQ(purger::ConnectFirst({{"unix:path=" + dir.File("a"), true}, {"unix:path=" + dir.File("b"), false}}, &bus),
              -ENOENT);
    EXPECT_EQ(bus, nullptr);
}

TEST(SystemdConnection, AConfiguredBusAddressIsTheOnlyOneTried)
{
    ASSERT_EQ(::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/tmp/elsewhere", 1), 0);
    const auto configured = purger::SystemdAddresses();
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    ASSERT_EQ(configured.size(), 1u);
    EXPECT_EQ(configured[0].address, "unix:path=/tmp/elsewhere");
    EXPECT_TRUE(configured[0].messageBus);

    const auto defaults = purger::SystemdAddresses();
    ASSERT_FALSE(defaults.empty());
    EXPECT_EQ(defaults[0].address, "unix:path=/run/dbus/system_bus_socket");
    EXPECT_EQ(defaults.size(), ::geteuid() == 0 ? 2u : 1u);
}

} // namespace
