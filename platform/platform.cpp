/*
 * Builds and tears down the process-wide context behind g_platform, and turns option words and a
 * display program's settings block into its fields. The constructor settles the platform code from
 * the registry, registers the object, and starts timers and sockets before creating the services;
 * the destructor ends the services before those two. CopySettingsBlock reads fixed offsets and
 * hands two words to SetOptions, which derives the switches. ApplyIOOption is a separate step that
 * does nothing until both ioMonitor and g_deviceSettings exist.
 */
#include "platform/platform.h"

#include "host/registry.h"
#include "network/transports/remote_xports.h"
#include "panel/view/command_processor.h"
#include "panel/view/macro_engine.h"
#include "platform/win_sockets.h"
#include "platform/win_timer.h"
#include "shell/backlight_control.h"
#include "shell/device_monitors.h"
#include "shell/device_settings.h"
#include "shell/io_monitor.h"
#include "shell/suspend_resume.h"

#include <cassert>
#include <cstring>

CPlatform* g_platform = nullptr;
bool g_testMode = false;

namespace {

uint32_t ReadU32(std::span<const uint8_t> block, size_t offset)
{
    uint32_t value;
    // memcpy allows any alignment and keeps the host's byte order. The size is not checked here:
    // the caller must have made sure that offset + 4 lies within the block.
    std::memcpy(&value, block.data() + offset, sizeof value);
    return value;
}

uint16_t ReadU16(std::span<const uint8_t> block, size_t offset)
{
    uint16_t value;
    std::memcpy(&value, block.data() + offset, sizeof value);
    return value;
}

bool RegistryNamesQM27()
{
    std::u16string name;
    return host::RegistryReadString(host::RegistryRoot::LocalMachine, kZylKey, u"Platform", &name) ==
               host::RegistryStatus::Ok &&
           name == u"QM27";
}

// The low byte of "ForceZYLAddr"; 255 (none) when it cannot be read.
uint8_t ForcedZylAddr()
{
    uint32_t value = 0;
    if (host::RegistryReadDword(host::RegistryRoot::LocalMachine, kZylKey, u"ForceZYLAddr", &value) !=
        host::RegistryStatus::Ok)
        return 255;
    // Only the low byte counts, so a stored 0x1FF also yields 255 and means no forced address.
    return static_cast<uint8_t>(value);
}

bool UsesIOOption(uint32_t platformCode)
{
    return platformCode == 2 || platformCode == 4 || platformCode == 10;
}

bool Rs485FromWord1(uint32_t platformCode)
{
    switch (platformCode) {
    case 17:
    case 18:
    case 20:
    case 25:
    case 26:
    case 27: return true;
    default: return false;
    }
}

} // namespace

bool ReadTestModeSetting()
{
    uint32_t value = 0;
    return host::RegistryReadDword(host::RegistryRoot::LocalMachine, kZylKey, u"TestMode", &value) ==
               host::RegistryStatus::Ok &&
           value == 1;
}

CPlatform::CPlatform()
{
    assert(g_platform == nullptr && "only one CPlatform may exist");
    if (RegistryNamesQM27()) {
        platformCode = kPlatformQM27;
        // This replaces the default set rather than adding to it, so kCapDefault3 is lost.
        capabilityFlags = kQM27Capabilities;
    }
    // The process-wide services belong to the one registered context.
    if (g_platform)
        return;
    // Registered before the services are built: whatever reads g_platform during their
    // construction finds the pointers not yet assigned as null.
    g_platform = this;
    WinTimerInit();
    WinSocketsInit();
    if (platformCode == 23 || platformCode == 24 || platformCode == 28 || platformCode == 29) {
        std::u16string path;
        if (host::RegistryReadString(host::RegistryRoot::CurrentUser, u"Software\\Orvanta", u"MainAppPath2",
                                     &path) == host::RegistryStatus::Ok)
            mainAppPresent = 1;
        WinSocketsInit();
    }
    ioMonitor = new CIOMonitor;
    statusLeds = new CStatusLeds;
    backlight = new CBacklightControl;
    battery = new CBatteryMonitor;
    wifi = new CWiFiAdapter;
    macroEngine = new CMacroEngine;
    commandProcessor = new CCommandProcessor;
    // Started later, by the main window's creation.
    network = new RemoteNetwork;
    suspendResume = new SuspendResume;
}

CPlatform::~CPlatform()
{
    // An object that never registered built no services and must not shut down those of the
    // registered one.
    if (g_platform != this)
        return;
    // A running macro uses the devices and the network: it ends first.
    delete macroEngine;
    // Cleared at once, since g_platform still leads to this object while the other services are
    // being destroyed.
    macroEngine = nullptr;
    delete commandProcessor;
    commandProcessor = nullptr;
    delete wifi;
    delete battery;
    delete backlight;
    delete ioMonitor;
    delete statusLeds;
    wifi = nullptr;
    battery = nullptr;
    backlight = nullptr;
    ioMonitor = nullptr;
    statusLeds = nullptr;
    delete network;
    network = nullptr;
    delete suspendResume;
    suspendResume = nullptr;
    // Sockets and timers stop after the services have gone, in the reverse of their starting
    // order, and g_platform is cleared last.
    WinSocketsShutdown();
    WinTimerShutdown();
    g_platform = nullptr;
}

void CPlatform::SetOptions(uint32_t word1, uint32_t word2)
{
    optionWord1 = word1;
    optionWord2 = word2;
    // The switches start on, and a set bit in the governing word turns its switch off. The two
    // plain options start at 0 and copy their bits unchanged.
    radioSwitch = rs485Switch = ethernetSwitch = radioModeSwitch = 1;
    optionBit6 = listScrollOption = 0;
    // Bit 0 of word2 selects the governing word. For word2 = 0x13, bits 1 and 4 turn radioSwitch
    // and ethernetSwitch off, while radioModeSwitch stays 1.
    if (word2 & 1) {
        radioSwitch = (word2 & (1u << 1)) == 0;
        ethernetSwitch = (word2 & (1u << 4)) == 0;
        radioModeSwitch = (word2 & (1u << 2)) == 0;
        optionBit6 = (word2 >> 6) & 1;
        listScrollOption = (word2 >> 7) & 1;
        // The platform codes listed in Rs485FromWord1 keep this switch in word1 even when word2
        // governs the others, so platformCode must be settled before this call.
        rs485Switch = Rs485FromWord1(platformCode) ? (word1 & (1u << 1)) == 0 : (word2 & (1u << 3)) == 0;
    } else {
        // word1 has no bit for ethernetSwitch or radioModeSwitch here, so both stay on.
        if (word1 & 1)
            radioSwitch = 0;
        if (word1 & (1u << 1))
            rs485Switch = 0;
        optionBit6 = (word1 >> 3) & 1;
        listScrollOption = (word1 >> 4) & 1;
    }
    // Uses radioRoleSwitch as it stands now; changing it later has no effect until SetOptions runs
    // again. With a nonzero role, either radio switch is enough.
    suspendNetworkSwitch = radioRoleSwitch == 0 ? radioSwitch : (radioSwitch || radioModeSwitch);
}

void CPlatform::SetTitle(const char16_t* newTitle)
{
    // Copy first: newTitle may point into the current title.
    std::optional<std::u16string> copy;
    if (newTitle)
        copy.emplace(newTitle);
    title = std::move(copy);
}

void CPlatform::SetUid(const char* text)
{
    // A length of kUidSize means that no terminator was found in 260 bytes, and null takes the
    // same path. Thus 259 characters fit and 260 leave uid empty.
    const size_t length = text ? strnlen(text, kUidSize) : kUidSize;
    if (length < kUidSize)
        std::memcpy(uid, text, length + 1);
    else
        uid[0] = '\0';
}

void CPlatform::ApplyIOOption()
{
    // Only the device families with an I/O board take the option.
    if (!UsesIOOption(platformCode) || !ioMonitor || !g_deviceSettings)
        return;
    ioMonitor->SetIOOption((g_deviceSettings->U32(kDeviceOptionWord) & kDeviceOptionIO) != 0);
}

bool CPlatform::CopySettingsBlock(std::span<const uint8_t> block)
{
    // The furthest field read is the 4-byte word at offset 64, which makes 68 bytes the minimum.
    // Checking first means a short block changes nothing.
    if (block.size() < kSettingsBlockMinSize)
        return false;
    if (ioMonitor) {
        ioMonitor->settingsWord = ReadU16(block, 0);
        ioMonitor->settingsByte = block[8];
    }
    deviceId = block[8];
    systemId = block.data() + 36;
    const uint8_t programAddress = block[32];
    // The desktop platform ignores the registry. Elsewhere, a program address of 5 with a forced
    // value of 9 gives 9, and without a forced value stays 5.
    if (platformCode == kPlatformDesktop) {
        ownZylAddr = programAddress;
    } else {
        const uint8_t forced = ForcedZylAddr();
        ownZylAddr = forced == 255 ? programAddress : forced;
    }
    slowPollTimeout = ReadU32(block, 60);
    processorTransport = ReadU32(block, 44);
    SetOptions(ReadU32(block, 48), ReadU32(block, 64));
    backlightVarA = ReadU16(block, 54);
    backlightVarB = ReadU16(block, 52);
    backlightVarNodeA = block[58];
    backlightVarNodeB = block[56];
    return true;
}
