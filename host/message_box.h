// Message boxes, and the desktop application that shows them.
//
// With the screen on, a message box is a modal desktop dialog; the call
// returns when the user closes it. Window messages of the program wait
// meanwhile, as they would behind any modal dialog that runs no loop of
// ours. Headless, no dialog can be shown: the text goes to standard error
// and the box answers as if its first button was pressed. Tests install a
// hook that sees every box and chooses the answer.
#pragma once

#include "host/window.h"

#include <cstdint>
#include <string_view>

namespace host {

inline constexpr uint32_t MB_OK = 0x00000000;
inline constexpr uint32_t MB_ICONERROR = 0x00000010;
inline constexpr uint32_t MB_ICONEXCLAMATION = 0x00000030;
inline constexpr uint32_t MB_ICONINFORMATION = 0x00000040;
inline constexpr uint32_t MB_SETFOREGROUND = 0x00010000;
inline constexpr uint32_t MB_TOPMOST = 0x00040000;
inline constexpr uint32_t kMessageBoxIconMask = 0x000000F0;

inline constexpr int IDOK = 1;

// Makes the process's desktop application, with dialogs, when a display
// can be reached; call it before anything else touches the screen or text.
// False when there is no display (the program then runs headless) or an
// application without dialogs exists already.
bool CreateDesktopApplication();

// type: MB_OK with at most one icon, and MB_TOPMOST or MB_SETFOREGROUND.
int MessageBox(HWND owner, std::u16string_view text, std::u16string_view caption, uint32_t type);

using MessageBoxHook = int (*)(HWND owner, std::u16string_view text, std::u16string_view caption, uint32_t type,
                               void* context);
// Null removes the hook.
void SetMessageBoxHook(MessageBoxHook hook, void* context);

} // namespace host
