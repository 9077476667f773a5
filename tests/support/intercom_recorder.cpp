/*
 * Plays the intercom engine by handing the program three static entry points that find the live
 * recorder through a file-wide pointer. Commands are decoded into owned values and appended to the
 * call list, while queries are looked up in the prepared answers. Construction installs the entry
 * points and destruction withdraws them, so one recorder may live at a time.
 */
#include "tests/support/intercom_recorder.h"

#include "host/gdi_types.h"
#include "panel/view/intercom_engine.h"
#include "tests/support/intercom_arguments.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quarro::test {

namespace {

IntercomRecorder* g_recorder = nullptr;
// Kept in static storage because its address is handed out as the engine source.
IntercomEngineEntryPoints g_entryPoints;

} // namespace

std::ostream& operator<<(std::ostream& out, const IntercomValue& value)
{
    if (value.isText)
        return out << '"' << value.text << '"';
    return out << value.number;
}

std::ostream& operator<<(std::ostream& out, const IntercomCall& call)
{
    out << call.code << '(';
    // Prints a call as code and arguments, for example 3("abc", 5), for readable test failures.
    for (size_t i = 0; i < call.args.size(); ++i)
        out << (i ? ", " : "") << call.args[i];
    return out << ')';
}

IntercomRecorder::IntercomRecorder()
{
    EXPECT_EQ(g_recorder, nullptr) << "one intercom recorder at a time";
    g_recorder = this;
    g_entryPoints = IntercomEngineEntryPoints{Shutdown, Command, Query};
    SetIntercomEngineSource(&g_entryPoints);
}

IntercomRecorder::~IntercomRecorder()
{
    SetIntercomEngineSource(nullptr);
    g_recorder = nullptr;
}

std::vector<uint32_t> IntercomRecorder::Codes() const
{
    std::vector<uint32_t> codes;
    for (const IntercomCall& call : calls_)
        codes.push_back(call.code);
    return codes;
}

uint32_t IntercomRecorder::Command(uint32_t code, void* a, void* b, void* c)
{
    IntercomCall call{code, {}};
    // This command passes structures: a is a rectangle, b two numbers and c one, recorded as seven
    // values in that order. With a null among them it takes the general path below.
    if (code == kIntercomVideoStream && a && b && c) {
        host::RECT rect;
        std::memcpy(&rect, a, sizeof rect);
        uint32_t numbers[2];
        std::memcpy(numbers, b, sizeof numbers);
        call.args = {uint32_t(rect.left), uint32_t(rect.top), uint32_t(rect.right), uint32_t(rect.bottom),
                     numbers[0], numbers[1], *static_cast<const uint32_t*>(c)};
    } else {
        void* const args[] = {a, b, c};
        // Decoding ends at the first null, so a, null, c records one argument.
        // IsIntercomTextArgument must be right for the code, since it decides whether the pointer
        // is read as text or as a 32-bit number.
        for (int i = 0; i < 3 && args[i]; ++i) {
            if (IsIntercomTextArgument(code, i))
                call.args.emplace_back(std::string(static_cast<const char*>(args[i])));
            else
                call.args.emplace_back(*static_cast<const uint32_t*>(args[i]));
        }
    }
    if (g_recorder)
        g_recorder->calls_.push_back(std::move(call));
    return kResult;
}

// An id without a prepared answer returns 0 and leaves both outputs untouched; either output may
// be null.
uint32_t IntercomRecorder::Query(uint32_t id, void* out1, void* out2)
{
    if (!g_recorder)
        return 0;
    const auto answer = g_recorder->answers_.find(id);
    if (answer == g_recorder->answers_.end())
        return 0;
    if (out1)
        std::memcpy(out1, &answer->second.first, sizeof(uint32_t));
    if (out2)
        std::memcpy(out2, &answer->second.second, sizeof(uint32_t));
    return kResult;
}

void IntercomRecorder::Shutdown()
{
    if (g_recorder)
        ++g_recorder->shutdowns;
}

} // namespace quarro::test
