// Serial ports: COM port numbers mapped to tty devices, opened exclusively
// and configured for raw bytes.
//
// The device of COM<n> is the string value "COM<n>" under the machine-wide
// registry key "SOFTWARE\Quarro\SerialPorts" when it is set, and
// /dev/ttyS<n-1> otherwise (COM1 is /dev/ttyS0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

inline constexpr char16_t kSerialPortsKey[] = u"SOFTWARE\\Quarro\\SerialPorts";

std::string SerialDevicePath(int portNumber);

enum class SerialLine { Rts, Dtr };

enum class SerialParity { None, Even, Odd, Mark, Space };

// How the line carries characters.
struct SerialLineSettings {
    uint32_t baud = 9600;
    uint8_t dataBits = 8; // 7 or 8
    SerialParity parity = SerialParity::None;
    uint8_t stopBits = 1; // 1 or 2
};

// One open port. Read runs on one reader thread, Write on any number of
// writers that serialise themselves, WakeReader from anywhere; Open and
// Close run while no other call is under way.
class SerialPort {
public:
    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens an existing device for reading and writing; no second open of
    // the device succeeds while it is open. On failure *error is the system
    // error number.
    bool Open(const std::string& path, int* error);
    // The baud rate, 8 data bits, no parity, one stop bit, no flow control
    // and no processing of the bytes in either direction.
    bool Configure(uint32_t baud, int* error);
    // The same with the given character format; parity is checked on input.
    bool Configure(const SerialLineSettings& line, int* error);
    bool IsOpen() const { return fd_ >= 0; }

    // Waits until at least one byte has arrived and returns how many were
    // read (at most size); 0 once WakeReader was called or the line has
    // hung up, -1 on an error.
    int Read(uint8_t* buffer, size_t size);
    // Ends the current and every later Read until the port is opened again.
    void WakeReader();
    // Writes for at most timeoutMs; returns the bytes written, which may be
    // fewer than size, or -1 on an error before any byte went.
    int Write(const uint8_t* data, size_t size, uint32_t timeoutMs);
    bool SetLine(SerialLine line, bool on);
    void Close();

private:
    int fd_ = -1;
    int wakeFd_ = -1;
};

// Baud rates the ports take.
bool SerialBaudSupported(uint32_t baud);

} // namespace host
