// Files and the places the program keeps them.
//
// Everything the program stores lives under one root directory:
// $QUARRO_HOME when set (tests point it at a temporary directory), else
// $XDG_CONFIG_HOME/quarro, else ~/.config/quarro. The registry lives in
// <root>/registry and the device's own paths ("\RODA\settings.dat",
// "D:\RODA\remotev2.dat") in <root>/device.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace host {

std::string RootDirectory();

// Maps a device path such as "\RODA\settings.dat" or "D:\RODA\remotev2.dat"
// into <root>/device ("D:" becomes the folder "D"). Separators may be '\' or
// '/'. Paths with "." or ".." components, NULs or a second drive refuse to
// map (nullopt), so a path can never leave the device folder.
std::optional<std::string> DevicePath(std::u16string_view devicePath);

// A per-user directory for sockets and locks ($XDG_RUNTIME_DIR, else a
// private folder under /tmp), created with mode 0700.
std::string RuntimeDirectory();
// The runtime directory when it is this user's own and closed to others;
// empty otherwise, so that nobody else can plant or read files there.
std::string PrivateRuntimeDirectory();

std::string CurrentDirectory();
// The path of the running program's executable; empty when unknown.
std::string ProgramPath();
std::string JoinPath(std::string_view directory, std::string_view name);

// The folder path is in: "." for a bare name, "/" for a name at the root.
std::string ParentOf(const std::string& path);

// Reads a whole regular file of at most maxBytes. Anything else (a FIFO, a
// device, a folder) is refused without waiting for a writer, a larger file
// before a byte is read, and a file whose bytes find no memory without
// ending the program. On failure returns false and says why in *error.
inline constexpr uint64_t kNoFileSizeLimit = UINT64_MAX;
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* out, std::string* error = nullptr,
                   uint64_t maxBytes = kNoFileSizeLimit);

// Writes a file so that a crash leaves either the old or the new contents:
// a temporary file beside it, fsync, rename, fsync of the folder. Missing
// folders are created.
bool WriteFileAtomic(const std::string& path, std::span<const uint8_t> data);

// Removes the temporary files that writes of path left behind when their
// writer was killed before its rename: regular files named
// "<name>.tmp" and six letters or digits, in path's own folder. Nothing
// else is touched and no link is followed. Call it only while no other
// writer of path can be at work.
void RemoveLeftoverTemporaries(const std::string& path);

bool RemoveFile(const std::string& path);
bool FileExists(const std::string& path);
bool MakeDirectories(const std::string& path);

} // namespace host
