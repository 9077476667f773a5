// Which Qt platform the program may load: a display that does not answer is
// found out here, before Qt would end the process for it.
#include "host/display.h"

#include "tests/support/temp_runtime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Sets (or with nullopt removes) an environment variable for a scope.
class ScopedVariable {
public:
    ScopedVariable(const char* name, std::optional<std::string> value) : name_(name)
    {
        if (const char* previous = std::getenv(name))
            previous_ = previous;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedVariable()
    {
        if (previous_)
            setenv(name_, previous_->c_str(), 1);
        else
            unsetenv(name_);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> previous_;
};

TEST(ReachablePlatform, OnlyPlatformsThatAnswerAreChosen)
{
    quarro::test::TempRuntime runtime; // no compositor listens in it
    // No X server has a display number this high here.
    const std::string silent = ":6543";
    struct Row {
        const char* name;
        std::optional<std::string> platform;
        std::optional<std::string> display;
        std::string chosen;
    };
    const Row rows[] = {
        {"no platform, no DISPLAY", std::nullopt, std::nullopt, ""},
        {"no platform, empty DISPLAY", std::nullopt, "", ""},
        {"no platform, a display that does not answer", std::nullopt, silent, ""},
        {"empty platform is no platform", "", silent, ""},
        {"xcb on a display that does not answer", "xcb", silent, ""},
        {"wayland without a compositor", "wayland", std::nullopt, ""},
        {"offscreen needs no display", "offscreen", std::nullopt, "offscreen"},
        {"options stay with the name", "offscreen:fontengine=freetype", std::nullopt, "offscreen:fontengine=freetype"},
        {"the first of a list that answers", "xcb;wayland-egl;minimal", silent, "minimal"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScopedVariable platform("QT_QPA_PLATFORM", row.platform);
        ScopedVariable display("DISPLAY", row.display);
        ScopedVariable wayland("WAYLAND_DISPLAY", std::nullopt);
        EXPECT_EQ(host::ReachablePlatform(), row.chosen);
    }
}

} // namespace
