#pragma once
// Linux has no per-program list of authorised applications. The service keeps
// its firewall helpers over this small interface; the shipped backend reports
// that no firewall manager exists, and tests plug in one of their own.
#include <memory>
#include <string>

namespace platform {

// The current profile's authorised applications.
class IFirewallProfile {
public:
    virtual ~IFirewallProfile() = default;
    // False when the collection cannot be reached.
    virtual bool GetAuthorizedApps() = 0;
    // found: the path is listed; enabled: its entry is enabled. False when the
    // entry's state cannot be read.
    virtual bool FindApp(const std::string& path, bool* found, bool* enabled) = 0;
    virtual bool AddApp(const std::string& path, const std::string& name) = 0;
    virtual bool RemoveApp(const std::string& path) = 0;
};

class IFirewallManager {
public:
    virtual ~IFirewallManager() = default;
    // 0 and a profile, or the error step: 2 no manager, 3 no local policy,
    // 4 no current profile.
    virtual int OpenCurrentProfile(std::shared_ptr<IFirewallProfile>* profile) = 0;
};

// The backend the service uses; by default one that answers 2 (no manager).
IFirewallManager& FirewallManager();
// Replaces the backend (tests); null restores the default.
void SetFirewallManager(IFirewallManager* manager);

} // namespace platform
