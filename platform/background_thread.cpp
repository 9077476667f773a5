#include "platform/background_thread.h"

#include "host/text.h"
#include "platform/debug_trace.h"

#include <cassert>
#include <string>

CBackgroundThread::CBackgroundThread() : stopEvent(host::Event::Create(true, false))
{
}

const char16_t* CBackgroundThread::GetName()
{
    return u"Unknown!";
}

CBackgroundThread::~CBackgroundThread()
{
    assert(!thread.IsStarted() && "a CBackgroundThread subclass must call Stop() in its own destructor");
    Stop();
}

bool CBackgroundThread::Start(int priority, int stackSize)
{
    if (thread.IsStarted())
        return false;
    const size_t stackBytes = stackSize > 0 ? static_cast<size_t>(stackSize) : 0;
    // The system thread keeps its inherited name: GetName is for diagnostics.
    if (!thread.Start([this] { return Run(); }, nullptr, priority, stackBytes))
        return false;
    threadId = thread.Id();
    return true;
}

bool CBackgroundThread::Stop()
{
    if (!thread.IsStarted())
        return false;
    stopEvent.Set();
    const bool ended = thread.Join(kStopTimeoutMs);
    if (!ended) {
        // Ending a thread by force would leave its locks and memory in an
        // unknown state; freeing the object under it would be worse.
        const std::string name = host::Utf16ToUtf8(GetName());
        DebugPrintf("CBackgroundThread::Stop: %s thread %08X did not stop within %u ms\r\n", name.c_str(),
                    threadId, kStopTimeoutMs);
        thread.Join(host::kInfinite);
    }
    stopEvent.Reset();
    return ended;
}

void SetThreadName(uint32_t threadId, const char* name)
{
    host::SetThreadName(threadId, name);
}
