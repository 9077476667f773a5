// The firewall authorisation of the desktop edition, which accepts
// connections on the local network.
//
// The panel's own platform keeps a list of programs its firewall lets
// accept connections, and adding the program to it needs an elevated copy
// of the program. Linux firewalls have no per-program rule: whatever a
// firewall allows, it allows every program alike. So the manager reports
// the program as authorised and enabled, adding changes nothing, and the
// program never elevates itself.
#pragma once

#include "host/window.h"

#include <cstdint>

inline constexpr const char16_t* kFirewallRuleName = u"ZYL Skrimo";
inline constexpr int32_t kFirewallOk = 0;
inline constexpr int32_t kFirewallNotInitialised = -1;
inline constexpr int32_t kFirewallNoRules = -2;

class FirewallManager {
public:
    FirewallManager() = default;
    ~FirewallManager() { Uninitialise(); }
    FirewallManager(const FirewallManager&) = delete;
    FirewallManager& operator=(const FirewallManager&) = delete;

    bool Initialise();
    // *enabled: whether the program at imagePath is authorised and enabled.
    // False only when the manager is not initialised.
    bool IsAuthorised(const char16_t* imagePath, bool* enabled);
    // Authorises the program under name; true when it is authorised
    // afterwards. *result: kFirewallOk, or why not.
    bool AddAuthorised(const char16_t* name, const char16_t* imagePath, int32_t* result);
    void Uninitialise();

private:
    bool initialised_ = false;
};

// The desktop edition's start-up check: authorises the program when it is
// not, and tells the user when that fails.
void CheckFirewallAuthorisation(host::HWND owner);
