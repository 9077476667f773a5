// The platform context: which device the program stands in for, what it
// can do, and the emulated device services it owns.
//
// One CPlatform exists for the life of the program; it is built before the
// user interface and destroyed after it. Its fields are written on the main
// thread during start-up, before the network and the worker threads act on
// them, and only read afterwards, from any thread, without a lock. Owned
// services whose modules are not part of the program yet stay null, as does
// any whose allocation failed; every user tests the pointer. The macro
// engine ends its macro before the devices and the network it uses go.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

class CMainWindow;
class CIOMonitor;
class CBacklightControl;
class CBatteryMonitor;
class CWiFiAdapter;
class CMacroEngine;
class CCommandProcessor;
class CSoundPlayer;
class CStatusLeds;
class RemoteNetwork;
class SuspendResume;

// Platform codes this program holds.
inline constexpr uint32_t kPlatformPc = 11;
inline constexpr uint32_t kPlatformDesktop = 12;
inline constexpr uint32_t kPlatformQM27 = 13;

// Capability flag bits.
inline constexpr uint32_t kCapBacklight = 1u << 1;
inline constexpr uint32_t kCapBusyAnimation = 1u << 2;
inline constexpr uint32_t kCapDefault3 = 1u << 3;
inline constexpr uint32_t kCapEthernet = 1u << 4;
inline constexpr uint32_t kCapWifiPolling = 1u << 6;
inline constexpr uint32_t kCapWifiLed = 1u << 7;
inline constexpr uint32_t kCapDoubleFonts = 1u << 9;
inline constexpr uint32_t kCapPowerTimeouts = 1u << 10;
inline constexpr uint32_t kCapHalfScale = 1u << 12;
inline constexpr uint32_t kCapFastSlowPoll = 1u << 15;
inline constexpr uint32_t kCapStatusLeds = 1u << 16;
inline constexpr uint32_t kCapIntercom = 1u << 19;
inline constexpr uint32_t kCapRadioCodes = 1u << 20;

inline constexpr uint32_t kDefaultCapabilities = kCapDefault3 | kCapEthernet;
inline constexpr uint32_t kQM27Capabilities = kCapEthernet;

inline constexpr uint32_t kUidSize = 260;
inline constexpr uint32_t kSettingsBlockMinSize = 68;

// The machine-wide key of the platform values and its value names.
inline constexpr const char16_t* kZylKey = u"SOFTWARE\\ZYL";

class CPlatform {
public:
    // Reads the platform code, starts the process-wide services and builds
    // the owned objects. The first one built becomes g_platform until it is
    // destroyed.
    CPlatform();
    ~CPlatform();
    CPlatform(const CPlatform&) = delete;
    CPlatform& operator=(const CPlatform&) = delete;

    void SetOptions(uint32_t word1, uint32_t word2);
    // Stores a copy of the title; null clears it.
    void SetTitle(const char16_t* title);
    // Stores the text when it fits uid with its terminator; a longer text
    // leaves uid empty.
    void SetUid(const char* text);
    void ApplyIOOption();

    // Takes what the platform needs from a loaded display program's
    // settings block; false (and nothing taken) when the block is shorter
    // than its fixed fields. systemId keeps pointing into the block.
    bool CopySettingsBlock(std::span<const uint8_t> block);

    uint32_t platformCode = kPlatformPc;
    uint32_t capabilityFlags = kDefaultCapabilities;
    uint8_t deviceId = 0;
    const uint8_t* systemId = nullptr;
    uint8_t ownZylAddr = 0;
    uint32_t instanceId = 0;
    uint32_t processorTransport = 0;
    uint32_t optionWord1 = 0;
    uint32_t optionWord2 = 0;
    uint32_t slowPollTimeout = 0;
    uint16_t backlightVarA = 0;
    uint16_t backlightVarB = 0;
    uint8_t backlightVarNodeA = 0;
    uint8_t backlightVarNodeB = 0;
    std::optional<std::u16string> title;
    uint8_t radioSwitch = 0;
    uint8_t rs485Switch = 0;
    uint8_t ethernetSwitch = 1;
    uint8_t mainAppPresent = 0;
    uint8_t radioModeSwitch = 0;
    uint8_t radioRoleSwitch = 0;
    uint8_t suspendNetworkSwitch = 0;
    uint8_t optionBit6 = 0;
    uint8_t listScrollOption = 0;
    char uid[kUidSize] = {};
    CMainWindow* mainWindow = nullptr;
    CIOMonitor* ioMonitor = nullptr;
    CBacklightControl* backlight = nullptr;
    CBatteryMonitor* battery = nullptr;
    CWiFiAdapter* wifi = nullptr;
    CMacroEngine* macroEngine = nullptr;
    CCommandProcessor* commandProcessor = nullptr;
    CSoundPlayer* soundPlayer = nullptr;
    CStatusLeds* statusLeds = nullptr;
    RemoteNetwork* network = nullptr;
    SuspendResume* suspendResume = nullptr;
};

// The process's platform context; null until the program builds it.
extern CPlatform* g_platform;

// The program-wide test mode: switched on by the registry value "TestMode",
// the "test" option and the display program's option word; read by the page
// view and the bindings.
extern bool g_testMode;

// Whether the registry value "TestMode" under HKLM "SOFTWARE\ZYL" is 1.
bool ReadTestModeSetting();
