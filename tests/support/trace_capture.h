// Collects the trace lines written while it lives (the trace is switched on
// for that time, unless asked otherwise), from any thread.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quarro::test {

class TraceCapture {
public:
    explicit TraceCapture(bool enabled = true);
    ~TraceCapture();
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    std::vector<std::u16string> Lines() const;
    // The lines in UTF-8, one after another.
    std::string All() const;
    bool Contains(std::string_view text) const { return Count(text) > 0; }
    // How many lines hold text.
    int Count(std::string_view text) const;
    bool Empty() const;

private:
    static void Collect(std::u16string_view line, void* context);

    mutable std::mutex mutex_;
    std::vector<std::u16string> lines_;
};

} // namespace quarro::test
