#pragma once
// A small stand-in for systemd's manager object, served with sd-bus on one
// end of a socket pair on a thread of its own. It knows a few units, answers
// the calls the remover makes (property reads, LoadUnit, GetUnit, StopUnit,
// DisableUnitFiles, Reload) as systemd does, fails the ones a test names with
// the bus error systemd would send, and records every call.
#include <map>
#include <mutex>
#include <string>
#include <systemd/sd-bus.h>
#include <thread>
#include <vector>

#include "purger/SystemdServiceManager.h"

namespace orvtest {

struct FakeUnit {
    std::string loadState = "loaded";
    std::string activeState = "inactive";
    std::string fragmentPath;
    // ActiveState seen by each read after StopUnit; the last one repeats.
    std::vector<std::string> afterStop = {"inactive"};
    // The read of ActiveState with this number after StopUnit (1 = first),
    // and every later one, fails with AccessDenied; 0: none.
    int failingReadAfterStop = 0;
    // Kept by the manager after a Reload even though its file is gone
    // (a unit still running or referenced).
    bool heldAfterReload = false;
    // Its drop-in files (DropInPaths).
    std::vector<std::string> dropInPaths;
    // Files a Reload loads it from, in this order, once fragmentPath is gone
    // (the package's copy in /lib under an administrator's in /etc).
    std::vector<std::string> fallbackFragments;
};

class FakeSystemd {
public:
    FakeSystemd();
    // Listens on a Unix socket at this path instead, for one client that
    // connects as to a message bus (DBUS_SYSTEM_BUS_ADDRESS=unix:path=...).
    explicit FakeSystemd(const std::string& socketPath);
    ~FakeSystemd();
    bool Ready() const { return m_ready; }
    FakeSystemd(const FakeSystemd&) = delete;
    FakeSystemd& operator=(const FakeSystemd&) = delete;

    // The connection for the backend under test (usable once).
    purger::CSystemdServiceManager::Connector Connector();

    void AddUnit(const std::string& name, const FakeUnit& unit);
    // The call (a Manager method, or "Get <property>") answers with this bus error.
    void Fail(const std::string& call, const std::string& errorName, const std::string& message = "refused");

    // Loaded from a file (a LoadUnit of a name without one leaves a "not-found" unit).
    bool Knows(const std::string& name);
    // "Get Version", "LoadUnit Service.service", "StopUnit Service.service replace", ...
    std::vector<std::string> Calls();

private:
    struct UnitState {
        FakeUnit unit;
        bool stopped = false;
        int readsAfterStop = 0;
    };

    static int OnMessage(sd_bus_message* m, void* userdata, sd_bus_error* error);
    int Handle(sd_bus_message* m);
    int HandleGet(sd_bus_message* m, const std::string& path);
    void ReloadUnits();
    int HandleManager(sd_bus_message* m, const std::string& member);
    bool StartServer(int fd);
    void Serve();
    void AcceptAndServe();
    UnitState* UnitAt(const std::string& path);
    static std::string PathOf(const std::string& name);

    std::mutex m_mutex;
    std::map<std::string, UnitState> m_units;
    std::map<std::string, std::pair<std::string, std::string>> m_failures;
    std::vector<std::string> m_calls;

    sd_bus* m_server = nullptr;
    int m_clientFd = -1;
    int m_listenFd = -1;
    bool m_ready = false;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace orvtest
