/*
 * Sends serial commands from the calling thread, and times, repeats and ends them on a worker
 * thread. SendSerialCommand checks the record, opens the port, writes once and signals
 * repeatEvent; Run then waits out the interval and either writes again or calls EndTransmission.
 * Both sides share the port, txData and the timing fields, and transmitting bars a second send
 * until the first has ended. Relay and backlight changes keep their state here and go out through
 * BoardWrite.
 */
#include "shell/io_monitor.h"

#include "host/clock.h"
#include "panel/model/record_reader.h"
#include "panel/view/remote_view.h"
#include "platform/platform.h"
#include "shell/hard_keys.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kWordBSecondPort = 1u << 1;
constexpr uint32_t kWordBEightBits = 1u << 19;
constexpr uint32_t kWordBTwoStopBits = 1u << 20;
constexpr uint32_t kSerialPollMs = 1;
constexpr uint32_t kSendSettleMs = 5;

host::SerialParity ParityOf(uint32_t bits)
{
    switch (bits) {
    case 1: return host::SerialParity::Even;
    case 2: return host::SerialParity::Odd;
    case 3: return host::SerialParity::Mark;
    case 4: return host::SerialParity::Space;
    default: return host::SerialParity::None;
    }
}

// Empty: the six words at offsets 4 to 24 are all zero.
bool IsEmptyRecord(const FileReader& record)
{
    for (uint32_t offset = 4; offset <= 24; offset += 4) {
        if (record.U32(offset) != 0)
            return false;
    }
    return true;
}

} // namespace

IoSerialFormat IoSerialFormatOf(uint32_t wordA, uint32_t wordB)
{
    IoSerialFormat format;
    format.port = (wordB & kWordBSecondPort) ? 3 : 1;
    format.line.baud = kIoBaudRates[wordA & 0xF];
    format.line.dataBits = (wordB & kWordBEightBits) ? 8 : 7;
    format.line.parity = ParityOf((wordB >> 16) & 0x7);
    format.line.stopBits = (wordB & kWordBTwoStopBits) ? 2 : 1;
    const uint32_t interval = wordB >> 24;
    // The top byte counts tenths of a second, so 5 gives 500 ms; 0 becomes 1 ms.
    format.repeatIntervalMs = interval == 0 ? 1 : interval * 100;
    return format;
}

uint32_t IoTransmitTimeMs(const host::SerialLineSettings& line, uint32_t length)
{
    // The 9 is a start bit, seven data bits and one stop bit. At 9600 baud with 8 data bits and 1
    // stop bit, 20 bytes take 104 * 10 * 20 / 1000 = 20 ms.
    const uint32_t bitsPerCharacter = 9 + (line.dataBits == 8 ? 1 : 0) + (line.stopBits == 2 ? 1 : 0);
    const uint32_t time = (1000000 / line.baud) * bitsPerCharacter * length / 1000;
    return std::max<uint32_t>(time, 1);
}

CIOMonitor::CIOMonitor()
{
    // The events must exist before Open starts the thread that waits on them.
    idleEvent = host::Event::Create(true, false);
    repeatEvent = host::Event::Create(true, false);
    Open();
}

CIOMonitor::~CIOMonitor()
{
    // The thread has to end first, since it uses the port and the events closed below.
    Stop();
    if (serialOpen.exchange(false))
        serialPort.Close();
    idleEvent.Close();
    repeatEvent.Close();
}

bool CIOMonitor::Open()
{
    Start(0, -1);
    return true;
}

bool CIOMonitor::Close()
{
    Stop();
    return true;
}

bool CIOMonitor::SendSerialCommand(std::span<const uint8_t> command, bool repeatAsked, host::HWND notify)
{
    const FileReader record(command);
    // The size test comes first so that the later field reads and the subtraction of kIoRecordData
    // stay in range.
    if (!record.Contains(0, kIoRecordData) || IsEmptyRecord(record) || record.U32(kIoRecordNotSerial) != 0 ||
        !g_platform || g_platform->platformCode != kPlatformQM27 || transmitting.load())
        return false;
    const IoSerialFormat format = IoSerialFormatOf(record.U32(kIoRecordSerialWordA), record.U32(kIoRecordSerialWordB));
    const uint32_t length = std::min<uint64_t>(record.U32(kIoRecordLength), command.size() - kIoRecordData);
    if (serialOpen.exchange(false))
        serialPort.Close();
    if (!serialPort.OpenForCommands(format.port, format.line))
        return false;
    serialOpen = true;
    txLength = std::min(length, kIoMaxSerialBytes);
    std::memcpy(txData.data(), command.data() + kIoRecordData, txLength);
    repeatIntervalMs = format.repeatIntervalMs;
    txTimeMs = IoTransmitTimeMs(format.line, txLength);
    repeat = repeatAsked && (record.U32(kIoRecordRepeatable) & 1) != 0;
    transmitting = 1;
    serialPort.Write(txData.data(), uint16_t(txLength));
    if (notify)
        notifyWindow = notify;
    // Signalled last: Run takes its timing and data from the fields set above once this wakes it.
    repeatEvent.Set();
    return true;
}

void CIOMonitor::StopRepeat()
{
    // Without the board there are no lines to drop outside a send.
    if (transmitting.load())
        repeat = 0;
}

void CIOMonitor::WaitSerialIdle(bool abortOnRelease)
{
    if (!serialOpen.load())
        return;
    // With abortOnRelease a repeat lasts while the key is held; clearing the flag then lets Run
    // end the send at its next timeout, which the second loop awaits.
    if (abortOnRelease) {
        while (transmitting.load() && IsDeviceKeyHeld())
            host::Sleep(kSerialPollMs);
        StopRepeat();
    }
    while (transmitting.load())
        host::Sleep(kSerialPollMs);
}

// A PC has no I/O board: its commands go nowhere and no input is ever on.
void CIOMonitor::BoardWrite(std::span<const uint8_t>) {}

bool CIOMonitor::ReadInput(uint32_t)
{
    return false;
}

void CIOMonitor::SetRelay(uint32_t index, uint32_t op)
{
    if (index > 1 || op > 2)
        return;
    // Op 0 switches on, 1 off, and 2 flips the stored state.
    relayState[index] = op == 0 ? 1 : op == 1 ? 0 : uint8_t(relayState[index] ^ 1);
    const uint8_t bytes[] = {index == 0 ? kIoBoardRelay0 : kIoBoardRelay1, relayState[index]};
    BoardWrite(bytes);
}

void CIOMonitor::SetIOOption(bool on)
{
    const uint8_t bytes[] = {kIoBoardOption, uint8_t(on ? 1 : 0)};
    BoardWrite(bytes);
}

void CIOMonitor::SetBacklightLevel(uint32_t level)
{
    // Remembered even while the output is off, so SetBacklightOutput can restore it.
    backlightLevel = level;
    if (backlightOn)
        WriteBacklight(uint8_t(level));
}

void CIOMonitor::SetBacklightOutput(bool on)
{
    backlightOn = on;
    WriteBacklight(on ? uint8_t(backlightLevel) : 0);
}

void CIOMonitor::WriteBacklight(uint8_t value)
{
    // The status LEDs would take the pattern on a device with capability
    // bit 16; they do nothing on a PC either way.
    if (g_platform && (g_platform->capabilityFlags & kCapStatusLeds))
        return;
    const uint8_t bytes[] = {kIoBoardBacklight, value};
    BoardWrite(bytes);
}

void CIOMonitor::SendResetCommand()
{
    const uint8_t reset = kIoBoardReset;
    BoardWrite({&reset, 1});
}

void CIOMonitor::EndTransmission()
{
    // The port closes before transmitting drops to 0, because a new send may open it from that
    // moment.
    if (serialOpen.exchange(false))
        serialPort.Close();
    transmitting = 0;
    const host::HWND notify = notifyWindow.exchange(host::HWND{});
    if (notify)
        host::PostMessage(notify, WM_VIEW_SEND_DONE, 0, 0);
}

uint32_t CIOMonitor::Run()
{
    uint32_t timeout = host::kInfinite;
    const host::Event* events[] = {&stopEvent, &idleEvent, &repeatEvent};
    for (;;) {
        switch (host::Event::WaitAny(events, timeout)) {
        case 0:
            // A send cut short by the stop still ends, so no caller waits on it.
            if (transmitting.load())
                EndTransmission();
            return 0;
        case 1:
            idleEvent.Reset();
            if (const host::HWND notify = notifyWindow.exchange(host::HWND{}))
                host::PostMessage(notify, WM_VIEW_SEND_DONE, 0, 0);
            break;
        case 2:
            repeatEvent.Reset();
            // Interval 500, transmit time 20 and settling 5 give a wait of 525 ms.
            // SendSerialCommand has already made the first write, so only the timing starts here.
            timeout = repeatIntervalMs + txTimeMs + kSendSettleMs;
            break;
        default:
            // A timeout means the last write and its interval are over. While repeat holds,
            // timeout keeps its value, so writes recur at the same spacing.
            if (repeat.load()) {
                serialPort.Write(txData.data(), uint16_t(txLength));
            } else {
                EndTransmission();
                timeout = host::kInfinite;
            }
            break;
        }
    }
}
