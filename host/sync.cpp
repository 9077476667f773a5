/*
 * Implements events as shared objects whose set flag and waiter list are guarded by one
 * process-wide mutex. A waiting thread enters its waiter in the list of each valid event it waits
 * for; Set raises the flag and wakes those waiters, and the waiting side then checks the flags
 * itself. Names live in a map under a mutex of its own, which holds weak references and so keeps
 * no event alive.
 */
#include "host/sync.h"

#include "host/wait_internal.h"

#include <map>
#include <string>
#include <vector>

namespace host {

// Event state is guarded by the process-wide wait mutex: one lock for all
// events keeps multi-event waits simple and the program has few of them.
struct EventObject {
    bool manualReset = false;
    bool set = false;
    std::u16string name;
    std::vector<detail::Waiter*> waiters;
};

namespace {

std::mutex& NamesMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::map<std::u16string, std::weak_ptr<EventObject>>& Names()
{
    static std::map<std::u16string, std::weak_ptr<EventObject>> names;
    return names;
}

void DestroyEvent(EventObject* object)
{
    if (!object->name.empty()) {
        std::lock_guard lock(NamesMutex());
        auto it = Names().find(object->name);
        // Between the release of the last handle and this lock, another thread may have put a new
        // event under the same name. That entry is not expired and must stay.
        if (it != Names().end() && it->second.expired())
            Names().erase(it);
    }
    delete object;
}

std::shared_ptr<EventObject> NewEvent(bool manualReset, bool initiallySet, std::u16string_view name)
{
    auto* object = new EventObject;
    object->manualReset = manualReset;
    object->set = initiallySet;
    object->name = name;
    return std::shared_ptr<EventObject>(object, DestroyEvent);
}

// Needs the wait mutex held. Wakes every waiter even for an auto-reset event; the check in WaitAny
// lets just one of them take it.
void WakeWaitersLocked(EventObject& object)
{
    for (detail::Waiter* waiter : object.waiters)
        detail::WakeWaiterLocked(*waiter);
}

// Removes a single entry, so an event passed twice to WaitAny, which enters its waiter twice, is
// cleaned up by two calls. The order of the list is not kept.
void RemoveWaiter(EventObject& object, detail::Waiter* waiter)
{
    auto& list = object.waiters;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i] == waiter) {
            list[i] = list.back();
            list.pop_back();
            return;
        }
    }
}

} // namespace

Event Event::Create(bool manualReset, bool initiallySet)
{
    return Event(NewEvent(manualReset, initiallySet, {}));
}

Event Event::CreateNamed(std::u16string_view name, bool manualReset, bool initiallySet, bool* existed)
{
    if (name.empty()) {
        if (existed)
            *existed = false;
        return Create(manualReset, initiallySet);
    }
    std::shared_ptr<EventObject> object;
    {
        std::lock_guard lock(NamesMutex());
        std::weak_ptr<EventObject>& slot = Names()[std::u16string(name)];
        object = slot.lock();
        if (existed)
            *existed = object != nullptr;
        if (!object) {
            object = NewEvent(manualReset, initiallySet, name);
            slot = object;
        }
    }
    return Event(std::move(object));
}

Event Event::OpenNamed(std::u16string_view name)
{
    // Declared outside the lock's scope, because dropping a last reference under the names mutex
    // would deadlock in DestroyEvent.
    std::shared_ptr<EventObject> object;
    {
        std::lock_guard lock(NamesMutex());
        auto it = Names().find(std::u16string(name));
        if (it != Names().end())
            object = it->second.lock();
    }
    return Event(std::move(object));
}

void Event::Set() const
{
    if (!object_)
        return;
    std::lock_guard lock(detail::WaitMutex());
    object_->set = true;
    WakeWaitersLocked(*object_);
}

void Event::Reset() const
{
    if (!object_)
        return;
    std::lock_guard lock(detail::WaitMutex());
    object_->set = false;
}

bool Event::IsSet() const
{
    if (!object_)
        return false;
    std::lock_guard lock(detail::WaitMutex());
    return object_->set;
}

WaitResult Event::Wait(uint32_t timeoutMs) const
{
    const Event* events[] = {this};
    return WaitAny(events, timeoutMs) == 0 ? WaitResult::Signaled : WaitResult::TimedOut;
}

int Event::WaitAny(std::span<const Event* const> events, uint32_t timeoutMs)
{
    detail::Waiter waiter;
    std::unique_lock lock(detail::WaitMutex());
    for (const Event* event : events) {
        if (event->object_)
            event->object_->waiters.push_back(&waiter);
    }
    int signaled = -1;
    detail::WaitLocked(lock, waiter, timeoutMs, [&] {
        for (size_t i = 0; i < events.size(); ++i) {
            EventObject* object = events[i]->object_.get();
            if (object && object->set) {
                // Taken under the wait mutex, so one Set releases one wait. With events 0 and 2
                // set, the scan takes 0 and leaves 2 set for a later call.
                if (!object->manualReset)
                    object->set = false;
                signaled = static_cast<int>(i);
                return true;
            }
        }
        return false;
    });
    // The waiter lives in this stack frame, so no list may still point to it after the return.
    for (const Event* event : events) {
        if (event->object_)
            RemoveWaiter(*event->object_, &waiter);
    }
    return signaled;
}

} // namespace host
