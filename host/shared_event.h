// Named events that other processes of the same user may set.
//
// On the device a named event is shared by every process; here the host's
// named events are process-local (host/sync.h). For the few events another
// process must reach, a listener makes a FIFO in the user's private runtime
// directory (mode 0700, the FIFO 0600, both checked to be this user's) and
// sets a local event whenever a byte arrives on it. Any process of the user
// sets the event with SetSharedEvent. Names are sanitised into file names as
// the single-instance rule's are, so a name never picks another path.
#pragma once

#include "host/sync.h"

#include <memory>
#include <string>
#include <string_view>

namespace host {

// The FIFO's path for a name; empty without a private runtime directory.
std::string SharedEventPath(std::u16string_view name);

struct SharedEventListenerState;

class SharedEventListener {
public:
    SharedEventListener();
    ~SharedEventListener(); // closes
    SharedEventListener(const SharedEventListener&) = delete;
    SharedEventListener& operator=(const SharedEventListener&) = delete;

    // Sets target on every byte another process writes for name. False (and
    // nothing listens) when the FIFO cannot be made or opened safely.
    bool Open(std::u16string_view name, const Event& target);
    // Stops listening and removes the FIFO.
    void Close();
    bool IsOpen() const;

private:
    std::unique_ptr<SharedEventListenerState> state_;
};

// Sets the shared event name in whichever process listens; false when none
// does.
bool SetSharedEvent(std::u16string_view name);

} // namespace host
