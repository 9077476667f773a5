/*
 * Registers itself as the process-wide trace sink and stores each line under a mutex, as lines may
 * come from several threads. The readers take the same mutex and return copies or counts.
 */
#include "tests/support/trace_capture.h"

#include "host/text.h"
#include "platform/debug_trace.h"

namespace quarro::test {

TraceCapture::TraceCapture(bool enabled)
{
    // The sink goes in before the trace is switched on, so no early line is missed; the destructor
    // undoes this in reverse and leaves the trace off.
    DebugSetTraceSink(&TraceCapture::Collect, this);
    DebugSetTraceEnabled(enabled);
}

TraceCapture::~TraceCapture()
{
    DebugSetTraceEnabled(false);
    DebugSetTraceSink(nullptr, nullptr);
}

void TraceCapture::Collect(std::u16string_view line, void* context)
{
    auto* self = static_cast<TraceCapture*>(context);
    std::lock_guard lock(self->mutex_);
    self->lines_.emplace_back(line);
}

std::vector<std::u16string> TraceCapture::Lines() const
{
    std::lock_guard lock(mutex_);
    return lines_;
}

std::string TraceCapture::All() const
{
    std::lock_guard lock(mutex_);
    std::string all;
    for (const std::u16string& line : lines_)
        all += host::Utf16ToUtf8(line);
    return all;
}

int TraceCapture::Count(std::string_view text) const
{
    std::lock_guard lock(mutex_);
    int count = 0;
    // Counts lines, not occurrences: two hits in one line add 1, and text running over two lines
    // is not found. Empty text matches every line.
    for (const std::u16string& line : lines_)
        count += host::Utf16ToUtf8(line).find(text) != std::string::npos;
    return count;
}

bool TraceCapture::Empty() const
{
    std::lock_guard lock(mutex_);
    return lines_.empty();
}

} // namespace quarro::test
