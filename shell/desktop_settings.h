// The desktop edition's per-instance settings: window options, the
// processor's hosts and ports, whether to keep the password, the last
// window placement and the saved credential.
//
// They live in the registry under HKCU "Software\Orvanta\Skrimo\<suffix>",
// the suffix being the instance id's four bytes, least significant first,
// as hex; instance 0 keeps nothing. The saved credential (the tunnel
// password's digest, which proves the password to the processor) is never
// written to those files: "WindowCoords" holds 20 zero bytes and the
// credential goes to the user's credential store (host/credential_store.h),
// only while "Save Password" is on. A clear credential left in
// "WindowCoords" by an earlier installation is read once and moved there
// at the next save.
//
// Main thread only: the tunnel gets its hosts, ports and credential handed
// over on the main thread (the connection record, TwTunSubmitPassword).
#pragma once

#include "host/window.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>

inline constexpr const char16_t* kDesktopSettingsKeyBase = u"Software\\Orvanta\\Skrimo\\";
inline constexpr uint32_t kDesktopHostChars = 259;
inline constexpr uint32_t kDesktopCredentialSize = 20;
inline constexpr uint32_t kWindowPlacementSize = 44;
inline constexpr int kShowCommandNormal = 1;
inline constexpr int kShowCommandMinimised = 2;
inline constexpr uint32_t kDefaultTunnelPort = 4110;

using DesktopCredential = std::array<uint8_t, kDesktopCredentialSize>;

// The platform's window placement record, 44 bytes on file.
struct WindowPlacement {
    uint32_t length = kWindowPlacementSize;
    uint32_t flags = 0;
    uint32_t showCommand = kShowCommandNormal;
    host::POINT minPosition;
    host::POINT maxPosition;
    host::RECT normalPosition;
};

struct DesktopSettings {
    bool alwaysOnTop = false;
    bool titleBar = true;
    bool border = true;
    bool fullscreen = false;
    bool showCursor = true;
    bool savePassword = false;
    bool lastGoodNetWasA = false;
    std::u16string primaryHost;
    std::u16string secondaryHost;
    uint32_t primaryPort = 0;
    uint32_t secondaryPort = 0;
    // The display program's own, for "Revert to Programmed".
    std::u16string programmedHost;
    std::u16string programmedSecondaryHost;
    uint32_t programmedPort = 0;
    uint32_t programmedSecondaryPort = 0;
    WindowPlacement placement;
    bool placementValid = false;
    DesktopCredential credential{};
    // The credential came from a clear "WindowCoords": move it at the next
    // save.
    bool credentialInClear = false;
    // A password change sent and not answered yet: the digest and the Save
    // Password choice that take effect when the processor confirms it.
    DesktopCredential pendingCredential{};
    bool pendingSavePassword = false;
    bool changePending = false;
    std::u16string keySuffix = u"00000000";
};

// The process's desktop settings.
DesktopSettings& Desktop();
// Back to the initial values (a new process's).
void ResetDesktopSettings();

void SetDesktopSettingsKey(uint32_t instanceId);
std::u16string DesktopSettingsKey();
void LoadDesktopSettings();
void SaveDesktopSettings();
void SaveWindowPlacement(host::HWND window);
void RestoreWindowPlacement(host::HWND window);

bool IsZeroCredential(const DesktopCredential& credential);
// The name of the saved credential in the credential store.
std::string DesktopCredentialKey();

// The placement record's 44 bytes and back; false for another size.
std::array<uint8_t, kWindowPlacementSize> EncodeWindowPlacement(const WindowPlacement& placement);
bool DecodeWindowPlacement(std::span<const uint8_t> bytes, WindowPlacement* placement);
