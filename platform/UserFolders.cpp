#include "platform/UserFolders.h"

#include <atomic>
#include <climits>
#include <fcntl.h>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ModulePath.h"

namespace platform {

namespace {

std::atomic<long long> g_testUser {-1};

std::string HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return home;
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/tmp";
}

std::string XdgFolder(const char* variable, const char* fallbackBelowHome)
{
    if (const char* value = std::getenv(variable); value && value[0] == '/')
        return value;
    return HomeFolder() + fallbackBelowHome;
}

std::string RealPath(const std::string& path)
{
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

bool Inside(const std::string& path, const std::string& folder)
{
    return !folder.empty() && (path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                                                  (folder.back() == '/' || path[folder.size()] == '/')));
}

} // namespace

std::string UserConfigHome()
{
    return XdgFolder("XDG_CONFIG_HOME", "/.config");
}

std::string UserStateHome()
{
    return XdgFolder("XDG_STATE_HOME", "/.local/state");
}

uid_t RunningUser()
{
    const long long test = g_testUser.load();
    return test >= 0 ? static_cast<uid_t>(test) : ::geteuid();
}

void SetRunningUserForTests(uid_t uid)
{
    g_testUser = uid == static_cast<uid_t>(-1) ? -1 : static_cast<long long>(uid);
}

bool IsUsersOwn(const std::string& path, const std::string& within)
{
    const std::string root = RealPath(within);
    std::string probe = path;
    struct stat st {};
    // The nearest part of the path that exists decides (a missing file is
    // made in its folder).
    while (::stat(probe.c_str(), &st) != 0) {
        const std::string parent = PathParent(probe);
        if (parent.empty() || parent == probe)
            return false;
        probe = parent;
    }
    if (!Inside(RealPath(probe), root))
        return false;
    return st.st_uid == RunningUser() && ::faccessat(AT_FDCWD, probe.c_str(), W_OK, AT_EACCESS) == 0;
}

std::string ProgramLogFolder(const std::string& programFolder)
{
    const std::string beside = programFolder + "/data/log/";
    if (IsUsersOwn(beside, programFolder))
        return beside;
    const std::string state = UserStateHome() + "/orvelle/";
    CreateMultiDir(state);
    ::chmod(state.c_str(), 0700);
    return state;
}

} // namespace platform
