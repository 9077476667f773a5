// A pseudo-terminal pair, so that tests drive a real tty: the serial code
// opens the terminal end by its path and the test reads and writes the
// controlling end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host {

class PseudoTerminal {
public:
    PseudoTerminal(); // check IsOpen
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool IsOpen() const { return controller_ >= 0; }
    // The path of the terminal end, such as /dev/pts/3.
    const std::string& TerminalPath() const { return path_; }

    bool Write(const uint8_t* data, size_t size);
    // Reads what arrives from the terminal end until count bytes have come
    // or timeoutMs passes without a byte.
    std::vector<uint8_t> Read(size_t count, uint32_t timeoutMs);

private:
    int controller_ = -1;
    // Held open so that the pair never hangs up while the code under test
    // closes and reopens the terminal end.
    int terminal_ = -1;
    std::string path_;
};

} // namespace host
