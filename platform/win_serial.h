// One serial (COM) port that carries byte-stuffed frames.
//
// Initialize opens and configures the port and starts its reader thread,
// "CommRx", which hands every received byte to the frame decoder of the
// port's frame slot; the decoder calls the frame callback on that thread.
// SendFrame encodes one frame from up to three buffers and writes it under
// the write lock. In mode 0 every frame is preceded by a wake-up of its
// first bytes, which a receiver's decoder discards when the frame's start
// marker restarts it; mode 1 (RS-485, half duplex) writes frames alone and
// drives the direction line.
#pragma once

#include "host/serial.h"
#include "host/thread.h"
#include "platform/critsect.h"
#include "platform/ser_frame.h"

#include <atomic>
#include <cstdint>
#include <memory>

// One serial message gathered from up to three buffers, written as one
// frame; a length of 0 leaves that buffer out (and, for the second, the
// third with it).
struct SerialFrameParts {
    const uint8_t* data1;
    const uint8_t* data2;
    const uint8_t* data3;
    uint16_t length1;
    uint16_t length2;
    uint16_t length3;
};

// The RTS and DTR lines, behind an interface because a pseudo-terminal has
// none: tests watch the calls instead.
class WinSerialLines {
public:
    virtual ~WinSerialLines() = default;
    virtual void Set(host::SerialLine line, bool on) = 0;
};

class WinSerial {
public:
    static constexpr uint32_t kModeRs485 = 1;
    static constexpr uint32_t kLineFlagRts = 1;
    static constexpr uint16_t kFrameSize = 200;
    static constexpr uint32_t kDefaultRxBufferSize = 200;

    WinSerial();
    ~WinSerial(); // closes the port when it is open
    WinSerial(const WinSerial&) = delete;
    WinSerial& operator=(const WinSerial&) = delete;

    void SetMode(uint32_t newMode) { mode = newMode; }

    // False when the port cannot be opened or configured (the port is then
    // closed), or when the port is already open.
    bool Initialize(int port, uint32_t baud, uint32_t frameSlotId, uint32_t rxBufferSize,
                    SerFrameCallback frameCallback);
    // Sets the direction line (RTS with the line flag set, else DTR), or
    // clears it on release.
    void SetLine(bool release);
    // True only when the whole frame was encoded and written.
    bool SendFrame(const uint8_t* data1, uint16_t length1, const uint8_t* data2, uint16_t length2,
                   const uint8_t* data3, uint16_t length3);
    bool SendFrame(const SerialFrameParts& parts)
    {
        return SendFrame(parts.data1, parts.length1, parts.data2, parts.length2, parts.data3, parts.length3);
    }
    bool Write(const uint8_t* frame, uint16_t length);
    void Close();
    static void DebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

    // Null gives the port its own lines back.
    void SetLines(WinSerialLines* lines);

    uint32_t mode = 0;     // kModeRs485, else 0
    uint32_t lineFlag = 0; // kLineFlagRts: the direction line is RTS, else DTR; the owner sets it

private:
    class PortLines : public WinSerialLines {
    public:
        explicit PortLines(host::SerialPort& port) : port_(port) {}
        void Set(host::SerialLine line, bool on) override { port_.SetLine(line, on); }

    private:
        host::SerialPort& port_;
    };

    uint32_t RxThread();
    void WakeUp(const uint8_t* frame, uint16_t length);

    host::SerialPort port_;
    host::Thread rxThread_;
    std::atomic<uint8_t> running_{0};
    std::atomic<uint8_t> open_{0};
    uint32_t rxBufferSize_ = kDefaultRxBufferSize;
    uint32_t frameSlotId_ = 0;
    std::unique_ptr<uint8_t[]> rxBuffer_;
    CritSect writeLock_;
    PortLines portLines_{port_};
    WinSerialLines* lines_ = &portLines_;
};
