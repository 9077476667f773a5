/*
 * Works out the program's directories from environment variables, and reads, replaces and removes
 * whole files. DevicePath maps drive-style paths to a place under RootDirectory without touching
 * the disk. WriteFileAtomic creates the parent folders, fills a temporary file beside the target
 * and renames it into place; RemoveLeftoverTemporaries finds what an interrupted write left behind
 * by the same suffix constants. Failures are returned as false, an empty string or nullopt, not
 * thrown, and ReadWholeFile can also give the reason as text.
 */
#include "host/files.h"

#include "host/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {
namespace {

// An unset variable and an empty one look the same to callers, so both lead to the fallback.
std::string EnvOrEmpty(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// A single write may take only part of the data, so it loops until nothing is left, and repeats
// calls interrupted by a signal.
bool WriteAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

} // namespace

// "/a/b" gives "/a", "/a" gives "/" and a bare "a" gives ".", so the result can always be opened
// as a folder name.
std::string ParentOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// QUARRO_HOME is used exactly as given, while the other choices get "/quarro" appended. With only
// HOME set to /home/u, the result is /home/u/.config/quarro.
std::string RootDirectory()
{
    std::string root = EnvOrEmpty("QUARRO_HOME");
    if (!root.empty())
        return root;
    std::string config = EnvOrEmpty("XDG_CONFIG_HOME");
    if (config.empty()) {
        std::string home = EnvOrEmpty("HOME");
        config = (home.empty() ? std::string("/tmp") : home) + "/.config";
    }
    return config + "/quarro";
}

// Both slash kinds separate components and repeated ones collapse: "c:\Data\\x.bin" becomes
// "/device/C/Data/x.bin" below the root directory. A path without a drive goes directly under
// "/device".
std::optional<std::string> DevicePath(std::u16string_view devicePath)
{
    std::string result = RootDirectory() + "/device";
    size_t start = 0;
    if (devicePath.size() >= 2 && devicePath[1] == u':') {
        const char16_t drive = devicePath[0];
        if (!((drive >= u'A' && drive <= u'Z') || (drive >= u'a' && drive <= u'z')))
            return std::nullopt;
        result += '/';
        // Subtracting 32 turns an ASCII lower-case letter into upper case, so c: and C: reach the
        // same folder.
        result += static_cast<char>(drive >= u'a' ? drive - 32 : drive);
        start = 2;
    }
    bool anyComponent = false;
    while (start <= devicePath.size()) {
        size_t end = start;
        while (end < devicePath.size() && devicePath[end] != u'\\' && devicePath[end] != u'/')
            ++end;
        std::u16string_view component = devicePath.substr(start, end - start);
        if (!component.empty()) {
            // Refused rather than resolved, so that no component steps up out of the device
            // folder.
            if (component == u"." || component == u"..")
                return std::nullopt;
            for (char16_t c : component) {
                // A colon is accepted only after the drive letter. A zero character would end the
                // path early once it is passed on as a C string.
                if (c == 0 || c == u':')
                    return std::nullopt;
            }
            result += '/';
            result += Utf16ToUtf8(component);
            anyComponent = true;
        }
        start = end + 1;
    }
    // A drive or separators alone, such as "C:", name no file.
    if (!anyComponent)
        return std::nullopt;
    return result;
}

// Falls back to a per-user name under /tmp when XDG_RUNTIME_DIR is unset or not writable. A
// directory that already exists is returned as it is; PrivateRuntimeDirectory adds the checks of
// owner and mode.
std::string RuntimeDirectory()
{
    std::string directory = EnvOrEmpty("XDG_RUNTIME_DIR");
    if (directory.empty() || ::access(directory.c_str(), W_OK) != 0)
        directory = "/tmp/quarro-" + std::to_string(::getuid());
    else
        directory += "/quarro";
    ::mkdir(directory.c_str(), 0700);
    return directory;
}

std::string PrivateRuntimeDirectory()
{
    const std::string directory = RuntimeDirectory();
    struct stat info {};
    // lstat does not follow links, so a link in the directory's place fails the S_ISDIR test. Mode
    // 0700 passes, while 0750 fails because 0750 & 077 is 050.
    if (::lstat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
        (info.st_mode & 077) != 0)
        return {};
    return directory;
}

std::string CurrentDirectory()
{
    char buffer[4096];
    if (::getcwd(buffer, sizeof buffer))
        return buffer;
    return ".";
}

std::string ProgramPath()
{
    char buffer[4096];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    // readlink adds no terminator and cuts long targets silently, so a completely filled buffer
    // may hold a cut path and counts as failure.
    if (length <= 0 || size_t(length) >= sizeof buffer)
        return {};
    return std::string(buffer, size_t(length));
}

// An empty directory gives the name alone, and a slash is added only where none ends the
// directory.
std::string JoinPath(std::string_view directory, std::string_view name)
{
    std::string path(directory);
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += name;
    return path;
}

// On every failure out is left empty. error may be null, and is not touched on success.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* out, std::string* error, uint64_t maxBytes)
{
    out->clear();
    // Without O_NONBLOCK the open of a FIFO waits for a writer, for ever.
    // Reads of a regular file ignore the flag.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (error)
            *error = std::strerror(errno);
        return false;
    }
    struct stat info {};
    // Checks the open descriptor rather than the path, so the file examined is the one that is
    // read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (error)
            *error = "not a regular file";
        ::close(fd);
        return false;
    }
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    // Tested before the allocation, so an oversized file costs no memory.
    if (size > maxBytes || size > out->max_size()) {
        if (error)
            *error = "larger than " + std::to_string(maxBytes) + " bytes";
        ::close(fd);
        return false;
    }
    try {
        out->resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        if (error)
            *error = "no memory for its " + std::to_string(size) + " bytes";
        ::close(fd);
        return false;
    }
    size_t done = 0;
    while (done < out->size()) {
        const ssize_t got = ::read(fd, out->data() + done, out->size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        // A read of 0 before the expected size means the file became shorter, which fails instead
        // of returning partly filled data. Bytes appended after the size was taken are not read.
        if (got <= 0) {
            if (error)
                *error = got < 0 ? std::strerror(errno) : "file shrank while it was read";
            ::close(fd);
            out->clear();
            return false;
        }
        done += static_cast<size_t>(got);
    }
    ::close(fd);
    return true;
}

// For "a/b/c" it tries a, a/b and a/b/c in turn. Mode 0700 applies only to folders created here.
bool MakeDirectories(const std::string& path)
{
    if (path.empty())
        return false;
    std::string partial;
    size_t position = 0;
    while (position <= path.size()) {
        const size_t slash = path.find('/', position);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        partial = path.substr(0, end);
        // The empty prefix before a leading slash is skipped. EEXIST is also reported when a plain
        // file has the name, which the final stat settles.
        if (!partial.empty() && ::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            break;
        position = slash + 1;
    }
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

namespace {

// mkstemp replaces the six X with letters and digits.
constexpr std::string_view kTemporaryMarker = ".tmp";
constexpr std::string_view kTemporarySuffix = ".tmpXXXXXX";
// 10 - 4 = 6, the part that mkstemp fills in.
constexpr size_t kTemporaryUniqueChars = kTemporarySuffix.size() - kTemporaryMarker.size();

// For the name "a.cfg", "a.cfg.tmpAb3dE9" matches: 5 + 4 + 6 = 15 characters, with the marker in
// the middle and letters or digits at the end.
bool IsTemporaryOf(std::string_view entry, std::string_view name)
{
    if (entry.size() != name.size() + kTemporarySuffix.size() || !entry.starts_with(name) ||
        entry.substr(name.size(), kTemporaryMarker.size()) != kTemporaryMarker)
        return false;
    const std::string_view unique = entry.substr(entry.size() - kTemporaryUniqueChars);
    return std::all_of(unique.begin(), unique.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

} // namespace

// A write of the same path still in progress has a matching temporary too, so this must run while
// no such write is under way.
void RemoveLeftoverTemporaries(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Everything goes through the folder's descriptor, so a folder swapped
    // for a link meanwhile is never entered.
    const int folder = ::open(ParentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return;
    // On success the stream takes over the descriptor, and closedir closes both.
    DIR* entries = ::fdopendir(folder);
    if (!entries) {
        ::close(folder);
        return;
    }
    // Names are collected first, so the folder does not change while it is being read.
    std::vector<std::string> leftovers;
    while (const dirent* entry = ::readdir(entries)) {
        struct stat info {};
        // Only regular files qualify; a link or folder with a matching name stays.
        if (IsTemporaryOf(entry->d_name, name) &&
            ::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            leftovers.emplace_back(entry->d_name);
    }
    for (const std::string& leftover : leftovers)
        ::unlinkat(folder, leftover.c_str(), 0);
    ::closedir(entries);
}

// Readers of path see either the old contents or the complete new ones, never a mixture.
bool WriteFileAtomic(const std::string& path, std::span<const uint8_t> data)
{
    const std::string directory = ParentOf(path);
    if (!MakeDirectories(directory))
        return false;
    // Kept in the target's folder, because rename cannot cross file systems. mkstemp creates the
    // file with mode 0600, and the replaced file ends up with that mode.
    std::string temporary = path + std::string(kTemporarySuffix);
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return false;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    // The data must be on disk before the rename; otherwise a crash could leave the final name on
    // an incomplete file.
    const bool written = WriteAll(fd, data.data(), data.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    // Syncing the folder makes the rename itself last through a crash. The new contents are
    // already in place, so a failure here does not change the result.
    const int directoryFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directoryFd >= 0) {
        ::fsync(directoryFd);
        ::close(directoryFd);
    }
    return true;
}

// A file that was not there also gives false.
bool RemoveFile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0;
}

// True for folders as well. Links are followed, so one whose target is gone counts as missing.
bool FileExists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

} // namespace host
