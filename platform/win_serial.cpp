#include "platform/win_serial.h"

#include "host/clock.h"
#include "platform/debug_trace.h"

#include <cstdarg>
#include <cstdio>

namespace {

// A write may take 10 ms per byte and 1000 ms more before it gives up.
constexpr uint32_t kWriteMsPerByte = 10;
constexpr uint32_t kWriteConstantMs = 1000;
constexpr int kWriteCalls = 10;
constexpr int kWakeUpTries = 5;
// A wake-up write this slow means the far end was asleep: wake it again.
constexpr uint32_t kSlowWakeUpMs = 40;
constexpr size_t kReadChunk = 200;
constexpr uint32_t kReadPauseMs = 10;

uint32_t WriteTimeout(size_t bytes)
{
    return static_cast<uint32_t>(bytes) * kWriteMsPerByte + kWriteConstantMs;
}

// One frame of data1 alone, or of data1, data2 and data3 as pieces; its
// length in frame, 0 when it does not fit.
size_t EncodeFrame(uint8_t* frame, const uint8_t* data1, uint16_t length1, const uint8_t* data2, uint16_t length2,
                   const uint8_t* data3, uint16_t length3)
{
    constexpr uint8_t kSize = WinSerial::kFrameSize;
    if (length2 == 0)
        return SerFrameEncode(data1, static_cast<uint8_t>(length1), frame, kSize);
    struct Piece {
        uint32_t position;
        const uint8_t* data;
        uint16_t length;
    };
    Piece pieces[3];
    int count = 0;
    pieces[count++] = {kSerFrameFirst, data1, length1};
    if (length3) {
        pieces[count++] = {kSerFrameMiddle, data2, length2};
        pieces[count++] = {kSerFrameLast, data3, length3};
    } else {
        pieces[count++] = {kSerFrameLast, data2, length2};
    }
    uint8_t checksum = 0;
    size_t used = 0;
    for (int i = 0; i < count; ++i) {
        const uint8_t written = SerFrameEncodePart(pieces[i].position, pieces[i].data,
                                                   static_cast<uint8_t>(pieces[i].length), frame + used,
                                                   static_cast<uint8_t>(kSize - used), &checksum);
        if (written == 0)
            return 0;
        used += written;
    }
    return used;
}

} // namespace

WinSerial::WinSerial() = default;

WinSerial::~WinSerial()
{
    Close();
}

void WinSerial::SetLines(WinSerialLines* lines)
{
    lines_ = lines ? lines : &portLines_;
}

bool WinSerial::Initialize(int port, uint32_t baud, uint32_t frameSlotId, uint32_t rxBufferSize,
                           SerFrameCallback frameCallback)
{
    // The frame slot takes an 8-bit size.
    if (open_ || rxBufferSize == 0 || rxBufferSize > 255)
        return false;
    CritSectInit(&writeLock_);
    int error = 0;
    if (!port_.Open(host::SerialDevicePath(port), &error)) {
        DebugPrint("WinSerial::Initialize - failed to open comm port %d gle %d\r\n", port, error);
        return false;
    }
    if (!port_.Configure(baud, &error)) {
        port_.Close();
        return false;
    }
    const bool rs485 = mode == kModeRs485;
    lines_->Set(host::SerialLine::Dtr, rs485 && lineFlag != kLineFlagRts);
    lines_->Set(host::SerialLine::Rts, rs485 && lineFlag == kLineFlagRts);
    if (rs485)
        SetLine(false);
    rxBuffer_ = std::make_unique<uint8_t[]>(rxBufferSize);
    rxBufferSize_ = rxBufferSize;
    frameSlotId_ = frameSlotId;
    if (SerFrameOpen(frameSlotId, rxBuffer_.get(), static_cast<uint8_t>(rxBufferSize)) != kSerFrameOk ||
        SerFrameSetFrameCB(frameSlotId, frameCallback) != kSerFrameOk) {
        port_.Close();
        return false;
    }
    running_ = 1;
    if (!rxThread_.Start([this] { return RxThread(); }, "CommRx")) {
        running_ = 0;
        port_.Close();
        return false;
    }
    open_ = 1;
    return true;
}

bool WinSerial::OpenForCommands(int port, const host::SerialLineSettings& line)
{
    if (open_)
        return false;
    CritSectInit(&writeLock_);
    int error = 0;
    if (!port_.Open(host::SerialDevicePath(port), &error) || !port_.Configure(line, &error)) {
        DebugPrint("WinSerial::OpenForCommands - failed to open comm port %d gle %d\r\n", port, error);
        port_.Close();
        CritSectDelete(&writeLock_);
        return false;
    }
    lines_->Set(host::SerialLine::Dtr, false);
    lines_->Set(host::SerialLine::Rts, true);
    plainWrites_ = true;
    open_ = 1;
    return true;
}

void WinSerial::SetLine(bool release)
{
    lines_->Set(lineFlag == kLineFlagRts ? host::SerialLine::Rts : host::SerialLine::Dtr, !release);
}

bool WinSerial::SendFrame(const uint8_t* data1, uint16_t length1, const uint8_t* data2, uint16_t length2,
                          const uint8_t* data3, uint16_t length3)
{
    // Longer pieces could never fit, and would wrap when narrowed to the
    // codec's 8-bit lengths.
    if (!open_ || length1 > kFrameSize || length2 > kFrameSize || length3 > kFrameSize)
        return false;
    uint8_t frame[kFrameSize];
    const size_t used = EncodeFrame(frame, data1, length1, data2, length2, data3, length3);
    // A frame that does not fit is not written at all: a cut one would only
    // be garbage on the line.
    return used > 0 && Write(frame, static_cast<uint16_t>(used));
}

void WinSerial::WakeUp(const uint8_t* frame, uint16_t length)
{
    // The first two bytes, unless the second is an escape: a wake-up that
    // ends on an escape would make the receiver take the frame's start
    // marker as data.
    const size_t wakeLength = length >= 2 && frame[1] != kSerFrameEscape ? 2 : 1;
    for (int attempt = 0; attempt < kWakeUpTries; ++attempt) {
        const uint32_t start = host::TickCount();
        port_.Write(frame, wakeLength, WriteTimeout(wakeLength));
        const uint32_t took = host::TickCount() - start;
        host::Sleep(1);
        if (took < kSlowWakeUpMs)
            break;
    }
}

bool WinSerial::Write(const uint8_t* frame, uint16_t length)
{
    CritSectGuard guard(&writeLock_);
    if (!open_ || length == 0)
        return false;
    if (mode != kModeRs485 && !plainWrites_)
        WakeUp(frame, length);
    size_t written = 0;
    for (int call = 0; call < kWriteCalls && written < length; ++call) {
        const int count = port_.Write(frame + written, length - written, WriteTimeout(length - written));
        if (count < 0)
            break;
        written += static_cast<size_t>(count);
    }
    return written == length;
}

uint32_t WinSerial::RxThread()
{
    uint8_t buffer[kReadChunk];
    while (running_) {
        const int count = port_.Read(buffer, sizeof buffer);
        for (int i = 0; i < count; ++i)
            SerFrameRxByte(frameSlotId_, buffer[i]);
        if (running_)
            host::Sleep(kReadPauseMs);
    }
    return 0;
}

void WinSerial::Close()
{
    if (!rxThread_.IsStarted() && !port_.IsOpen())
        return;
    {
        // Writers under way finish first; later ones find the port closed.
        CritSectGuard guard(&writeLock_);
        open_ = 0;
    }
    // A read blocked on the port is not ended by closing it: wake the
    // reader and wait for it, then close.
    running_ = 0;
    port_.WakeReader();
    rxThread_.Join();
    port_.Close();
    plainWrites_ = false;
    CritSectDelete(&writeLock_);
}

void WinSerial::DebugPrint(const char* format, ...)
{
    char text[kDebugLineChars + 1];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    DebugPrintf("%s", text);
}
