// Events and locks with the semantics the modules were written for.
//
// An Event is a shared handle: copies refer to the same event, and a named
// event lives while at least one handle to it is open (process-local; no other
// process uses these names on a PC). Time-outs count on the process clock, so
// a virtual clock drives them in tests.
#pragma once

#include <cstdint>
#include "host/clock.h"
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

namespace host {

struct EventObject;

enum class WaitResult { Signaled, TimedOut };

class Event {
public:
    Event() = default;

    // A new unnamed event; manualReset events stay set until Reset.
    static Event Create(bool manualReset, bool initiallySet);
    // Opens the named event, creating it with the given flags when it does
    // not exist yet; *existed tells which happened.
    static Event CreateNamed(std::u16string_view name, bool manualReset, bool initiallySet,
                             bool* existed = nullptr);
    // Opens an existing named event; an invalid handle when there is none.
    static Event OpenNamed(std::u16string_view name);

    bool IsValid() const { return object_ != nullptr; }
    explicit operator bool() const { return IsValid(); }
    void Close() { object_.reset(); }

    void Set() const;
    void Reset() const;
    bool IsSet() const;

    WaitResult Wait(uint32_t timeoutMs) const;

    // Waits until any of the events is set; returns its index, or -1 on time-out.
    // An auto-reset event that ends the wait is reset by it.
    static int WaitAny(std::span<const Event* const> events, uint32_t timeoutMs);

    bool operator==(const Event& other) const { return object_ == other.object_; }

private:
    explicit Event(std::shared_ptr<EventObject> object) : object_(std::move(object)) {}
    std::shared_ptr<EventObject> object_;
};

// A recursive lock usable from static initialisation on (it is constant-
// initialised), so modules that never ran their init can still lock.
class RecursiveLock {
public:
    void Lock() { mutex_.lock(); }
    void Unlock() { mutex_.unlock(); }
    bool TryLock() { return mutex_.try_lock(); }

private:
    std::recursive_mutex mutex_;
};

class LockGuard {
public:
    explicit LockGuard(RecursiveLock& lock) : lock_(lock) { lock_.Lock(); }
    ~LockGuard() { lock_.Unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    RecursiveLock& lock_;
};

} // namespace host
