// The service's entry among the firewall's authorised applications: added at
// start-up, removed at stop. Each helper answers 0 or the number of the step
// that failed; the service runs either way.
#include <memory>
#include <string>

#include "platform/Firewall.h"
#include "service/WatchService.h"

namespace orv {

namespace {

enum FwError {
    FW_OK = 0,
    FW_PROFILE = 1, // a profile is already held, or none is
    FW_NO_PATH = 7,
    FW_NO_APPS = 8,
    FW_NO_STATE = 9,
    FW_EMPTY_TEXT = 11,
    FW_ADD_FAILED = 14,
    FW_REMOVE_FAILED = 15,
};

// The entry's name as the firewall lists it.
constexpr const char* kFwAppName = "KelmarOrvelle服务端";

} // namespace

int CWatchService::FwInitialize()
{
    if (m_pFwProfile)
        return FW_PROFILE;
    std::shared_ptr<platform::IFirewallProfile> profile;
    const int error = platform::FirewallManager().OpenCurrentProfile(&profile);
    if (error != FW_OK)
        return error;
    if (!profile)
        return 4; // no current profile
    m_pFwProfile = std::move(profile);
    return FW_OK;
}

int CWatchService::FwIsAppEnabled(const char* path, int* enabled)
{
    if (enabled != nullptr)
        *enabled = 0;
    if (!m_pFwProfile)
        return FW_PROFILE;
    if (path == nullptr || enabled == nullptr)
        return FW_NO_PATH;
    if (!m_pFwProfile->GetAuthorizedApps())
        return FW_NO_APPS;
    if (*path == '\0')
        return FW_EMPTY_TEXT;
    bool found = false;
    bool isEnabled = false;
    if (!m_pFwProfile->FindApp(path, &found, &isEnabled))
        return FW_NO_STATE;
    if (found && isEnabled)
        *enabled = 1;
    return FW_OK;
}

int CWatchService::FwAddApp(const char* path)
{
    // The state query checks the profile and the path first.
    int enabled = 0;
    const int error = FwIsAppEnabled(path, &enabled);
    if (error != FW_OK)
        return error;
    if (enabled)
        return FW_OK;
    if (!m_pFwProfile->GetAuthorizedApps())
        return FW_NO_APPS;
    if (!m_pFwProfile->AddApp(path, kFwAppName))
        return FW_ADD_FAILED;
    return FW_OK;
}

int CWatchService::FwRemoveApp(const char* path)
{
    // The state query checks the profile and the path first.
    int enabled = 0;
    const int error = FwIsAppEnabled(path, &enabled);
    if (error != FW_OK)
        return error;
    if (!enabled)
        return FW_OK;
    if (!m_pFwProfile->GetAuthorizedApps())
        return FW_NO_APPS;
    if (!m_pFwProfile->RemoveApp(path))
        return FW_REMOVE_FAILED;
    return FW_OK;
}

} // namespace orv
