// Program start and shutdown: whether the process may run at all (firewall
// mode, the single-instance rule), the main window's message loop, and the
// exit code.
//
// The program's own objects are built before ProgramMain in this order and
// destroyed after it in the reverse one: the device settings, then the
// platform context, which starts the timer and socket services that every
// window relies on.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

inline constexpr const char16_t* kUpdateFirewallOption = u"-updatefirewall";
inline constexpr int kExitCreationFailedQM27 = 5;
// No display to show the window on (an exit code of this system's own).
inline constexpr int kExitNoDisplay = 1;
// How long a second start waits for the running copy to answer.
inline constexpr uint32_t kPeerAnswerTimeoutMs = 2000;
inline constexpr int kShowNormal = 1;

// Whether the command line after the program's path is exactly
// "-updatefirewall" and nothing else.
bool IsFirewallUpdate(std::span<const std::u16string> arguments);

// Firewall mode: authorises the program and ends, with no window and no
// single-instance check; 0 whatever happened.
int UpdateFirewall();

// The entry, given the command line after the program's path.
int ProgramMain(std::span<const std::u16string> arguments);

// Creates the main window and runs the message loop until it quits; the
// exit code. With peerName (the instance whose lock this process holds)
// other processes reach the window while it runs.
int RunMainLoop(int showCommand, std::u16string_view peerName);
