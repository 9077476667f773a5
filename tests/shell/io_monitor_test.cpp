// The backlight keeper and the I/O monitor: busy counting and the reset
// event, the serial command's line format and timing, and a send on a real
// tty on platform code 13.
#include "shell/backlight_control.h"
#include "shell/device_monitors.h"
#include "shell/io_monitor.h"
#include "shell/suspend_resume.h"
#include "network/transports/remote_xports.h"

#include "host/clock.h"
#include "host/pseudo_terminal.h"
#include "host/registry.h"
#include "host/text.h"
#include "panel/view/remote_view.h"
#include "platform/platform.h"
#include "tests/support/temp_home.h"
#include "tests/support/timer_settle.h"
#include "tests/support/window_recorder.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using quarro::test::WaitUntil;

// An I/O command record: the head words, then the data.
std::vector<uint8_t> Record(uint32_t wordA, uint32_t notSerial, uint32_t repeatable, uint32_t wordB,
                            const std::vector<uint8_t>& data)
{
    // The head is zeroed and exactly kIoRecordData bytes long, so the data appended at the end
    // starts at that offset.
    std::vector<uint8_t> record(kIoRecordData, 0);
    // Writes a word byte by byte, lowest first, so the record does not depend on the alignment or
    // the byte order of the machine.
    auto put = [&](uint32_t offset, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            record[offset + i] = uint8_t(value >> (8 * i));
    };
    put(kIoRecordSerialWordA, wordA);
    put(kIoRecordNotSerial, notSerial);
    put(kIoRecordLength, uint32_t(data.size()));
    put(kIoRecordRepeatable, repeatable);
    put(kIoRecordSerialWordB, wordB);
    record.insert(record.end(), data.begin(), data.end());
    return record;
}

// Bit 19 of word B selects eight data bits; without it the cases below expect seven.
constexpr uint32_t kEightBits = 1u << 19;

TEST(IoSerialFormat, WordsGiveTheLineAndTheRepeatInterval)
{
    // Word A picks the baud rate, and 15 gives 9600. In word B the low bits hold the port less one
    // (2 is port 3), bits 16 to 18 the parity, bit 20 the second stop bit, and the bits from 24 up
    // the repeat interval in units of 100 ms (3 is 300). Interval 0 becomes 1 ms, and parity value
    // 7 counts as none.
    const struct {
        uint32_t wordA, wordB;
        int port;
        uint32_t baud;
        uint8_t dataBits, stopBits;
        host::SerialParity parity;
        uint32_t intervalMs;
    } cases[] = {
        {0, 0, 1, 110, 7, 1, host::SerialParity::None, 1},
        {6, 0, 1, 9600, 7, 1, host::SerialParity::None, 1},
        {10, kEightBits | (1u << 20) | (3u << 24), 1, 115200, 8, 2, host::SerialParity::None, 300},
        {15, 2 | (1u << 16), 3, 9600, 7, 1, host::SerialParity::Even, 1},
        {7, 2u << 16, 1, 19200, 7, 1, host::SerialParity::Odd, 1},
        {9, 4u << 16, 1, 57600, 7, 1, host::SerialParity::Space, 1},
        {3, 7u << 16, 1, 1200, 7, 1, host::SerialParity::None, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wordA);
        const IoSerialFormat format = IoSerialFormatOf(c.wordA, c.wordB);
        EXPECT_EQ(format.port, c.port);
        EXPECT_EQ(format.line.baud, c.baud);
        EXPECT_EQ(format.line.dataBits, c.dataBits);
        EXPECT_EQ(format.line.stopBits, c.stopBits);
        EXPECT_EQ(format.line.parity, c.parity);
        EXPECT_EQ(format.repeatIntervalMs, c.intervalMs);
    }
    // 104 us a bit at 9600 baud, 9 bits a character with seven data bits.
    EXPECT_EQ(IoTransmitTimeMs(IoSerialFormatOf(6, 0).line, 20), 18u);
    // The 20 characters above need 104 * 9 * 20 = 18720 us, cut to 18 ms. A single character at
    // 115200 baud takes less than 0.1 ms but still counts as 1.
    EXPECT_EQ(IoTransmitTimeMs(IoSerialFormatOf(10, kEightBits).line, 1), 1u);
}

class MonitorTest : public quarro::test::WindowTest {
protected:
    // Platform code 13 with COM1 on the tty.
    bool OnQM27WithTty()
    {
        // The code changes even when the tty did not open; the registry is written only if it did.
        // Tests therefore assert the result before they send.
        platform_.platformCode = kPlatformQM27;
        return tty.IsOpen() && host::RegistryWriteString(host::RegistryRoot::LocalMachine, host::kSerialPortsKey,
                                                         u"COM1", host::Utf8ToUtf16(tty.TerminalPath()));
    }

    // Members are destroyed in reverse order, so the platform and its monitors go before the
    // temporary home and the tty they may still be using.
    host::PseudoTerminal tty;
    quarro::test::TempHome home_;
    CPlatform platform_;
};

TEST_F(MonitorTest, PlatformOwnsTheMonitors)
{
    EXPECT_NE(platform_.ioMonitor, nullptr);
    EXPECT_NE(platform_.backlight, nullptr);
    EXPECT_NE(platform_.battery, nullptr);
    EXPECT_NE(platform_.wifi, nullptr);
    EXPECT_NE(platform_.statusLeds, nullptr);
    ASSERT_NE(platform_.suspendResume, nullptr);
    // A PC has no power manager: the suspend handler makes nothing.
    EXPECT_FALSE(platform_.suspendResume->IsSetUp());
    EXPECT_FALSE(host::Event::OpenNamed(kSlowPollAckEventName).IsValid());
    EXPECT_EQ(platform_.wifi->GetSignalLevel(), 5u);
    EXPECT_TRUE(platform_.wifi->IsConnected());
    EXPECT_EQ(platform_.wifi->GetSSID(), u"Unknown");
}

TEST_F(MonitorTest, LevelIsClampedAndBusyCountNeverGoesBelowZero)
{
    CBacklightControl& backlight = *platform_.backlight;
    backlight.SetLevel(150);
    EXPECT_EQ(backlight.Level(), 100);
    backlight.SetLevel(-5);
    EXPECT_EQ(backlight.Level(), 0);
    // A surplus ClearBusy must not be remembered: with a count of -1 the next SetBusy would only
    // bring it back to 0.
    backlight.ClearBusy();
    EXPECT_EQ(backlight.BusyCount(), 0);
    backlight.SetBusy();
    backlight.SetBusy();
    backlight.ClearBusy();
    EXPECT_EQ(backlight.BusyCount(), 1);
    backlight.ClearBusy();
    backlight.ClearBusy();
    EXPECT_EQ(backlight.BusyCount(), 0);
}

// Virtual milliseconds until the reset event is set, advancing in steps;
// the keeper has answered a step once it waits again.
uint32_t TimeToReset(host::VirtualClock& clock, const host::Event& reset, uint32_t keeper)
{
    // Gives up after 200 steps of 50 ms, so an event that stays unset yields 10000, well above the
    // upper limit checked by the caller. Results are multiples of 50.
    const uint32_t start = clock.Now();
    for (int step = 0; step < 200 && !reset.IsSet(); ++step) {
        clock.Advance(50);
        // The keeper is a real thread on virtual time. Reading the event before it blocks again
        // could miss its answer and count a step too many.
        WaitUntil([&] { return host::IsThreadBlocked(keeper); });
    }
    // The event stays set until it is reset by hand; without this the next measurement would end
    // at 0.
    reset.Reset();
    return clock.Now() - start;
}

// While something is busy the reset event fires at once and then every
// second on platform code 13; after the last ClearBusy it stops.
TEST(BacklightControl, ResetEventFiresEverySecondWhileBusy)
{
    // Declared before the platform, so the virtual clock is still there when the platform is
    // destroyed.
    host::VirtualClock clock(1000);
    quarro::test::TempHome home;
    CPlatform platform;
    platform.platformCode = kPlatformQM27;
    CBacklightControl& backlight = *platform.backlight;
    // Opened by the same name that the keeper signals, which lets the test watch the event from
    // outside.
    const host::Event reset = host::Event::CreateNamed(kBacklightResetEventName, true, false);
    backlight.SetBusy();
    backlight.SetBusy();
    // The clock has not been advanced yet, so this signal comes from SetBusy and not from an
    // elapsed period.
    ASSERT_EQ(reset.Wait(5000), host::WaitResult::Signaled);
    reset.Reset();
    // Each change of the count resets at once too; then the period runs.
    backlight.ClearBusy();
    // Throws away the resets that the count changes caused. A measurement shorter than a period
    // less one step is such a leftover, and the first full one ends the loop; five tries are the
    // limit.
    for (int drain = 0; drain < 5 && TimeToReset(clock, reset, backlight.ThreadId()) < kBacklightResetPeriodMs - 50; ++drain) {
    }
    for (int second = 0; second < 3; ++second) {
        const uint32_t elapsed = TimeToReset(clock, reset, backlight.ThreadId());
        // One step of 50 ms is allowed below the period, because the time is only sampled at the
        // steps.
        EXPECT_GE(elapsed, kBacklightResetPeriodMs - 50) << second;
        EXPECT_LE(elapsed, 2 * kBacklightResetPeriodMs) << second;
    }
    backlight.ClearBusy();
    // At most the period that ran when the count reached zero still ends.
    const auto keeperWaits = [&] { return WaitUntil([&] { return host::IsThreadBlocked(backlight.ThreadId()); }); };
    // Two periods are enough for the wait in progress to run out. Its reset is then cleared, so
    // that the 40 steps of 100 ms that follow must stay silent.
    clock.Advance(2 * kBacklightResetPeriodMs);
    ASSERT_TRUE(keeperWaits());
    reset.Reset();
    for (int step = 0; step < 40; ++step) {
        clock.Advance(100);
        ASSERT_TRUE(keeperWaits());
        EXPECT_FALSE(reset.IsSet()) << step;
    }

    // Elsewhere the event is never set.
    platform.platformCode = kPlatformDesktop;
    // SignalReset is called without an object; changing the platform's code is enough to keep the
    // event unset.
    CBacklightControl::SignalReset();
    EXPECT_FALSE(reset.IsSet());
}

TEST_F(MonitorTest, SerialCommandsGoOutOnPlatform13Only)
{
    CIOMonitor& monitor = *platform_.ioMonitor;
    const std::vector<uint8_t> command = Record(10, 0, 0, kEightBits, {1, 2, 3});
    // A valid record is refused by the code alone. Waiting for the line to go idle must then
    // return promptly, as no send was started that could end the wait.
    for (const uint32_t code : {kPlatformPc, kPlatformDesktop}) {
        platform_.platformCode = code;
        EXPECT_FALSE(monitor.SendSerialCommand(command, false, host::HWND{}));
        const uint32_t start = host::TickCount();
        monitor.WaitSerialIdle(true);
        EXPECT_LT(host::TickCount() - start, 1000u);
    }
    platform_.platformCode = kPlatformQM27;
    // On the right platform the record itself is checked: it needs data, a zero in its not-serial
    // word, and its full length. The cut one keeps 20 bytes, too few for five head words and three
    // data bytes.
    EXPECT_FALSE(monitor.SendSerialCommand(Record(0, 0, 0, 0, {}), false, host::HWND{})) << "empty record";
    EXPECT_FALSE(monitor.SendSerialCommand(Record(10, 1, 0, kEightBits, {1}), false, host::HWND{}))
        << "not a serial command";
    EXPECT_FALSE(monitor.SendSerialCommand(std::span(command).first(20), false, host::HWND{})) << "cut record";
    // No tty behind COM1.
    host::RegistryWriteString(host::RegistryRoot::LocalMachine, host::kSerialPortsKey, u"COM1", u"/nonexistent/tty");
    // Record and platform are good now, so the refusal comes from the port, and the caller learns
    // it from the return value.
    EXPECT_FALSE(monitor.SendSerialCommand(command, false, host::HWND{}));
}

TEST_F(MonitorTest, SendWritesAtMost512BytesThenTellsTheWindow)
{
    ASSERT_TRUE(OnQM27WithTty());
    quarro::test::RecordingWindow window;
    ASSERT_TRUE(window.CreateTop(host::RECT{0, 0, 10, 10}));
    // Steps of 7 run through all 256 byte values before repeating, so a lost or swapped byte shows
    // up in the comparison.
    std::vector<uint8_t> data(600);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7);
    CIOMonitor& monitor = *platform_.ioMonitor;
    ASSERT_TRUE(monitor.SendSerialCommand(Record(10, 0, 0, kEightBits, data), false, window.m_hWnd));
    // The length is cut to the limit before the call returns, while the transmission itself is
    // still going on.
    EXPECT_EQ(monitor.TransmitLength(), kIoMaxSerialBytes);
    EXPECT_TRUE(monitor.IsTransmitting());
    // Asks for all 600 bytes, so that anything sent beyond the limit would be noticed.
    const std::vector<uint8_t> sent = tty.Read(600, 500);
    EXPECT_EQ(sent, std::vector<uint8_t>(data.begin(), data.begin() + kIoMaxSerialBytes));
    // The end of the send is reported by a message, so the test has to dispatch messages while it
    // waits.
    ASSERT_TRUE(WaitUntil([&] {
        host::DispatchPendingMessages();
        return window.Count(WM_VIEW_SEND_DONE) == 1;
    }));
    EXPECT_FALSE(monitor.IsTransmitting());
}

// A repeating command goes out again every period until StopRepeat, and
// the wait for the end of the send returns once it is over.
TEST_F(MonitorTest, RepeatRunsUntilStopRepeat)
{
    ASSERT_TRUE(OnQM27WithTty());
    CIOMonitor& monitor = *platform_.ioMonitor;
    const std::vector<uint8_t> data = {0x55, 0xAA};
    // Repeats only when both the caller and the record allow it.
    ASSERT_TRUE(monitor.SendSerialCommand(Record(10, 0, 0, kEightBits, data), true, host::HWND{}));
    EXPECT_FALSE(monitor.Repeats());
    // The single send has to be over before the next command uses the same line.
    monitor.WaitSerialIdle(false);
    ASSERT_TRUE(monitor.SendSerialCommand(Record(10, 0, 1, kEightBits, data), true, host::HWND{}));
    EXPECT_TRUE(monitor.Repeats());
    // The two bytes of the single send are still unread and come first, so six bytes mean at least
    // two rounds of the repeating command.
    std::vector<uint8_t> received;
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<uint8_t> more = tty.Read(2, 20);
        received.insert(received.end(), more.begin(), more.end());
        return received.size() >= 6;
    }));
    // The repeat is stopped first, so that the wait has an end to reach.
    monitor.StopRepeat();
    monitor.WaitSerialIdle(false);
    EXPECT_FALSE(monitor.IsTransmitting());
    // Compares whole pairs; an odd last byte would be left out.
    for (size_t i = 0; i + 1 < received.size(); i += 2)
        EXPECT_EQ(std::vector<uint8_t>(received.begin() + i, received.begin() + i + 2), data);
}

TEST_F(MonitorTest, BoardCommandsKeepTheirStateWithoutABoard)
{
    CIOMonitor& monitor = *platform_.ioMonitor;
    // The second argument is an action: 0 switches on, 1 switches off and 2 inverts. Relay 0 goes
    // from 1 to 0 by the inversion, relay 1 from its initial 0 to 1.
    monitor.SetRelay(0, 0);
    EXPECT_EQ(monitor.RelayState(0), 1);
    monitor.SetRelay(0, 2);
    EXPECT_EQ(monitor.RelayState(0), 0);
    monitor.SetRelay(1, 2);
    EXPECT_EQ(monitor.RelayState(1), 1);
    monitor.SetRelay(1, 1);
    EXPECT_EQ(monitor.RelayState(1), 0);
    EXPECT_FALSE(monitor.ReadInput(0));
    EXPECT_FALSE(monitor.ReadInput(1));
}

} // namespace
