/*
 * Sends finished trace lines to one destination, picked from the environment when the sink is
 * first touched. Both functions go through TheSink, whose file is null while tracing is off; a
 * line is converted to UTF-8, stripped of carriage returns and written under the mutex, so lines
 * from different threads do not mix.
 */
#include "host/trace_sink.h"

#include "host/text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace host {
namespace {

struct Sink {
    std::mutex mutex;
    FILE* file = nullptr;
    bool ownsFile = false;

    Sink()
    {
        const char* target = std::getenv("QUARRO_TRACE");
        if (!target || !*target)
            return;
        if (std::strcmp(target, "stderr") == 0) {
            file = stderr;
        } else {
            // Append mode keeps earlier traces, and "e" closes the file in programs started later.
            // A failed open leaves tracing off.
            file = std::fopen(target, "ae");
            ownsFile = file != nullptr;
        }
    }
    ~Sink()
    {
        if (ownsFile)
            std::fclose(file);
    }
};

Sink& TheSink()
{
    static Sink sink;
    return sink;
}

} // namespace

bool TraceSinkEnabled()
{
    return TheSink().file != nullptr;
}

void TraceSinkWrite(std::u16string_view line)
{
    Sink& sink = TheSink();
    if (!sink.file)
        return;
    std::string text = Utf16ToUtf8(line);
    // Lines are written "\r\n"-terminated; a terminal or log wants "\n".
    std::string cleaned;
    cleaned.reserve(text.size());
    for (char c : text) {
        if (c != '\r')
            cleaned += c;
    }
    std::lock_guard lock(sink.mutex);
    std::fwrite(cleaned.data(), 1, cleaned.size(), sink.file);
    std::fflush(sink.file);
}

} // namespace host
