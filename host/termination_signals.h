// The ends the Linux desktop asks of a program by signal: SIGTERM (logout,
// shutdown, a service manager, kill), SIGINT (Ctrl+C in a terminal) and
// SIGHUP (its terminal closed). Each becomes one window message, so that the
// program ends as it does for any other close request: in order, on the UI
// thread, leaving nothing behind.
//
// The signal handler only writes the signal's number to a pipe; a thread of
// this object reads the pipe and posts the message. Nothing else runs in the
// handler.
#pragma once

#include "host/window.h"

#include <memory>

namespace host {

struct TerminationSignalsState;

class TerminationSignals {
public:
    TerminationSignals();
    ~TerminationSignals(); // closes
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // From now on each of the three signals posts message to window, except
    // one that was ignored, which stays ignored. Only
    // one object may be open at a time; false (and the signals keep their
    // handling) when another is, or when the pipe or thread cannot be made.
    bool Open(HWND window, UINT message);
    // Gives the signals their previous handling back and stops the thread.
    void Close();
    bool IsOpen() const;

private:
    std::unique_ptr<TerminationSignalsState> state_;
};

} // namespace host
