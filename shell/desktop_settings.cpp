/*
 * Keeps one process-wide settings record and moves it between memory, the registry and the
 * credential store. SetDesktopSettingsKey chooses the registry key first; loading and saving then
 * both work on that key, and the credential's name is derived from it. Loading overlays what it
 * finds on the values already in memory, so a missing value keeps its current setting. Saving
 * writes the registry values first and then brings the credential store into line, using g_kept to
 * avoid a needless write.
 */
#include "shell/desktop_settings.h"

#include "host/credential_store.h"
#include "host/registry.h"
#include "host/text.h"
#include "network/tunnel/controller_connection.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace {

using host::RegistryRoot;
using host::RegistryStatus;

constexpr RegistryRoot kRoot = RegistryRoot::CurrentUser;
// Also the initial keySuffix, so loading and saving do nothing until SetDesktopSettingsKey has set
// a nonzero instance.
constexpr const char16_t* kNoKeySuffix = u"00000000";

DesktopSettings g_desktop;
// What the credential store holds now, as far as this process knows, so
// that a save that changes nothing writes nothing there.
std::optional<DesktopCredential> g_kept;

// A stored 1 is true and any other number false, so 2 reads as false; a failed read leaves the
// setting alone.
void ReadFlag(std::u16string_view key, std::u16string_view name, bool* setting)
{
    uint32_t value = 0;
    if (host::RegistryReadDword(kRoot, key, name, &value) == RegistryStatus::Ok)
        *setting = value == 1;
}

void ReadPort(std::u16string_view key, std::u16string_view name, uint32_t* setting)
{
    uint32_t value = 0;
    if (host::RegistryReadDword(kRoot, key, name, &value) == RegistryStatus::Ok)
        *setting = value;
}

// Exactly the stored text when it fits 259 characters; an empty one only
// replaces a setting that may be empty.
void ReadHost(std::u16string_view key, std::u16string_view name, bool emptyClears, std::u16string* setting)
{
    std::u16string value;
    if (host::RegistryReadString(kRoot, key, name, &value) != RegistryStatus::Ok || value.size() > kDesktopHostChars)
        return;
    // An empty "SecondaryHost" clears the setting, while an empty "PrimaryHost" leaves the current
    // one in place.
    if (!value.empty() || emptyClears)
        *setting = value;
}

void ReadCredential(std::u16string_view key, DesktopSettings* settings)
{
    std::vector<uint8_t> stored;
    const RegistryStatus status = host::RegistryReadBinary(kRoot, key, u"WindowCoords", &stored);
    const bool read = status == RegistryStatus::Ok;
    // A nonzero value of the right size wins over the credential store. The 20 zero bytes that a
    // save writes fail this test, so later loads go on to the store.
    if (read && stored.size() == kDesktopCredentialSize &&
        std::any_of(stored.begin(), stored.end(), [](uint8_t b) { return b != 0; })) {
        std::copy(stored.begin(), stored.end(), settings->credential.begin());
        settings->credentialInClear = true;
        SecureWipe(stored.data(), stored.size());
        return;
    }
    std::vector<uint8_t> kept;
    if (host::LoadCredential(DesktopCredentialKey(), &kept) && kept.size() == kDesktopCredentialSize) {
        std::copy(kept.begin(), kept.end(), settings->credential.begin());
        // Remembering what was loaded lets a save with the same credential skip the store.
        g_kept = settings->credential;
    } else if (read && (stored.empty() || stored.size() == kDesktopCredentialSize)) {
        // Reached when the store gave no usable credential and the registry value was empty or all
        // zeros. A missing value, or one of another size, leaves the credential in memory as it
        // is.
        settings->credential.fill(0);
    }
    // The local copy is wiped as well, so the digest does not linger in freed memory.
    SecureWipe(kept.data(), kept.size());
}

void WriteCredential(DesktopSettings* settings)
{
    if (settings->savePassword && !IsZeroCredential(settings->credential)) {
        // An empty g_kept equals no credential, so the first save after a reset does write. A
        // credential that came from the registry is written even when it matches.
        if (g_kept == settings->credential && !settings->credentialInClear)
            return;
        // If storing fails, the flag and g_kept stay as they were, so the next save tries again.
        if (host::StoreCredential(DesktopCredentialKey(), settings->credential)) {
            settings->credentialInClear = false;
            g_kept = settings->credential;
        }
    } else {
        // Runs when saving is off or the credential is all zeros. Forgetting g_kept makes a later
        // save with the option on write the credential again, even if it is the same one.
        host::DeleteCredential(DesktopCredentialKey());
        settings->credentialInClear = false;
        g_kept.reset();
    }
}

// Lowest byte first whatever the machine's own order: 44 becomes 2C 00 00 00.
void PutU32(uint8_t* out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = uint8_t(value >> (8 * i));
}

uint32_t GetU32(const uint8_t* in)
{
    // Each byte is widened to unsigned before its shift; a top byte of 0x80 or more would
    // otherwise be shifted into the sign bit of an int.
    return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
}

} // namespace

DesktopSettings& Desktop()
{
    return g_desktop;
}

void ResetDesktopSettings()
{
    // Wiped before the assignment. The entry in the credential store is not touched, just this
    // process's knowledge of it.
    SecureWipe(g_desktop.credential.data(), g_desktop.credential.size());
    g_desktop = DesktopSettings{};
    g_kept.reset();
}

bool IsZeroCredential(const DesktopCredential& credential)
{
    return std::all_of(credential.begin(), credential.end(), [](uint8_t b) { return b == 0; });
}

void SetDesktopSettingsKey(uint32_t instanceId)
{
    // Eight hex digits and the terminating null. Instance 0x1234ABCD gives "CDAB3412", and
    // instance 0 gives the suffix that turns loading and saving off.
    char suffix[9];
    std::snprintf(suffix, sizeof suffix, "%02X%02X%02X%02X", instanceId & 0xFF, (instanceId >> 8) & 0xFF,
                  (instanceId >> 16) & 0xFF, instanceId >> 24);
    g_desktop.keySuffix = host::Utf8ToUtf16(suffix);
}

std::u16string DesktopSettingsKey()
{
    return std::u16string(kDesktopSettingsKeyBase) + g_desktop.keySuffix;
}

std::string DesktopCredentialKey()
{
    // The instance suffix is part of the name, so each instance has its own saved credential.
    return host::Utf16ToUtf8(DesktopSettingsKey()) + "\\WindowCoords";
}

void LoadDesktopSettings()
{
    DesktopSettings& s = g_desktop;
    const std::u16string key = DesktopSettingsKey();
    if (s.keySuffix == kNoKeySuffix || !host::RegistryKeyExists(kRoot, key))
        return;
    ReadFlag(key, u"AlwaysOnTop", &s.alwaysOnTop);
    ReadFlag(key, u"LastGoodNetWasA", &s.lastGoodNetWasA);
    ReadFlag(key, u"TitleBar", &s.titleBar);
    ReadFlag(key, u"Border", &s.border);
    ReadFlag(key, u"Fullscreen", &s.fullscreen);
    ReadPort(key, u"PrimaryPort", &s.primaryPort);
    ReadPort(key, u"SecondaryPort", &s.secondaryPort);
    ReadFlag(key, u"SavePassword", &s.savePassword);
    ReadHost(key, u"PrimaryHost", false, &s.primaryHost);
    ReadHost(key, u"SecondaryHost", true, &s.secondaryHost);
    std::vector<uint8_t> placement;
    // The placement counts as valid once a full record has been decoded; a missing or wrongly
    // sized value leaves the flag unchanged.
    if (host::RegistryReadBinary(kRoot, key, u"WindowPlacement", &placement) == RegistryStatus::Ok &&
        DecodeWindowPlacement(placement, &s.placement))
        s.placementValid = true;
    ReadCredential(key, &s);
}

void SaveDesktopSettings()
{
    DesktopSettings& s = g_desktop;
    const std::u16string key = DesktopSettingsKey();
    // The key is created when it is absent. If that fails, nothing is saved, the credential
    // included.
    if (s.keySuffix == kNoKeySuffix || (!host::RegistryKeyExists(kRoot, key) && !host::RegistryCreateKey(kRoot, key)))
        return;
    using host::RegistryValue;
    const auto placement = EncodeWindowPlacement(s.placement);
    const DesktopCredential zero{};
    // In the order of the table; "WindowCoords" never holds the credential.
    host::RegistryWriteValues(
        kRoot, key,
        {RegistryValue::Dword(u"AlwaysOnTop", s.alwaysOnTop), RegistryValue::Dword(u"ShowCursor", s.showCursor),
         RegistryValue::Dword(u"LastGoodNetWasA", s.lastGoodNetWasA), RegistryValue::Dword(u"TitleBar", s.titleBar),
         RegistryValue::Dword(u"Border", s.border), RegistryValue::Dword(u"Fullscreen", s.fullscreen),
         RegistryValue::Dword(u"PrimaryPort", s.primaryPort), RegistryValue::Dword(u"SecondaryPort", s.secondaryPort),
         RegistryValue::Dword(u"SavePassword", s.savePassword), RegistryValue::String(u"PrimaryHost", s.primaryHost),
         RegistryValue::String(u"SecondaryHost", s.secondaryHost),
         RegistryValue::Binary(u"WindowPlacement", placement.data(), placement.size()),
         RegistryValue::Binary(u"WindowCoords", zero.data(), zero.size())});
    WriteCredential(&s);
}

// If the window's rectangle cannot be read, the earlier placement stays and the other settings are
// still saved.
void SaveWindowPlacement(host::HWND window)
{
    DesktopSettings& s = g_desktop;
    host::RECT rect;
    if (host::GetWindowRect(window, &rect)) {
        // Starts from a fresh record so that flags and the minimised and maximised positions from
        // a loaded one do not carry over.
        s.placement = WindowPlacement{};
        s.placement.normalPosition = rect;
        // A minimised window comes back as a normal one.
        s.placement.showCommand = kShowCommandNormal;
        s.placementValid = true;
    }
    SaveDesktopSettings();
}

void RestoreWindowPlacement(host::HWND window)
{
    const DesktopSettings& s = g_desktop;
    if (!s.placementValid)
        return;
    // Restores the top left corner alone: SWP_NOSIZE makes the two zero sizes ignored, so the
    // window keeps its current width and height.
    host::SetWindowPos(window, host::HWND_TOP, s.placement.normalPosition.left, s.placement.normalPosition.top, 0, 0,
                       host::SWP_NOSIZE | host::SWP_FRAMECHANGED);
}

std::array<uint8_t, kWindowPlacementSize> EncodeWindowPlacement(const WindowPlacement& p)
{
    std::array<uint8_t, kWindowPlacementSize> bytes{};
    // Eleven 32-bit words make the 44 bytes, and DecodeWindowPlacement reads them back by the same
    // positions, so a change of order here must be made there too.
    const int32_t words[] = {int32_t(p.length),     int32_t(p.flags),        int32_t(p.showCommand),
                             p.minPosition.x,       p.minPosition.y,         p.maxPosition.x,
                             p.maxPosition.y,       p.normalPosition.left,   p.normalPosition.top,
                             p.normalPosition.right, p.normalPosition.bottom};
    static_assert(sizeof words == kWindowPlacementSize);
    for (size_t i = 0; i < std::size(words); ++i)
        PutU32(bytes.data() + 4 * i, uint32_t(words[i]));
    return bytes;
}

bool DecodeWindowPlacement(std::span<const uint8_t> bytes, WindowPlacement* p)
{
    // Checked before any word is read; on a wrong size the caller's record is left untouched.
    if (bytes.size() != kWindowPlacementSize)
        return false;
    auto word = [&](size_t i) { return GetU32(bytes.data() + 4 * i); };
    p->length = word(0);
    p->flags = word(1);
    p->showCommand = word(2);
    p->minPosition = host::POINT{int32_t(word(3)), int32_t(word(4))};
    p->maxPosition = host::POINT{int32_t(word(5)), int32_t(word(6))};
    // The casts bring back negative coordinates, as on a monitor left of the main one: -8 is
    // stored as F8 FF FF FF and read as -8 again.
    p->normalPosition = host::RECT{int32_t(word(7)), int32_t(word(8)), int32_t(word(9)), int32_t(word(10))};
    return true;
}
