#include "host/thread.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace host {

struct ThreadState {
    Thread::Body body;
    std::string name;
    int priority = 0;
    pthread_t handle{};
    Event ended = Event::Create(true, false);
    Event started = Event::Create(true, false);
    uint32_t id = 0;
    uint32_t exitCode = 0;
};

namespace {

void* ThreadEntry(void* argument)
{
    // The state outlives the body: the owner holds a reference too.
    std::shared_ptr<ThreadState> state = *static_cast<std::shared_ptr<ThreadState>*>(argument);
    delete static_cast<std::shared_ptr<ThreadState>*>(argument);
    state->id = CurrentThreadId();
    // Without a name the thread keeps the one it inherited, as an unnamed
    // thread does elsewhere.
    if (!state->name.empty())
        SetThreadName(state->id, state->name.c_str());
    SetCurrentThreadPriority(state->priority);
    state->started.Set();
    state->exitCode = state->body();
    state->body = nullptr;
    state->ended.Set();
    return nullptr;
}

constexpr size_t kMinimumStackBytes = 64 * 1024;

int NiceForPriority(int priority)
{
    if (priority <= -15)
        return 19;
    if (priority <= -2)
        return 10;
    if (priority == -1)
        return 5;
    return 0;
}

} // namespace

Thread::Thread() = default;

Thread::~Thread()
{
    Join(kInfinite);
}

bool Thread::Start(Body body, const char* name, int priority, size_t stackBytes)
{
    if (state_)
        return false;
    auto state = std::make_shared<ThreadState>();
    state->body = std::move(body);
    state->name = name ? name : "";
    state->priority = priority;

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    if (stackBytes != 0) {
        // Reservations were rounded up to 64 KiB where the modules come
        // from, and callers size them by that (the low-memory monitor asks
        // for 4096 bytes); the system minimum alone is too small for a
        // thread that formats a trace line under the sanitizers.
        const size_t minimum = std::max<size_t>(static_cast<size_t>(PTHREAD_STACK_MIN), kMinimumStackBytes);
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        size_t size = std::max(stackBytes, minimum);
        size = (size + page - 1) / page * page;
        pthread_attr_setstacksize(&attributes, size);
    }
    auto* argument = new std::shared_ptr<ThreadState>(state);
    const int error = pthread_create(&state->handle, &attributes, ThreadEntry, argument);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        delete argument;
        return false;
    }
    // The id is known once the thread runs; callers name and trace by it.
    state->started.Wait(kInfinite);
    id_ = state->id;
    state_ = std::move(state);
    return true;
}

bool Thread::Join(uint32_t timeoutMs)
{
    if (!state_)
        return true;
    if (state_->ended.Wait(timeoutMs) != WaitResult::Signaled)
        return false;
    pthread_join(state_->handle, nullptr);
    exitCode_ = state_->exitCode;
    state_.reset();
    return true;
}

bool Thread::IsStarted() const
{
    return state_ != nullptr;
}

bool Thread::HasEnded() const
{
    return !state_ || state_->ended.IsSet();
}

uint32_t Thread::Id() const
{
    return id_;
}

uint32_t Thread::ExitCode() const
{
    return exitCode_;
}

uint32_t CurrentThreadId()
{
    return static_cast<uint32_t>(syscall(SYS_gettid));
}

void SetThreadName(uint32_t threadId, const char* name)
{
    if (!name)
        return;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%u/comm", threadId);
    if (FILE* file = std::fopen(path, "w")) {
        char shortName[16];
        std::snprintf(shortName, sizeof shortName, "%s", name);
        std::fputs(shortName, file);
        std::fclose(file);
    }
}

void SetCurrentThreadPriority(int priority)
{
    // Nice values apply per thread on Linux. A thread can always lower its
    // own priority; going back up may be refused, which is harmless here.
    setpriority(PRIO_PROCESS, static_cast<id_t>(CurrentThreadId()), NiceForPriority(priority));
}

} // namespace host
