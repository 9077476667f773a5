/*
 * Runs the start-up authorisation check through a manager whose only state is one flag. Initialise
 * sets the flag and Uninitialise clears it; while it is set, IsAuthorised answers enabled for
 * whatever path it gets. CheckFirewallAuthorisation therefore finishes without calling
 * AddAuthorised or showing its message.
 */
#include "shell/firewall_manager.h"

#include "host/files.h"
#include "host/message_box.h"
#include "host/text.h"
#include "shell/string_table.h"

bool FirewallManager::Initialise()
{
    initialised_ = true;
    return true;
}

bool FirewallManager::IsAuthorised(const char16_t*, bool* enabled)
{
    *enabled = false;
    if (!initialised_)
        return false;
    *enabled = true;
    return true;
}

bool FirewallManager::AddAuthorised(const char16_t* name, const char16_t* imagePath, int32_t* result)
{
    bool enabled = false;
    if (!IsAuthorised(imagePath, &enabled)) {
        *result = kFirewallNotInitialised;
        return false;
    }
    // Every program counts as authorised, so there is never a rule to add
    // under name.
    (void)name;
    *result = enabled ? kFirewallOk : kFirewallNoRules;
    return enabled;
}

void FirewallManager::Uninitialise()
{
    initialised_ = false;
}

void CheckFirewallAuthorisation(host::HWND owner)
{
    FirewallManager manager;
    const std::u16string path = host::Utf8ToUtf16(host::ProgramPath());
    bool authorised = false;
    // A failed Initialise or query leaves authorised false and skips AddAuthorised, so failure
    // falls through to the message below.
    if (manager.Initialise() && manager.IsAuthorised(path.c_str(), &authorised) && !authorised) {
        int32_t result = kFirewallOk;
        authorised = manager.AddAuthorised(kFirewallRuleName, path.c_str(), &result);
    }
    if (!authorised)
        MessageBoxFromResources(owner, kStringFirewallFailed, kStringNetworkSetup, host::MB_ICONEXCLAMATION);
    manager.Uninitialise();
}
