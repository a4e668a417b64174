#include "purger/SystemdServiceManager.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include "purger/SystemdConnection.h"
#include "purger/UnitStates.h"

namespace purger {

namespace {

const char* const kDestination = "org.freedesktop.systemd1";
const char* const kManagerPath = "/org/freedesktop/systemd1";
const char* const kManagerInterface = "org.freedesktop.systemd1.Manager";
const char* const kUnitInterface = "org.freedesktop.systemd1.Unit";
// /etc, /run and /lib: three places a unit's file can be in, and one more.
constexpr int kMaxRemovalRounds = 4;

std::string ErrnoText(int negativeErrno)
{
    return std::strerror(-negativeErrno);
}

} // namespace

CSystemdServiceManager::CSystemdServiceManager()
    : CSystemdServiceManager([](sd_bus** bus) { return ConnectFirst(SystemdAddresses(), bus); })
{
}

CSystemdServiceManager::CSystemdServiceManager(Connector connector) : m_connector(std::move(connector)) {}

CSystemdServiceManager::~CSystemdServiceManager()
{
    CloseManager();
}

bool CSystemdServiceManager::Succeed()
{
    m_lastError = ERROR_SUCCESS;
    m_lastErrorText.clear();
    return true;
}

bool CSystemdServiceManager::Fail(uint32_t code, const std::string& text)
{
    m_lastError = code;
    m_lastErrorText = text;
    return false;
}

bool CSystemdServiceManager::FailCall(const char* call, sd_bus_error* error, int r)
{
    const bool named = sd_bus_error_is_set(error);
    const std::string name = named ? error->name : "";
    std::string text = std::string(call) + ": ";
    if (named)
        text += name + ": " + (error->message != nullptr ? error->message : "");
    else
        text += ErrnoText(r);
    sd_bus_error_free(error);
    return Fail(ErrorOfBusFailure(name, r), text);
}

bool CSystemdServiceManager::OpenManager()
{
    CloseManager();
    sd_bus* bus = nullptr;
    int r = m_connector(&bus);
    if (r < 0) {
        sd_bus_unref(bus);
        return Fail(ErrorOfBusFailure("", r), "connect to the system bus: " + ErrnoText(r));
    }
    m_bus = bus;
    // The connection alone says nothing about systemd; its version says it answers.
    sd_bus_error error = SD_BUS_ERROR_NULL;
    char* version = nullptr;
    r = sd_bus_get_property_string(m_bus, kDestination, kManagerPath, kManagerInterface, "Version", &error,
                                   &version);
    std::free(version);
    if (r < 0) {
        FailCall("systemd Version", &error, r);
        sd_bus_flush_close_unref(m_bus);
        m_bus = nullptr;
        return false;
    }
    return Succeed();
}

bool CSystemdServiceManager::CallWithUnitName(const char* method, std::string* objectPath)
{
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(m_bus, kDestination, kManagerPath, kManagerInterface, method, &error, &reply, "s",
                               m_unitName.c_str());
    if (r < 0)
        return FailCall(method, &error, r);
    const char* path = nullptr;
    r = sd_bus_message_read(reply, "o", &path);
    if (r >= 0 && objectPath != nullptr)
        *objectPath = path;
    sd_bus_message_unref(reply);
    if (r < 0)
        return Fail(ErrorOfBusFailure("", r), std::string(method) + " reply: " + ErrnoText(r));
    return true;
}

bool CSystemdServiceManager::UnitProperty(const char* name, std::string& value)
{
    sd_bus_error error = SD_BUS_ERROR_NULL;
    char* text = nullptr;
    int r = sd_bus_get_property_string(m_bus, kDestination, m_unitPath.c_str(), kUnitInterface, name, &error, &text);
    if (r < 0)
        return FailCall(name, &error, r);
    value = text != nullptr ? text : "";
    std::free(text);
    return true;
}

bool CSystemdServiceManager::OpenService(const std::string& serviceName)
{
    if (m_bus == nullptr)
        return Fail(ERROR_INVALID_FUNCTION, "the service manager is not open");
    CloseService();
    m_unitName = serviceName + ".service";
    // LoadUnit answers for any valid name; a unit without a file is "not-found".
    std::string path;
    if (!CallWithUnitName("LoadUnit", &path))
        return false;
    m_unitPath = path;
    std::string loadState;
    if (!UnitProperty("LoadState", loadState)) {
        CloseService();
        return false;
    }
    if (IsMissingLoadState(loadState)) {
        const std::string unit = m_unitName;
        CloseService();
        return Fail(ERROR_SERVICE_DOES_NOT_EXIST, unit + " is not installed");
    }
    return Succeed();
}

bool CSystemdServiceManager::ControlStop()
{
    if (m_unitPath.empty())
        return Fail(ERROR_INVALID_FUNCTION, "no service is open");
    // systemd accepts a stop of a stopped unit; the manager this program
    // expects refuses it, and the removal relies on that.
    std::string activeState;
    if (!UnitProperty("ActiveState", activeState))
        return false;
    if (IsStoppedActiveState(activeState))
        return Fail(ERROR_SERVICE_NOT_ACTIVE, m_unitName + " is " + activeState);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(m_bus, kDestination, kManagerPath, kManagerInterface, "StopUnit", &error, &reply, "ss",
                               m_unitName.c_str(), "replace");
    if (r < 0)
        return FailCall("StopUnit", &error, r);
    sd_bus_message_unref(reply);
    return Succeed();
}

bool CSystemdServiceManager::QueryStatus(uint32_t& currentState)
{
    if (m_unitPath.empty())
        return Fail(ERROR_INVALID_FUNCTION, "no service is open");
    std::string activeState;
    if (!UnitProperty("ActiveState", activeState))
        return false;
    currentState = ServiceStateOfActiveState(activeState);
    return Succeed();
}

bool CSystemdServiceManager::DisableUnitFile()
{
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_call(m_bus, &call, kDestination, kManagerPath, kManagerInterface,
                                           "DisableUnitFiles");
    char* units[] = {m_unitName.data(), nullptr};
    if (r >= 0)
        r = sd_bus_message_append_strv(call, units);
    if (r >= 0)
        r = sd_bus_message_append(call, "b", 0);
    if (r < 0) {
        sd_bus_message_unref(call);
        return Fail(ErrorOfBusFailure("", r), "DisableUnitFiles: " + ErrnoText(r));
    }
    r = sd_bus_call(m_bus, call, 0, &error, &reply);
    sd_bus_message_unref(call);
    sd_bus_message_unref(reply);
    if (r < 0) {
        // A unit file that is gone already has nothing left to disable.
        if (sd_bus_error_has_names(&error, "org.freedesktop.systemd1.NoSuchUnit",
                                   "org.freedesktop.DBus.Error.FileNotFound")) {
            sd_bus_error_free(&error);
            return true;
        }
        return FailCall("DisableUnitFiles", &error, r);
    }
    return true;
}

bool CSystemdServiceManager::RemoveUnitFile(const std::string& fragmentPath)
{
    // A masked unit points at /dev/null, a transient one has no file.
    if (fragmentPath.empty() || fragmentPath == "/dev/null")
        return true;
    struct stat st;
    if (::lstat(fragmentPath.c_str(), &st) != 0)
        return errno == ENOENT ? true : Fail(ErrorOfBusFailure("", -errno), fragmentPath + ": " + ErrnoText(-errno));
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return Fail(ERROR_INVALID_FUNCTION, fragmentPath + " is not a unit file");
    if (::unlink(fragmentPath.c_str()) != 0 && errno != ENOENT) {
        const int e = errno;
        return Fail(ErrorOfBusFailure("", -e), "remove " + fragmentPath + ": " + ErrnoText(-e));
    }
    return true;
}

bool CSystemdServiceManager::UnitPropertyList(const char* name, std::vector<std::string>& values)
{
    sd_bus_error error = SD_BUS_ERROR_NULL;
    char** list = nullptr;
    int r = sd_bus_get_property_strv(m_bus, kDestination, m_unitPath.c_str(), kUnitInterface, name, &error, &list);
    if (r < 0)
        return FailCall(name, &error, r);
    values.clear();
    for (char** item = list; item != nullptr && *item != nullptr; ++item) {
        values.emplace_back(*item);
        std::free(*item);
    }
    std::free(list);
    return true;
}

bool CSystemdServiceManager::RemoveUnitFiles(std::vector<std::string>* removed)
{
    std::string fragmentPath;
    std::vector<std::string> dropIns;
    if (!UnitProperty("FragmentPath", fragmentPath) || !UnitPropertyList("DropInPaths", dropIns))
        return false;
    dropIns.insert(dropIns.begin(), fragmentPath);
    for (const std::string& path : dropIns) {
        if (!RemoveUnitFile(path))
            return false;
        if (!path.empty() && path != "/dev/null")
            removed->push_back(path);
    }
    return true;
}

bool CSystemdServiceManager::DeleteService()
{
    if (m_unitPath.empty())
        return Fail(ERROR_INVALID_FUNCTION, "no service is open");
    if (!DisableUnitFile())
        return false;
    // A unit can have files in more than one place (an administrator's full
    // copy in /etc over the package's in /lib, drop-ins): each reload shows
    // the next one systemd would load, until it finds none.
    std::vector<std::string> removed;
    for (int round = 0; round < kMaxRemovalRounds; ++round) {
        const size_t before = removed.size();
        if (!RemoveUnitFiles(&removed))
            return false;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        int r = sd_bus_call_method(m_bus, kDestination, kManagerPath, kManagerInterface, "Reload", &error, nullptr,
                                   nullptr);
        if (r < 0)
            return FailCall("Reload", &error, r);
        std::string path;
        std::string loadState;
        if (!CallWithUnitName("LoadUnit", &path))
            return false;
        m_unitPath = path;
        if (!UnitProperty("LoadState", loadState))
            return false;
        if (IsMissingLoadState(loadState)) {
            // Without a file, but still running or referenced: it goes when it lets go.
            std::string activeState;
            if (UnitProperty("ActiveState", activeState) && !IsStoppedActiveState(activeState))
                return Fail(ERROR_SERVICE_MARKED_FOR_DELETE, m_unitName + " is " + activeState + " without its file");
            return Succeed();
        }
        std::string fragmentPath;
        UnitProperty("FragmentPath", fragmentPath);
        if (removed.size() == before || std::find(removed.begin(), removed.end(), fragmentPath) != removed.end())
            return Fail(ERROR_GEN_FAILURE, m_unitName + " is still " + loadState + " from " + fragmentPath);
    }
    return Fail(ERROR_GEN_FAILURE, m_unitName + " still loads after " + std::to_string(kMaxRemovalRounds) +
                                       " removals of its files");
}

void CSystemdServiceManager::CloseService()
{
    m_unitPath.clear();
}

void CSystemdServiceManager::CloseManager()
{
    CloseService();
    if (m_bus != nullptr)
        m_bus = sd_bus_flush_close_unref(m_bus);
}

} // namespace purger
