// The built-in variables: ids from 64500 up that the view computes itself
// and writes into the value store, so that buttons show the clock, the
// date, the network state, addresses, the version, memory and radio figures,
// the browser's address, the intercom's states and the internal counters
// like any other variable. Only the ids the current page shows are
// computed, each on the clock timer of its class (64600, the network state,
// on every page); each computation is one store write, which notifies only
// when the value changed. Texts are stored as
// UTF-8, as every reader of a text value takes them. UI thread only.
#include "panel/view/remote_view.h"
#include "panel/view/remote_view_internal.h"

#include "build_version.h"
#include "host/local_time.h"
#include "host/memory_status.h"
#include "host/net.h"
#include "host/text.h"
#include "host/web_view.h"
#include "network/clients/tw_stats.h"
#include "network/clients/tw_sv_db.h"
#include "network/transports/remote_xports.h"
#include "network/transports/zbx.h"
#include "network/tunnel/tw_tun.h"
#include "panel/model/data_file.h"
#include "panel/view/radio_power_table.h"
#include "platform/platform.h"
#include "shell/backlight_control.h"
#include "shell/desktop_settings.h"
#include "shell/device_monitors.h"
#include "shell/main_window.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

namespace {

enum ClockClass : uint32_t { kClassMinute = 0, kClassSecond = 1, kClassHalfSecond = 2 };

constexpr uint16_t kHalfSecondIds[] = {64510, 64511, 64512, 64513, 64564, 64565, 64566, 64570, 65115, 65116,
                                       65124, 65131, 65147, 65148, 65149, 65150, 65188, 65189, 65190, 65191};
static_assert(std::size(kHalfSecondIds) == 20);
constexpr uint16_t kDateVariable = 64501;
constexpr size_t kFileVersionBytes = 100;
constexpr size_t kSsidBytes = 254;

struct TimerClass {
    uintptr_t timer;
    ClockClass clockClass;
};
constexpr TimerClass kClockTimers[] = {
    {kTimerClockHalfSecond, kClassHalfSecond}, {kTimerClockSecond, kClassSecond}, {kTimerClockMinute, kClassMinute}};

void WriteValue(uint16_t id, uint32_t type, const void* data, size_t length)
{
    const TwSvDbValue value{id, type, uint16_t(std::min<size_t>(length, 0xFFFF)), static_cast<const uint8_t*>(data)};
    TwSvDbWriteValue(&value);
}

void WriteText(uint16_t id, std::string_view text)
{
    WriteValue(id, kTwSvTypeText, text.data(), text.size());
}

template <class Integer>
void WriteInteger(uint16_t id, uint32_t type, Integer number)
{
    WriteValue(id, type, &number, sizeof number);
}

__attribute__((format(printf, 1, 2))) std::string Formatted(const char* format, ...)
{
    char buffer[64];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    return std::string(buffer, size_t(std::clamp(length, 0, int(sizeof buffer) - 1)));
}

const RemoteXports* Network()
{
    return g_platform ? g_platform->network : nullptr;
}

bool RadioPresent(const RemoteXports& network)
{
    return network.IsXportPresent(kXportZigBee);
}

void WriteNetworkState(uint16_t id)
{
    const RemoteXports* network = Network();
    if (!network)
        return;
    const bool flash = network->HasFlashError(), present = RadioPresent(*network);
    const bool joined = network->IsZigBeeJoined() == 1;
    if (id == kNetworkStateVariable) {
        WriteText(id, flash ? "Flash Error" : present ? (joined ? "Connected" : "Disconnected") : "Not Present");
        return;
    }
    const uint8_t state = flash ? 1 : present ? (joined ? 3 : 2) : 0;
    WriteInteger(id, kTwSvTypeUInt8, state);
}

// The radio module's figures: its status record, network info, power and
// last frame.
bool WriteRadioFigure(uint16_t id)
{
    switch (id) {
    case 64603: WriteInteger(id, kTwSvTypeInt8, int8_t(ZbxGetLastRssi())); return true;
    case 64604: WriteInteger(id, kTwSvTypeUInt8, ZbxGetLastLqi()); return true;
    default: break;
    }
    const RemoteXports* network = Network();
    if (!network)
        return id == 64602 || id == 64606 || id == 64605 || id == 64626 || id == 64627 || id == 64629 ||
               id == 64666;
    uint8_t status[16], info[10];
    network->CopyRadioStatus(status);
    network->CopyNetworkInfo(info);
    switch (id) {
    case 64602: WriteInteger(id, kTwSvTypeUInt8, status[2]); return true;
    case 64606: WriteInteger(id, kTwSvTypeInt8, int8_t(status[3])); return true;
    case 64605: WriteText(id, Formatted("%d.%d.%d", info[0], info[1], info[2])); return true;
    case 64626: WriteText(id, Formatted("%X.%X %X", info[3], info[4], info[5])); return true;
    case 64627: WriteText(id, Formatted("%X.%X %X", info[6], info[7], info[8])); return true;
    case 64629: WriteInteger(id, kTwSvTypeUInt8, network->RadioPowerSetting()); return true;
    case 64666: {
        const uint8_t code = status[13];
        WriteInteger(id, kTwSvTypeUInt8, code);
        const RadioPowerRow* row = FindRadioPowerRow(code);
        WriteText(64667, row ? Formatted("0x%02X = %s dB", code, row->power) : std::string("Unknown"));
        return true;
    }
    default: return false;
    }
}

bool WriteMemoryFigure(uint16_t id)
{
    if (id != 64521 && id != 64522 && id != 64523)
        return false;
    const std::optional<host::MemoryFigures> figures = host::CurrentMemoryFigures();
    if (!figures)
        return true;
    if (id == 64521) {
        WriteInteger(id, kTwSvTypeUInt32, uint32_t(std::min<uint64_t>(figures->availablePhysicalKb, 0xFFFFFFFFu)));
    } else if (id == 64522) {
        const uint64_t pages = figures->availableVirtualKb * 1024 / host::MemoryPageSize();
        WriteInteger(id, kTwSvTypeUInt32, uint32_t(pages & 0xFFFF));
    } else {
        WriteInteger(id, kTwSvTypeUInt16, uint16_t(figures->loadPercent));
    }
    return true;
}

void WriteHostAddress(uint16_t id)
{
    std::vector<uint32_t> addresses;
    if (!host::NetInterfaceAddresses(&addresses) || addresses.empty())
        return;
    const uint32_t address = addresses.front();
    WriteText(id, Formatted("%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                            address & 0xFF));
}

void WriteFileVersion(uint16_t id)
{
    std::string text(kBuildFileVersion);
    text.resize(std::min(text.size(), kFileVersionBytes - 1));
    text.push_back('\0');
    WriteValue(id, kTwSvTypeText, text.data(), text.size());
}

// The WiFi adapter's signal level, connection and network name (UTF-8, at
// most 254 bytes).
void WriteWifiState(uint16_t id)
{
    const CWiFiAdapter* wifi = g_platform ? g_platform->wifi : nullptr;
    if (!wifi)
        return;
    if (id == 64511) {
        WriteInteger(id, kTwSvTypeUInt16, uint16_t(wifi->GetSignalLevel() + 4));
    } else if (id == 64512) {
        WriteText(id, wifi->IsConnected() ? "YES" : "NO");
    } else {
        const std::u16string ssid = wifi->GetSSID();
        std::string text = ssid.empty() ? std::string("read error") : host::Utf16ToUtf8(ssid);
        if (text.size() > kSsidBytes)
            text.resize(kSsidBytes);
        WriteText(id, text);
    }
}

// The two build strings of the device's time stamp file: 30 and 20 bytes.
void WriteBuildString(uint16_t id)
{
    const CMainWindow* main = MainWindow();
    if (!main)
        return;
    char first[30] = {}, second[20] = {};
    main->GetTimeStampStrings(first, sizeof first, second, sizeof second);
    if (id == 64559)
        WriteText(id, std::string_view(first, strnlen(first, sizeof first)));
    else
        WriteText(id, std::string_view(second, strnlen(second, sizeof second)));
}

// The tunnel's ids, written only while the processor is reached through it.
bool WriteTunnelState(uint16_t id, const CDataFile* program)
{
    if (id < 64850 || id > 64861)
        return false;
    const CControllerConnection* connection = program ? program->Connection() : nullptr;
    if (!IsTunnelTransportEnabled(connection))
        return true;
    const bool connected = TwTunIsConnected() != 0;
    const bool local = connection && connection->UseLocalNetwork();
    switch (id) {
    case 64850: WriteInteger(id, kTwSvTypeUInt8, uint8_t(connected)); break;
    case 64851: {
        char name[kTwTunHostBytes + 1] = {};
        TwTunGetHostName(name);
        WriteText(id, std::string_view(name, strnlen(name, sizeof name)));
        break;
    }
    case 64857: WriteInteger(id, kTwSvTypeUInt8, uint8_t(!connected ? 0 : local ? 3 : 2)); break;
    case 64858: WriteInteger(id, kTwSvTypeBool, uint8_t(connected && local)); break;
    case 64859: WriteInteger(id, kTwSvTypeBool, uint8_t(connected && !local)); break;
    case 64860: WriteInteger(id, kTwSvTypeBool, uint8_t(0)); break;
    case 64861: WriteInteger(id, kTwSvTypeBool, uint8_t(!connected)); break;
    case 64852: WriteInteger(id, kTwSvTypeBool, uint8_t(Desktop().savePassword ? 1 : 0)); break;
    default: break;
    }
    return true;
}

// The hosted web view's address; nothing without a browser or before its
// first page.
void WriteBrowserAddress(uint16_t id, const host::WebView* browser)
{
    if (!browser)
        return;
    const std::u16string address = browser->CurrentUrl();
    if (!address.empty())
        WriteText(id, host::Utf16ToUtf8(address));
}

// The engine's value by the kind it names; nothing when it does not answer
// or names a kind that is not shown.
void WriteIntercomValue(uint16_t id, CIntercomEngine& intercom)
{
    uint32_t value = 0, kind = 0;
    if (!intercom.Query(id, &value, &kind))
        return;
    switch (kind) {
    case kIntercomQueryBool: WriteInteger(id, kTwSvTypeBool, uint8_t(value != 0)); break;
    case kIntercomQueryInt16: WriteInteger(id, kTwSvTypeInt16, int16_t(value)); break;
    case kIntercomQueryUInt16: WriteInteger(id, kTwSvTypeUInt16, uint16_t(value)); break;
    case kIntercomQueryDuration:
        if (value < 3600)
            WriteText(id, Formatted("%u:%02u", value / 60, value % 60));
        else
            WriteText(id, Formatted("%u:%02u:%02u", value / 3600, value / 60 % 60, value % 60));
        break;
    default: break;
    }
}

} // namespace

uint32_t CRemoteView::ClockClassOf(uint16_t id)
{
    if (id == kDateVariable)
        return kClassMinute;
    if (std::find(std::begin(kHalfSecondIds), std::end(kHalfSecondIds), id) != std::end(kHalfSecondIds))
        return kClassHalfSecond;
    return kClassSecond;
}

void CRemoteView::SetClockTimers()
{
    for (const TimerClass& clock : kClockTimers)
        host::KillTimer(m_hWnd, clock.timer);
    for (const TimerClass& clock : kClockTimers) {
        const bool wanted = std::any_of(watchedBuiltIns_.begin(), watchedBuiltIns_.end(),
                                        [&](uint16_t id) { return ClockClassOf(id) == clock.clockClass; });
        if (wanted)
            host::SetTimer(m_hWnd, clock.timer, ViewTimerPeriod(clock.timer));
    }
}

void CRemoteView::OnClockTimer(uint32_t timer)
{
    for (const TimerClass& clock : kClockTimers) {
        if (clock.timer != timer)
            continue;
        // A refresh may change the page (a value's redraw never does), but
        // the list is copied so that nothing can pull it from under the loop.
        const std::vector<uint16_t> ids = watchedBuiltIns_;
        for (uint16_t id : ids) {
            if (ClockClassOf(id) == clock.clockClass)
                UpdateBuiltInVariable(id);
        }
    }
}

void CRemoteView::UpdateBuiltInVariable(uint16_t id)
{
    if (WriteRadioFigure(id) || WriteMemoryFigure(id) || WriteTunnelState(id, program_))
        return;
    switch (id) {
    case 64500: WriteInteger(id, kTwSvTypeUInt8, clockTick_++); return;
    case kDateVariable:
        WriteText(id, host::Utf16ToUtf8(host::FormatDatePicture(u"M'/'dd'/'yyyy", host::LocalTime())));
        return;
    case 64510: WriteInteger(id, kTwSvTypeInt16, int16_t(0)); return;
    case 64517: WriteText(id, "N/A"); return;
    case 64550: WriteHostAddress(id); return;
    case 64551: WriteText(id, Formatted("%d.%d.%d", kBuildVersionMajor, kBuildVersionMinor, kBuildVersionPatch)); return;
    case 64552: WriteFileVersion(id); return;
    case 64590: WriteInteger(id, kTwSvTypeUInt16, uint16_t(resumeCount_)); return;
    case kNetworkStateVariable:
    case 64601: WriteNetworkState(id); return;
    case 64530:
        if (const CBacklightControl* backlight = g_platform ? g_platform->backlight : nullptr)
            WriteInteger(id, kTwSvTypeUInt16, uint16_t(backlight->Level()));
        return;
    case 64559:
    case 64560: WriteBuildString(id); return;
    case 64511:
    case 64512:
    case 64513: WriteWifiState(id); return;
    case 64520: WriteBrowserAddress(id, GetWebBrowser()); return;
    // The camera and the wave volume are not part of this program: their
    // ids get no value.
    case 64540:
    case 64541:
    case 64556: return;
    default: break;
    }
    if (id >= kIntercomFirstVariable && id <= kIntercomLastVariable) {
        WriteIntercomValue(id, intercom_);
        return;
    }
    // The internal counters; the publishers write nothing for ids they do
    // not own.
    TwStatsPublishVar(id);
}
