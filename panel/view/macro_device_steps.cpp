// The macro steps that reach the devices around the panel: commands to the
// serial line, the radio and the processor (kind 1), tests of an input or a
// held key (kind 4), the wait for a key to stay held or released (kind 5)
// and sounds, backlight and relays (kind 10). Macro thread only.
#include "panel/view/macro_engine.h"

#include "network/transports/remote_xports.h"
#include "panel/model/data_file.h"
#include "panel/view/remote_view_internal.h"
#include "panel/view/sounds.h"
#include "platform/debug_trace.h"
#include "platform/platform.h"
#include "shell/device_settings.h"
#include "shell/hard_keys.h"
#include "shell/io_monitor.h"

#include <cstring>

namespace {

enum CommandKind : uint8_t { kSerial = 2, kInfrared = 4, kProcessor = 7, kProcessorRepeat = 8 };
constexpr uint8_t kNoPauseBit = 0x80;
constexpr uint8_t kRouteRadioCode = 0x01;

enum OutputKind : uint8_t { kSoundSync = 5, kSoundClick = 6, kBacklightLevel = 9, kRelay = 10, kSoundAsync = 12 };

constexpr uint8_t kHighestBacklightLevel = 3;
constexpr uint8_t kHighestRelay = 1;
constexpr int32_t kNoSound = -2;
constexpr int32_t kDefaultSound = -1;

// The transport named by the first route bit set: bit 2 radio, 3 Ethernet,
// 4 RS-485, 5 the tunnel; 0 for none.
uint8_t RouteTransport(uint8_t route)
{
    for (uint8_t bit = 2; bit <= 5; ++bit) {
        if (route & (1u << bit))
            return uint8_t(bit - 1);
    }
    return 0;
}

} // namespace

void CMacroEngine::SendCommand(const uint8_t* step)
{
    const uint8_t route = step[1], kind = step[2] & 0x7F;
    CIOMonitor* monitor = g_platform ? g_platform->ioMonitor : nullptr;
    if (kind == kSerial || kind == kInfrared) {
        // A number past the program's commands sends nothing; the line is
        // still waited for.
        const bool repeat = kind == kInfrared;
        const std::span<const uint8_t> command = program_->IoCommand(step[3] * 256 + step[4]);
        if (monitor && !command.empty())
            monitor->SendSerialCommand(command, repeat, host::HWND{});
        if (monitor)
            monitor->WaitSerialIdle(repeat);
    } else if (kind == kProcessor || kind == kProcessorRepeat) {
        const bool repeat = kind == kProcessorRepeat;
        if (const uint8_t transport = RouteTransport(route))
            SendProcessorCommand(step, transport, repeat);
        else if ((Capabilities() & kCapRadioCodes) && (route & kRouteRadioCode))
            SendRadioCode(step, repeat);
        else if (monitor)
            monitor->WaitSerialIdle(repeat);
    }
    if (!(step[2] & kNoPauseBit))
        Pause(kMacroSendPauseMs);
}

// Three writes 79 ms apart; while the code repeats and a device key stays
// held, three more after each 79 ms. The macro thread owns no window, so
// there are no messages of its own to dispatch meanwhile.
void CMacroEngine::SendRadioCode(const uint8_t* step, bool repeat)
{
    const uint8_t deviceId = g_platform ? g_platform->deviceId : 0;
    const RadioCode code = MakeRadioCode(step[3], deviceId, step[3], step[4], step[5]);
    const SerialFrameParts parts{code.head, code.body, nullptr, sizeof code.head, sizeof code.body, 0};
    do {
        for (uint32_t write = 0; write < kRadioCodeWrites; ++write) {
            RemoteXports::ZigBeeSerialWrite(&parts);
            if (!Pause(kRadioCodeGapMs))
                return;
        }
    } while (repeat && IsDeviceKeyHeld());
}

void CMacroEngine::SendProcessorCommand(const uint8_t* step, uint8_t transport, bool repeat)
{
    RemoteNetwork* network = g_platform ? g_platform->network : nullptr;
    if (!network)
        return;
    const bool wait = waitForCommands_ != 0;
    commandDone_.Reset();
    const uint8_t node = step[3];
    const uint16_t code = uint16_t(step[4] << 8 | step[5]);
    if (!network->SendCommand(node, transport, g_platform->deviceId, node, code, repeat ? 1 : 0, wait ? 1 : 0,
                              wait ? CommandDoneCB : nullptr, this) ||
        !wait)
        return;
    // A completion that never comes must not hold the macro for ever.
    waited_ = true;
    const host::Event* events[] = {&commandDone_, &stopEvent_};
    if (host::Event::WaitAny(events, kMacroCommandWaitMs) < 0)
        DebugPrintf("Macro: command 0x%04X to node %u did not complete in time\r\n", code, node);
}

void CMacroEngine::Output(const uint8_t* step)
{
    const uint8_t kind = step[1];
    if (kind == kSoundSync || kind == kSoundClick || kind == kSoundAsync) {
        int32_t sound;
        std::memcpy(&sound, step + 2, sizeof sound);
        const int32_t defaultSound =
            int32_t(SettingsWord(*program_, kSettingsDefaultClickSound, uint32_t(kDefaultSound)));
        if ((kind == kSoundClick && defaultSound == kNoSound) || sound == kNoSound)
            return;
        if (sound == kDefaultSound)
            sound = defaultSound;
        const bool async = kind != kSoundSync;
        if (kind == kSoundSync)
            waited_ = true;
        // Compared unsigned: any other negative number names no sound.
        if (sound != kDefaultSound && uint32_t(sound) < program_->SoundCount())
            PlayDataFileSound(program_->Sound(sound), async);
        else
            CSoundPlayer::PlayClick(async);
        return;
    }
    CIOMonitor* monitor = g_platform ? g_platform->ioMonitor : nullptr;
    if (!monitor)
        return;
    if (kind == kBacklightLevel) {
        const uint32_t mode = g_deviceSettings ? g_deviceSettings->U32(kDeviceBacklightMode) : 0;
        if ((Capabilities() & kCapBacklight) && mode == 0 && step[2] <= kHighestBacklightLevel)
            monitor->SetBacklightLevel(step[2]);
    } else if (kind == kRelay && step[3] <= kHighestRelay) {
        // The board has two relays: any other index would reach past them.
        monitor->SetRelay(step[3], step[2]);
    }
}

uint8_t CMacroEngine::Test(const uint8_t* step)
{
    const bool expectOn = step[3] != 0;
    switch (step[1]) {
    case 0: {
        // B3 names input 0 as 0 and input 1 as 2.
        CIOMonitor* monitor = g_platform ? g_platform->ioMonitor : nullptr;
        if ((step[2] != 0 && step[2] != 2) || !monitor)
            return 0;
        return monitor->ReadInput(step[2] / 2u) == expectOn ? 1 : 0;
    }
    case 1: return IsDeviceKeyHeld() == expectOn ? 1 : 0;
    default: return 0;
    }
}

uint8_t CMacroEngine::WaitKey(const uint8_t* step)
{
    if (step[1] != 1)
        return 0;
    const bool expectHeld = step[3] != 0;
    const uint32_t polls = (step[4] * 10u + step[5]) * 100u / kMacroKeyPollMs;
    for (uint32_t poll = 0; poll < polls; ++poll) {
        if (IsDeviceKeyHeld() != expectHeld)
            return 0;
        if (!Pause(kMacroKeyPollMs))
            return 0;
    }
    return 1;
}
