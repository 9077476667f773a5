#include "platform/debug_trace.h"

#include "host/text.h"
#include "host/thread.h"
#include "host/trace_sink.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

std::atomic<bool> g_traceEnabled{false};

struct SinkSlot {
    std::mutex mutex;
    DebugTraceSink sink = nullptr;
    void* context = nullptr;
};

SinkSlot& Slot()
{
    static SinkSlot slot;
    return slot;
}

bool IsConversionEnd(char c)
{
    return std::strchr("diouxXeEfFgGaAcCsSpnmb", c) != nullptr;
}

// Cutting a format can leave a conversion without its final letter, which
// would make the formatter read past the text or misuse an argument: cut
// such a tail off entirely.
void CutIncompleteConversion(char* format)
{
    size_t i = 0;
    const size_t length = std::strlen(format);
    while (i < length) {
        if (format[i] != '%') {
            ++i;
            continue;
        }
        if (i + 1 < length && format[i + 1] == '%') {
            i += 2;
            continue;
        }
        size_t j = i + 1;
        while (j < length && !IsConversionEnd(format[j]))
            ++j;
        if (j >= length) {
            // A lone '%' at the very end is left for the caller to escape.
            if (i + 1 < length)
                format[i] = '\0';
            return;
        }
        i = j + 1;
    }
}

// A per cent sign with nothing after it would be undefined for the
// formatter; print it literally, or drop it when there is no room.
void EscapeTrailingPercent(char* format, size_t capacity)
{
    size_t length = std::strlen(format);
    size_t run = 0;
    while (run < length && format[length - 1 - run] == '%')
        ++run;
    if (run % 2 == 0)
        return;
    if (length + 1 < capacity) {
        format[length] = '%';
        format[length + 1] = '\0';
    } else {
        format[length - 1] = '\0';
    }
}

} // namespace

void DebugFixFormat(char* format)
{
    char* out = format;
    for (const char* in = format; *in; ++in) {
        *out++ = *in;
        if (*in == '%' && in[1] == 'b')
            ++in;
    }
    *out = '\0';
}

void DebugSetTraceEnabled(bool enabled)
{
    g_traceEnabled.store(enabled);
}

bool DebugTraceEnabled()
{
    return g_traceEnabled.load();
}

void DebugSetTraceSink(DebugTraceSink sink, void* context)
{
    SinkSlot& slot = Slot();
    std::lock_guard lock(slot.mutex);
    slot.sink = sink;
    slot.context = context;
}

void DebugBuildFormat(const char* format, char* pattern)
{
    const int prefixLength =
        std::snprintf(pattern, kDebugLineChars + 1, "UI tid:%08X ", host::CurrentThreadId());
    if (prefixLength < 0) {
        pattern[0] = '\0';
        return;
    }
    std::snprintf(pattern + prefixLength, kDebugLineChars + 1 - static_cast<size_t>(prefixLength), "%s", format);
    CutIncompleteConversion(pattern + prefixLength);
    DebugFixFormat(pattern);
    EscapeTrailingPercent(pattern, kDebugLineChars + 1);
}

void DebugPrintf(const char* format, ...)
{
    if (!g_traceEnabled.load() || !format)
        return;

    char pattern[kDebugLineChars + 1];
    DebugBuildFormat(format, pattern);

    char line[kDebugLineChars + 1];
    va_list arguments;
    va_start(arguments, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::vsnprintf(line, sizeof line, pattern, arguments);
#pragma GCC diagnostic pop
    va_end(arguments);

    std::u16string wide = host::Utf8ToUtf16(line);
    if (wide.size() > kDebugWideChars)
        wide.resize(kDebugWideChars);

    SinkSlot& slot = Slot();
    DebugTraceSink sink;
    void* context;
    {
        std::lock_guard lock(slot.mutex);
        sink = slot.sink;
        context = slot.context;
    }
    if (sink)
        sink(wide, context);
    else
        host::TraceSinkWrite(wide);
}
