// The device's I/O board and serial output, as the panel sees them.
//
// CIOMonitor sends the display program's serial commands (I/O command
// records) on the device's COM port, once or repeating until the element is
// released, and tells the view when a send is over (WM_VIEW_SEND_DONE). It
// also carries the commands for the I/O board's relays, inputs, backlight
// level and option. A PC has no I/O board, so those commands do nothing,
// and serial commands go out on platform code 13 only.
//
// The send's fields are written by the caller's thread (UI or macro) before
// repeatEvent is set and read by the monitor's own thread; transmitting and
// repeat are atomics because the caller polls and clears them meanwhile.
#pragma once

#include "host/sync.h"
#include "host/window.h"
#include "platform/background_thread.h"
#include "platform/win_serial.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <span>

// Offsets of an I/O command record (little-endian words).
inline constexpr uint32_t kIoRecordSerialWordA = 4;
inline constexpr uint32_t kIoRecordNotSerial = 8;
inline constexpr uint32_t kIoRecordLength = 16;
inline constexpr uint32_t kIoRecordRepeatable = 24;
inline constexpr uint32_t kIoRecordSerialWordB = 28;
inline constexpr uint32_t kIoRecordData = 32;

inline constexpr uint32_t kIoMaxSerialBytes = 512;
inline constexpr uint32_t kIoSettingsWordDefault = 25000;

// Baud rates by the index in bits 0-3 of serial word A.
inline constexpr uint32_t kIoBaudRates[16] = {110,   300,   600,   1200,  2400,  4800, 9600, 19200,
                                              38400, 57600, 115200, 9600, 9600, 9600, 9600, 9600};

// I/O board command bytes.
inline constexpr uint8_t kIoBoardRelay0 = 0x07;
inline constexpr uint8_t kIoBoardRelay1 = 0x16;
inline constexpr uint8_t kIoBoardInput1 = 0x08;
inline constexpr uint8_t kIoBoardInput0 = 0x09;
inline constexpr uint8_t kIoBoardOption = 0x11;
inline constexpr uint8_t kIoBoardBacklight = 0x25;
inline constexpr uint8_t kIoBoardReset = 0x28;

// How a serial command goes out, from its record's two serial words.
struct IoSerialFormat {
    int port = 1; // COM1, or COM3 with bit 1 of word B
    host::SerialLineSettings line;
    uint32_t repeatIntervalMs = 1;
};
IoSerialFormat IoSerialFormatOf(uint32_t wordA, uint32_t wordB);

// Milliseconds that length bytes take on the line, at least 1.
uint32_t IoTransmitTimeMs(const host::SerialLineSettings& line, uint32_t length);

class CIOMonitor : public CBackgroundThread {
public:
    CIOMonitor();
    ~CIOMonitor() override;

    // Starts the thread; true (the board that would make it false is never
    // there on a PC).
    bool Open();
    // Stops the thread (while an external program runs); true.
    bool Close();

    // False for an empty record, one that is not a serial command, a
    // platform code other than 13, or a port that cannot be opened or set up.
    bool SendSerialCommand(std::span<const uint8_t> command, bool repeat, host::HWND notify);
    void StopRepeat();
    void WaitSerialIdle(bool abortOnRelease);

    bool ReadInput(uint32_t input);
    // op 0 on, 1 off, 2 toggle.
    void SetRelay(uint32_t index, uint32_t op);
    void SetIOOption(bool on);
    void SetBacklightLevel(uint32_t level);
    void SetBacklightOutput(bool on);
    void SendResetCommand();

    uint32_t Run() override;
    const char16_t* GetName() override { return u"CIOMonitor"; }

    bool IsTransmitting() const { return transmitting.load() != 0; }
    bool Repeats() const { return repeat.load() != 0; }
    uint8_t RelayState(uint32_t index) const { return index < 2 ? relayState[index] : 0; }
    uint32_t TransmitTimeMs() const { return txTimeMs; }
    uint32_t TransmitLength() const { return txLength; }
    uint32_t BacklightLevel() const { return backlightLevel; }

    // Stored by the main window from the settings block; nothing reads them.
    uint16_t settingsWord = kIoSettingsWordDefault;
    uint8_t settingsByte = 0;

private:
    void BoardWrite(std::span<const uint8_t> bytes);
    void WriteBacklight(uint8_t value);
    void EndTransmission();

    WinSerial serialPort;
    std::atomic<bool> serialOpen{false};
    std::atomic<host::HWND> notifyWindow{host::HWND{}};
    host::Event idleEvent;
    host::Event repeatEvent;
    std::array<uint8_t, 2> relayState{};
    uint32_t backlightLevel = 0;
    bool backlightOn = true;
    std::array<uint8_t, kIoMaxSerialBytes> txData{};
    uint32_t txLength = 0;
    uint32_t txTimeMs = 0;
    uint32_t repeatIntervalMs = 0;
    std::atomic<uint8_t> repeat{0};
    std::atomic<uint8_t> transmitting{0};
};
