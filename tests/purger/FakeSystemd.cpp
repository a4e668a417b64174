#include "tests/purger/FakeSystemd.h"

#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <systemd/sd-id128.h>
#include <unistd.h>

namespace orvtest {

namespace {
const char* const kManagerPath = "/org/freedesktop/systemd1";
const char* const kUnitPrefix = "/org/freedesktop/systemd1/unit";
} // namespace

FakeSystemd::FakeSystemd()
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return;
    m_clientFd = fds[1];
    if (!StartServer(fds[0]))
        return;
    m_ready = true;
    m_thread = std::thread([this] { Serve(); });
}

FakeSystemd::FakeSystemd(const std::string& socketPath)
{
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof(addr.sun_path))
        return;
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size());
    m_listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0 || ::bind(m_listenFd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(m_listenFd, 1) != 0)
        return;
    m_ready = true;
    m_thread = std::thread([this] { AcceptAndServe(); });
}

bool FakeSystemd::StartServer(int fd)
{
    sd_id128_t id;
    sd_id128_randomize(&id);
    if (sd_bus_new(&m_server) < 0 || sd_bus_set_fd(m_server, fd, fd) < 0 || sd_bus_set_server(m_server, 1, id) < 0 ||
        sd_bus_add_fallback(m_server, nullptr, "/", &FakeSystemd::OnMessage, this) < 0 ||
        sd_bus_start(m_server) < 0) {
        if (m_server == nullptr)
            ::close(fd);
        m_server = sd_bus_unref(m_server);
        return false;
    }
    return true;
}

void FakeSystemd::AcceptAndServe()
{
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop)
                return;
        }
        struct pollfd pfd = {m_listenFd, POLLIN, 0};
        if (::poll(&pfd, 1, 20) <= 0)
            continue;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0 && StartServer(fd))
            break;
    }
    Serve();
}

FakeSystemd::~FakeSystemd()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    if (m_thread.joinable())
        m_thread.join();
    // No flush: with a client that never connected it would wait for the
    // authentication to time out.
    if (m_clientFd >= 0)
        ::close(m_clientFd);
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    sd_bus_close_unref(m_server);
}

void FakeSystemd::Serve()
{
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop)
                return;
        }
        int r = sd_bus_process(m_server, nullptr);
        if (r < 0)
            return; // the client went away
        if (r == 0)
            sd_bus_wait(m_server, 20 * 1000);
    }
}

purger::CSystemdServiceManager::Connector FakeSystemd::Connector()
{
    return [this](sd_bus** bus) {
        if (m_clientFd < 0)
            return -EBADF;
        const int fd = m_clientFd;
        m_clientFd = -1; // the connection owns it now
        int r = sd_bus_new(bus);
        if (r >= 0)
            r = sd_bus_set_fd(*bus, fd, fd);
        else
            ::close(fd);
        if (r >= 0)
            r = sd_bus_start(*bus);
        return r;
    };
}

void FakeSystemd::AddUnit(const std::string& name, const FakeUnit& unit)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_units[name] = UnitState{unit};
}

void FakeSystemd::Fail(const std::string& call, const std::string& errorName, const std::string& message)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failures[call] = {errorName, message};
}

bool FakeSystemd::Knows(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto unit = m_units.find(name);
    return unit != m_units.end() && unit->second.unit.loadState != "not-found";
}

std::vector<std::string> FakeSystemd::Calls()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

std::string FakeSystemd::PathOf(const std::string& name)
{
    char* path = nullptr;
    if (sd_bus_path_encode(kUnitPrefix, name.c_str(), &path) < 0)
        return std::string(kUnitPrefix) + "/unknown";
    std::string out = path;
    free(path);
    return out;
}

FakeSystemd::UnitState* FakeSystemd::UnitAt(const std::string& path)
{
    for (auto& [name, state] : m_units)
        if (PathOf(name) == path)
            return &state;
    return nullptr;
}

int FakeSystemd::OnMessage(sd_bus_message* m, void* userdata, sd_bus_error*)
{
    return static_cast<FakeSystemd*>(userdata)->Handle(m);
}

int FakeSystemd::Handle(sd_bus_message* m)
{
    if (!sd_bus_message_is_method_call(m, nullptr, nullptr))
        return 0;
    const std::string path = sd_bus_message_get_path(m) ? sd_bus_message_get_path(m) : "";
    const std::string member = sd_bus_message_get_member(m) ? sd_bus_message_get_member(m) : "";
    std::lock_guard<std::mutex> lock(m_mutex);
    // A client that takes this for a message bus says hello first.
    if (sd_bus_message_is_method_call(m, "org.freedesktop.DBus", "Hello"))
        return sd_bus_reply_method_return(m, "s", ":1.42");
    if (sd_bus_message_is_method_call(m, "org.freedesktop.DBus.Properties", "Get"))
        return HandleGet(m, path);
    if (path == kManagerPath && sd_bus_message_is_method_call(m, "org.freedesktop.systemd1.Manager", nullptr))
        return HandleManager(m, member);
    return 0; // sd-bus answers UnknownObject / UnknownMethod
}

int FakeSystemd::HandleGet(sd_bus_message* m, const std::string& path)
{
    const char* interface = nullptr;
    const char* property = nullptr;
    if (sd_bus_message_read(m, "ss", &interface, &property) < 0)
        return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_INVALID_ARGS, "bad Get");
    const std::string call = std::string("Get ") + property;
    m_calls.push_back(call);
    auto failure = m_failures.find(call);
    if (failure != m_failures.end())
        return sd_bus_reply_method_errorf(m, failure->second.first.c_str(), "%s", failure->second.second.c_str());

    if (path == kManagerPath && call == "Get Version")
        return sd_bus_reply_method_return(m, "v", "s", "252");
    UnitState* unit = UnitAt(path);
    if (unit == nullptr)
        return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_UNKNOWN_OBJECT, "Unknown object '%s'.", path.c_str());
    std::string value;
    if (call == "Get LoadState") {
        value = unit->unit.loadState;
    } else if (call == "Get FragmentPath") {
        value = unit->unit.fragmentPath;
    } else if (call == "Get DropInPaths") {
        sd_bus_message* reply = nullptr;
        std::vector<char*> list;
        for (std::string& p : unit->unit.dropInPaths)
            list.push_back(p.data());
        list.push_back(nullptr);
        int r = sd_bus_message_new_method_return(m, &reply);
        if (r >= 0)
            r = sd_bus_message_open_container(reply, 'v', "as");
        if (r >= 0)
            r = sd_bus_message_append_strv(reply, list.data());
        if (r >= 0)
            r = sd_bus_message_close_container(reply);
        if (r >= 0)
            r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r;
    } else if (call == "Get ActiveState") {
        value = unit->unit.activeState;
        if (unit->stopped) {
            const int read = ++unit->readsAfterStop;
            if (unit->unit.failingReadAfterStop > 0 && read >= unit->unit.failingReadAfterStop)
                return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_ACCESS_DENIED, "Access denied");
            const auto& seq = unit->unit.afterStop;
            if (!seq.empty())
                value = seq[std::min<size_t>(static_cast<size_t>(read - 1), seq.size() - 1)];
        }
    } else {
        return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_UNKNOWN_PROPERTY, "Unknown property %s", property);
    }
    return sd_bus_reply_method_return(m, "v", "s", value.c_str());
}

int FakeSystemd::HandleManager(sd_bus_message* m, const std::string& member)
{
    std::string call = member;
    std::string name;
    if (member == "LoadUnit" || member == "GetUnit") {
        const char* arg = nullptr;
        if (sd_bus_message_read(m, "s", &arg) < 0)
            return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_INVALID_ARGS, "bad %s", member.c_str());
        name = arg;
        call += " " + name;
    } else if (member == "StopUnit") {
        const char* arg = nullptr;
        const char* mode = nullptr;
        if (sd_bus_message_read(m, "ss", &arg, &mode) < 0)
            return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_INVALID_ARGS, "bad StopUnit");
        name = arg;
        call += " " + name + " " + mode;
    } else if (member == "DisableUnitFiles") {
        char** names = nullptr;
        int runtime = 0;
        if (sd_bus_message_read_strv(m, &names) < 0 || sd_bus_message_read(m, "b", &runtime) < 0)
            return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_INVALID_ARGS, "bad DisableUnitFiles");
        for (char** n = names; n != nullptr && *n != nullptr; ++n) {
            call += std::string(" ") + *n;
            free(*n);
        }
        free(names);
        call += runtime ? " runtime" : " persistent";
    }
    m_calls.push_back(call);
    auto failure = m_failures.find(member);
    if (failure != m_failures.end())
        return sd_bus_reply_method_errorf(m, failure->second.first.c_str(), "%s", failure->second.second.c_str());

    auto unit = m_units.find(name);
    if (member == "LoadUnit") {
        // systemd loads any valid name; without a file the unit is "not-found".
        if (unit == m_units.end()) {
            FakeUnit ghost;
            ghost.loadState = "not-found";
            m_units[name] = UnitState{ghost};
        }
        return sd_bus_reply_method_return(m, "o", PathOf(name).c_str());
    }
    if (member == "GetUnit") {
        if (unit == m_units.end())
            return sd_bus_reply_method_errorf(m, "org.freedesktop.systemd1.NoSuchUnit", "Unit %s not loaded.",
                                              name.c_str());
        return sd_bus_reply_method_return(m, "o", PathOf(name).c_str());
    }
    if (member == "StopUnit") {
        if (unit == m_units.end())
            return sd_bus_reply_method_errorf(m, "org.freedesktop.systemd1.NoSuchUnit", "Unit %s not loaded.",
                                              name.c_str());
        unit->second.stopped = true;
        return sd_bus_reply_method_return(m, "o", "/org/freedesktop/systemd1/job/42");
    }
    if (member == "DisableUnitFiles")
        return sd_bus_reply_method_return(m, "a(sss)", 0);
    if (member == "Reload") {
        ReloadUnits();
        return sd_bus_reply_method_return(m, nullptr);
    }
    return 0;
}

void FakeSystemd::ReloadUnits()
{
    // A unit loads from the first of its files that is there; one without
    // any drops out, unless something still holds it.
    for (auto it = m_units.begin(); it != m_units.end();) {
        FakeUnit& u = it->second.unit;
        std::vector<std::string> candidates = {u.fragmentPath};
        candidates.insert(candidates.end(), u.fallbackFragments.begin(), u.fallbackFragments.end());
        std::string found;
        for (const std::string& c : candidates) {
            struct stat st;
            if (!c.empty() && ::lstat(c.c_str(), &st) == 0) {
                found = c;
                break;
            }
        }
        std::vector<std::string> dropIns;
        for (const std::string& d : u.dropInPaths) {
            struct stat st;
            if (::lstat(d.c_str(), &st) == 0)
                dropIns.push_back(d);
        }
        u.dropInPaths = dropIns;
        if (!found.empty()) {
            u.fragmentPath = found;
            ++it;
        } else if (u.heldAfterReload) {
            u.loadState = "not-found";
            ++it;
        } else {
            it = m_units.erase(it);
        }
    }
}

} // namespace orvtest
