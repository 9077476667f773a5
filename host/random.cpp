/*
 * Fills a buffer from getrandom, repeating until it is full.
 */
#include "host/random.h"

#include <cerrno>
#include <cstdint>
#include <sys/random.h>

namespace host {

bool RandomBytes(void* out, size_t length)
{
    auto* bytes = static_cast<uint8_t*>(out);
    size_t filled = 0;
    while (filled < length) {
        // A call may deliver fewer bytes than asked, so the next one continues at filled.
        const ssize_t got = ::getrandom(bytes + filled, length - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        filled += size_t(got);
    }
    return true;
}

} // namespace host
