// Inside the keyword command processor: the call record every keyword
// handler gets, the handlers by family and the table of keywords in the
// order they are tried.
#pragma once

#include "panel/view/command_processor.h"

#include <cstdint>
#include <iterator>
#include <limits>
#include <string_view>

class CRemoteView;

struct CommandCall {
    CRemoteView& view;
    const CCommandTokens& tokens;
    bool* fastRepeat;
    bool* repeatWhileHeld;
    bool* alsoRunAction;

    // Argument index, or an empty text when there is none.
    std::u16string_view Arg(uint32_t index) const { return tokens.GetArg(index).value_or(std::u16string_view{}); }
    bool ArgIs(uint32_t index, std::u16string_view word) const
    {
        const auto arg = tokens.GetArg(index);
        return arg && CommandWordEquals(*arg, word);
    }
    std::optional<std::u16string_view> ArgPrefix(uint32_t index, std::u16string_view prefix) const
    {
        const auto arg = tokens.GetArg(index);
        return arg ? CommandPrefixValue(*arg, prefix) : std::nullopt;
    }
};

// The handlers, by family. A friend of the page view: they act on its
// pages, layers, lists and windows directly.
struct CommandKeywords {
    // Layers and the browser.
    static bool Frame(CommandCall& call);
    static bool Explore(CommandCall& call);
    static bool CompositeVideo(CommandCall& call);
    static bool Navigation(CommandCall& call);
    // The application and the device.
    static bool App(CommandCall& call);
    static bool Shell(CommandCall& call);
    static bool Backlight(CommandCall& call);
    static bool Skrimo(CommandCall& call);
    static bool QM27(CommandCall& call);
    static bool IdlePage(CommandCall& call);
    // The network.
    static bool ZigBee(CommandCall& call);
    static bool ZigBeeMfgTest(CommandCall& call);
    static bool HttpRequest(CommandCall& call);
    static bool HttpRequestTunnel(CommandCall& call);
    static bool TwoWay(CommandCall& call);
    // Lists.
    static bool ScrollingList(CommandCall& call);
    static bool TwoWayScrollingList(CommandCall& call);
};

// When a keyword is tried at all; a keyword whose condition does not hold
// is no keyword.
enum class KeywordCondition { Always, BrowserOpen, PlatformQM27, ListAttached, MainAppPresent };

inline constexpr uint32_t kAnyArgumentCount = std::numeric_limits<uint32_t>::max();

struct CommandKeyword {
    std::u16string_view name;
    KeywordCondition condition;
    uint32_t minArguments;
    uint32_t maxArguments;
    bool (*run)(CommandCall& call);
};

inline constexpr CommandKeyword kCommandKeywords[] = {
    {u"APP", KeywordCondition::Always, 1, 1, CommandKeywords::App},
    {u"SHELL", KeywordCondition::Always, 1, 1, CommandKeywords::Shell},
    {u"FRAME", KeywordCondition::Always, 1, 1, CommandKeywords::Frame},
    {u"IEXPLORE", KeywordCondition::BrowserOpen, 1, 1, CommandKeywords::Explore},
    {u"BACKLIGHT", KeywordCondition::Always, 1, 1, CommandKeywords::Backlight},
    {u"SKRIMO", KeywordCondition::Always, 1, 1, CommandKeywords::Skrimo},
    {u"QM27", KeywordCondition::PlatformQM27, 1, 1, CommandKeywords::QM27},
    {u"ZIGBEE", KeywordCondition::Always, 1, kAnyArgumentCount, CommandKeywords::ZigBee},
    {u"ZIGBEEMFGTEST", KeywordCondition::Always, 1, kAnyArgumentCount, CommandKeywords::ZigBeeMfgTest},
    {u"IDLEPAGE", KeywordCondition::Always, 1, kAnyArgumentCount, CommandKeywords::IdlePage},
    {u"COMPOSITEVID", KeywordCondition::Always, 0, kAnyArgumentCount, CommandKeywords::CompositeVideo},
    {u"HTTPREQ", KeywordCondition::Always, 0, kAnyArgumentCount, CommandKeywords::HttpRequest},
    {u"HTTPREQTUNNEL", KeywordCondition::Always, 0, kAnyArgumentCount, CommandKeywords::HttpRequestTunnel},
    {u"SCROLLINGLIST", KeywordCondition::ListAttached, 1, kAnyArgumentCount, CommandKeywords::ScrollingList},
    {u"TWOWAYSCROLLINGLIST", KeywordCondition::Always, 2, kAnyArgumentCount, CommandKeywords::TwoWayScrollingList},
    {u"TWOWAY", KeywordCondition::Always, 1, kAnyArgumentCount, CommandKeywords::TwoWay},
    {u"QX1", KeywordCondition::MainAppPresent, 1, 1, CommandKeywords::Navigation},
    {u"QX2", KeywordCondition::MainAppPresent, 1, 1, CommandKeywords::Navigation},
};
static_assert(std::size(kCommandKeywords) == 18);

// The entry whose name is keyword, whatever its condition; null for none.
const CommandKeyword* FindCommandKeyword(std::u16string_view keyword);
