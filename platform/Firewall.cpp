#include "platform/Firewall.h"

#include <atomic>

namespace platform {

namespace {

// There is no per-program firewall list to manage on this system.
class CNoFirewallManager : public IFirewallManager {
public:
    int OpenCurrentProfile(std::shared_ptr<IFirewallProfile>* profile) override
    {
        if (profile != nullptr)
            profile->reset();
        return 2;
    }
};

CNoFirewallManager g_noManager;
std::atomic<IFirewallManager*> g_manager{nullptr};

} // namespace

IFirewallManager& FirewallManager()
{
    IFirewallManager* manager = g_manager.load();
    return manager != nullptr ? *manager : g_noManager;
}

void SetFirewallManager(IFirewallManager* manager)
{
    g_manager.store(manager);
}

} // namespace platform
