// A small file of fixed size that one process keeps open, locked and up to
// date for its whole life (the macro engine's kept flags).
//
// The file is opened without following a symbolic link, created with mode
// 0600 and locked exclusively, so a second copy of the program cannot open
// it meanwhile. Every write is one write of the whole contents at offset 0
// followed by fdatasync: a process killed at any moment leaves either the
// old or the new contents, never a mix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace host {

class StateFile {
public:
    StateFile() = default;
    ~StateFile();
    StateFile(const StateFile&) = delete;
    StateFile& operator=(const StateFile&) = delete;

    // Opens or creates path (missing folders are made) for size bytes.
    // *created tells whether the file was new. False when it cannot be
    // opened or locked (another process holds it) or is a link.
    bool Open(const std::string& path, size_t size, bool* created);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

    // The whole contents; false unless exactly out.size() bytes were read.
    bool Read(std::span<uint8_t> out) const;
    // Replaces the contents; data must be the file's size.
    bool Write(std::span<const uint8_t> data) const;

private:
    int fd_ = -1;
    size_t size_ = 0;
};

} // namespace host
