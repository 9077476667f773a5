// One running copy per instance, and the window messages other processes
// of the same user send to it.
//
// On the panel's own platform a named mutex tells a second start that the
// instance runs already, the second process finds the first one's window
// and brings it to the front, and any process may post a registered
// message such as "QuarroAppKill" to it. Here processes cannot reach each
// other's windows, so:
// - the mutex is a lock file in the user's runtime directory, held with
//   flock for the life of the holder (the system drops it when the holder
//   ends, even when it is killed);
// - the holder's main window listens on a local socket beside it, which
//   answers two requests: bring the window to the front when its instance
//   id matches, and post a registered window message to it.
//
// Both files live in the runtime directory, which must be the user's own
// and closed to others (mode 0700); the socket file is 0600 and every peer
// must run as the same user, or its request is refused unread. Names are
// sanitised into file names, so a mutex name can never pick another path.
#pragma once

#include "host/window.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace host {

// The file name a mutex name stands for in the runtime directory (without
// suffix): letters, digits, '-' and '_' are kept; anything else becomes '_',
// and then a hash of the whole name is appended so that distinct names stay
// distinct. Always starts with "quarro-".
std::string InstanceFileStem(std::u16string_view name);

enum class InstanceLockResult {
    Acquired,      // this process is the instance's first copy
    HeldElsewhere, // another process holds the lock
    Failed,        // no lock could be made (the program runs without the rule)
};

class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // A second Acquire while one is held fails.
    InstanceLockResult Acquire(std::u16string_view name);
    void Release();
    bool IsHeld() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// A request a peer sends, one line of text:
//   "ACTIVATE <instance id>"              bring the window to the front
//   "POST <message name> <wParam> <lParam>" post a registered message
// Numbers are decimal; the message name is 1 to kMaxPeerMessageName
// printable ASCII characters without blanks.
inline constexpr size_t kMaxPeerRequest = 512;
inline constexpr size_t kMaxPeerMessageName = 255;

struct PeerRequest {
    enum class Kind { Activate, Post };
    Kind kind = Kind::Activate;
    uint32_t instanceId = 0;
    std::string messageName;
    uint64_t wParam = 0;
    int64_t lParam = 0;
};

// Parses one request line (without its line end). False for anything that
// is not exactly one of the forms above.
bool ParsePeerRequest(std::string_view line, PeerRequest* request);

struct PeerChannelState;

// The listening side, owned by the main window. Requests are served on a
// thread of the channel, which only posts messages to the window (see
// PostMessage); the window does the rest on the UI thread.
class PeerChannel {
public:
    PeerChannel();
    ~PeerChannel(); // closes
    PeerChannel(const PeerChannel&) = delete;
    PeerChannel& operator=(const PeerChannel&) = delete;

    // Listens for the instance named name. An activation request with
    // instanceId posts activateMessage to window. Call only while this
    // process holds the instance's lock: a socket file left by a copy that
    // ended is replaced. False (and nothing listens) on failure.
    bool Open(std::u16string_view name, HWND window, uint32_t instanceId, UINT activateMessage);
    // Stops serving and removes the socket file.
    void Close();
    bool IsOpen() const;

private:
    std::unique_ptr<PeerChannelState> state_;
};

enum class PeerAnswer {
    Done,        // the request reached the window
    Refused,     // the running copy turned it down (another instance id, no such window)
    Unreachable, // nothing listens, or no answer in time
};

// The asking side: a second start and tools.
PeerAnswer AskPeerToActivate(std::u16string_view name, uint32_t instanceId, uint32_t timeoutMs);
PeerAnswer PostPeerMessage(std::u16string_view name, std::string_view messageName, uint64_t wParam,
                           int64_t lParam, uint32_t timeoutMs);

} // namespace host
