// An intercom engine for tests: registered as the engine source while it
// lives, it records every command the program sends with its arguments
// decoded (numbers, texts, and for the video stream command its rectangle,
// numbers and flags) and answers every command with kResult. A query is
// answered (kResult, with its value and kind) only for the ids given to
// AnswerQuery.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace quarro::test {

struct IntercomValue {
    bool isText = false;
    uint32_t number = 0;
    std::string text;

    IntercomValue(uint32_t value) : number(value) {}
    IntercomValue(int value) : number(uint32_t(value)) {}
    IntercomValue(const char* value) : isText(true), text(value) {}
    IntercomValue(std::string value) : isText(true), text(std::move(value)) {}
    bool operator==(const IntercomValue&) const = default;
};

// The arguments up to the first null one.
struct IntercomCall {
    uint32_t code = 0;
    std::vector<IntercomValue> args;
    bool operator==(const IntercomCall&) const = default;
};

std::ostream& operator<<(std::ostream& out, const IntercomValue& value);
std::ostream& operator<<(std::ostream& out, const IntercomCall& call);

class IntercomRecorder {
public:
    static constexpr uint32_t kResult = 1;

    IntercomRecorder();
    ~IntercomRecorder();
    IntercomRecorder(const IntercomRecorder&) = delete;
    IntercomRecorder& operator=(const IntercomRecorder&) = delete;

    const std::vector<IntercomCall>& Calls() const { return calls_; }
    std::vector<uint32_t> Codes() const;
    void Clear() { calls_.clear(); }
    void AnswerQuery(uint32_t id, uint32_t value, uint32_t kind) { answers_[id] = {value, kind}; }
    int shutdowns = 0;

private:
    static uint32_t Command(uint32_t code, void* a, void* b, void* c);
    static uint32_t Query(uint32_t id, void* out1, void* out2);
    static void Shutdown();

    std::vector<IntercomCall> calls_;
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> answers_;
};

} // namespace quarro::test
