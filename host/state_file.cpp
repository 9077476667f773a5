/*
 * Holds one regular file open under an exclusive lock and moves its contents from offset 0. Open
 * must succeed before Read or Write can, and it fixes the size that Write then insists on. Closing
 * the descriptor also gives up the lock.
 */
#include "host/state_file.h"

#include "host/files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

StateFile::~StateFile()
{
    Close();
}

bool StateFile::Open(const std::string& path, size_t size, bool* created)
{
    // Reopening the same path would otherwise fail on this object's own lock.
    Close();
    if (!MakeDirectories(ParentOf(path)))
        return false;
    bool made = true;
    // With O_EXCL only a real creation succeeds, which is how made is known.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
        made = false;
        fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0)
        return false;
    struct stat info {};
    // Locking comes before resizing, so a file that another process holds is refused unchanged.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    // A file of another size (cut short by hand, or grown) keeps what it
    // has within size bytes and is brought to size.
    if (static_cast<uint64_t>(info.st_size) != size && ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    size_ = size;
    if (created)
        *created = made;
    return true;
}

void StateFile::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool StateFile::Read(std::span<uint8_t> out) const
{
    if (fd_ < 0)
        return false;
    ssize_t got;
    do {
        got = ::pread(fd_, out.data(), out.size(), 0);
    } while (got < 0 && errno == EINTR);
    return got == static_cast<ssize_t>(out.size());
}

bool StateFile::Write(std::span<const uint8_t> data) const
{
    if (fd_ < 0 || data.size() != size_)
        return false;
    ssize_t written;
    do {
        written = ::pwrite(fd_, data.data(), data.size(), 0);
    } while (written < 0 && errno == EINTR);
    // A short write counts as failure, as does a failed flush.
    return written == static_cast<ssize_t>(data.size()) && ::fdatasync(fd_) == 0;
}

} // namespace host
