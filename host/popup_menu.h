// Pop-up menus. With the screen on, a desktop menu at a screen point; the
// call returns the chosen command or 0. Headless, no menu can be shown and
// nothing is chosen. Tests install a hook that sees the items and chooses.
#pragma once

#include "host/window.h"

#include <cstdint>
#include <span>
#include <string>

namespace host {

// Id 0 is a separator. '&' marks the access key; a tab separates the
// shortcut text.
struct MenuItem {
    uint32_t id = 0;
    std::u16string text;
};

uint32_t TrackPopupMenu(HWND owner, int32_t screenX, int32_t screenY, std::span<const MenuItem> items);

using PopupMenuHook = uint32_t (*)(HWND owner, int32_t screenX, int32_t screenY, std::span<const MenuItem> items,
                                   void* context);
void SetPopupMenuHook(PopupMenuHook hook, void* context);

} // namespace host
