// The service's firewall entry: added once while it runs, gone after a stop,
// and the error number of every step that can fail.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Firewall.h"
#include "platform/ModulePath.h"
#include "tests/support/ServiceFixture.h"

namespace {

struct FakeProfile : platform::IFirewallProfile {
    struct Entry {
        std::string name;
        bool enabled;
    };
    std::map<std::string, Entry> apps;
    std::vector<std::string> added;
    bool failGetApps = false;
    bool failFind = false;
    bool failAdd = false;
    bool failRemove = false;

    bool GetAuthorizedApps() override { return !failGetApps; }
    bool FindApp(const std::string& path, bool* found, bool* enabled) override
    {
        if (failFind)
            return false;
        auto it = apps.find(path);
        *found = it != apps.end();
        *enabled = *found && it->second.enabled;
        return true;
    }
    bool AddApp(const std::string& path, const std::string& name) override
    {
        if (failAdd)
            return false;
        added.push_back(path);
        apps[path] = {name, true};
        return true;
    }
    bool RemoveApp(const std::string& path) override
    {
        if (failRemove)
            return false;
        return apps.erase(path) == 1;
    }
};

struct FakeManager : platform::IFirewallManager {
    std::shared_ptr<FakeProfile> profile = std::make_shared<FakeProfile>();
    int error = 0;
    int OpenCurrentProfile(std::shared_ptr<platform::IFirewallProfile>* out) override
    {
        if (error != 0)
            return error;
        *out = profile;
        return 0;
    }
};

// Plugs the fake in for one test and takes it out again.
struct FirewallBackend {
    FakeManager manager;
    FirewallBackend() { platform::SetFirewallManager(&manager); }
    ~FirewallBackend() { platform::SetFirewallManager(nullptr); }
};

class FirewallEntry : public orvtest::ServiceOnSim {
protected:
    // Runs the service until its message server is up, then stops it.
    void RunOnce(bool* sawEntryWhileRunning)
    {
        orvtest::WriteServiceConfig(dir.Path(), {.ports = {port.Link()}, .serverPort = 0});
        std::thread runner([this] { svc->Run(); });
        orvtest::WaitFor([this] { return svc->ServerPort() != 0; }, 20000);
        *sawEntryWhileRunning = fw.manager.profile->apps.count(self) == 1;
        svc->Stop();
        runner.join();
    }

    FirewallBackend fw;
    const std::string self = platform::GetModuleFileName();
};

TEST_F(FirewallEntry, AddedOnceWhileRunningAndRemovedAfterStop)
{
    bool present = false;
    RunOnce(&present);
    EXPECT_TRUE(present);
    ASSERT_EQ(fw.manager.profile->added, std::vector<std::string>{self});
    EXPECT_EQ(fw.manager.profile->apps.count(self), 0u);
    EXPECT_FALSE(svc->FirewallProfileOpen());
}

TEST_F(FirewallEntry, EntryThatWasThereBeforeIsNotAddedAgainButRemoved)
{
    fw.manager.profile->apps[self] = {"earlier entry", true};
    bool present = false;
    RunOnce(&present);
    EXPECT_TRUE(present);
    EXPECT_TRUE(fw.manager.profile->added.empty());
    EXPECT_EQ(fw.manager.profile->apps.count(self), 0u);
}

TEST(FirewallHelpers, NameOfTheEntry)
{
    FirewallBackend fw;
    orvtest::TempDir dir;
    orv::CWatchService svc(dir.Path());
    ASSERT_EQ(svc.FwInitialize(), 0);
    ASSERT_EQ(svc.FwAddApp("/opt/orvelle/bin/Service"), 0);
    EXPECT_EQ(fw.manager.profile->apps["/opt/orvelle/bin/Service"].name, "KelmarOrvelle服务端");
    int enabled = 0;
    EXPECT_EQ(svc.FwIsAppEnabled("/opt/orvelle/bin/Service", &enabled), 0);
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(svc.FwIsAppEnabled("/elsewhere", &enabled), 0);
    EXPECT_EQ(enabled, 0);
}

TEST(FirewallHelpers, EveryFailingStepHasItsNumber)
{
    const char* path = "/opt/orvelle/bin/Service";
    const struct Case {
        const char* what;
        std::function<void(FakeManager&)> arrange;
        bool initialize; // FwInitialize before the call
        std::function<int(orv::CWatchService&)> call;
        int expected;
    } cases[] = {
        {"add without a profile", [](FakeManager&) {}, false, [&](orv::CWatchService& s) { return s.FwAddApp(path); }, 1},
        {"remove without a profile", [](FakeManager&) {}, false,
         [&](orv::CWatchService& s) { return s.FwRemoveApp(path); }, 1},
        {"second initialise", [](FakeManager&) {}, true, [](orv::CWatchService& s) { return s.FwInitialize(); }, 1},
        {"no manager", [](FakeManager& m) { m.error = 2; }, false,
         [](orv::CWatchService& s) { return s.FwInitialize(); }, 2},
        {"no policy", [](FakeManager& m) { m.error = 3; }, false,
         [](orv::CWatchService& s) { return s.FwInitialize(); }, 3},
        {"no path", [](FakeManager&) {}, true, [](orv::CWatchService& s) { return s.FwAddApp(nullptr); }, 7},
        {"no collection", [](FakeManager& m) { m.profile->failGetApps = true; }, true,
         [&](orv::CWatchService& s) { return s.FwAddApp(path); }, 8},
        {"state unreadable", [](FakeManager& m) { m.profile->failFind = true; }, true,
         [&](orv::CWatchService& s) { return s.FwAddApp(path); }, 9},
        {"empty path", [](FakeManager&) {}, true, [](orv::CWatchService& s) { return s.FwAddApp(""); }, 11},
        {"add refused", [](FakeManager& m) { m.profile->failAdd = true; }, true,
         [&](orv::CWatchService& s) { return s.FwAddApp(path); }, 14},
        {"remove refused",
         [&](FakeManager& m) {
             m.profile->apps[path] = {"x", true};
             m.profile->failRemove = true;
         },
         true, [&](orv::CWatchService& s) { return s.FwRemoveApp(path); }, 15},
        // A listed but disabled entry is left as it is.
        {"disabled entry not removed",
         [&](FakeManager& m) {
             m.profile->apps[path] = {"x", false};
             m.profile->failRemove = true;
         },
         true, [&](orv::CWatchService& s) { return s.FwRemoveApp(path); }, 0},
    };
    orvtest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FirewallBackend fw;
        c.arrange(fw.manager);
        orv::CWatchService svc(dir.Path());
        if (c.initialize) {
            ASSERT_EQ(svc.FwInitialize(), 0);
        }
        EXPECT_EQ(c.call(svc), c.expected);
    }
}

TEST(FirewallHelpers, DefaultBackendHasNoManager)
{
    orvtest::TempDir dir;
    orv::CWatchService svc(dir.Path());
    EXPECT_EQ(svc.FwInitialize(), 2);
    EXPECT_EQ(svc.FwAddApp("/opt/orvelle/bin/Service"), 1);
}

} // namespace
