// Inside the keyword command processor: the call record every keyword
// handler gets, the handlers by family and the table of keywords in the
// order they are tried.
#pragma once

#include "host/web_view.h"
#include "panel/view/command_processor.h"
#include "panel/view/remote_view.h"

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
    // The intercom engine.
    static bool Intercom(CommandCall& call);
    static bool Rtsp(CommandCall& call);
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
    // Both count their arguments themselves: the element's own action is
    // asked for as soon as the keyword matches.
    {u"INTERCOM", KeywordCondition::Always, 0, kAnyArgumentCount, CommandKeywords::Intercom},
    {u"RTSP", KeywordCondition::Always, 0, kAnyArgumentCount, CommandKeywords::Rtsp},
    {u"QX1", KeywordCondition::MainAppPresent, 1, 1, CommandKeywords::Navigation},
    {u"QX2", KeywordCondition::MainAppPresent, 1, 1, CommandKeywords::Navigation},
};
static_assert(std::size(kCommandKeywords) == 20);

// The entry whose name is keyword, whatever its condition; null for none.
const CommandKeyword* FindCommandKeyword(std::u16string_view keyword);

// "IEXPLORE"'s sub-commands: the code sent to the browser proxy program and
// what the hosted web view does.
enum class BrowserAction : uint8_t { Back, Forward, Home, Refresh, Stop, GoTo, Scroll };

struct BrowserKeyword {
    std::u16string_view name; // a trailing ':' makes it a prefix
    uint32_t proxyCode;
    BrowserAction action;
    host::ScrollAxis axis = host::ScrollAxis::Vertical;
    host::ScrollStep step = host::ScrollStep::LineBack;
};

namespace browser_keywords {
using enum host::ScrollStep;
constexpr host::ScrollAxis kUpDown = host::ScrollAxis::Vertical;
constexpr host::ScrollAxis kSideways = host::ScrollAxis::Horizontal;
} // namespace browser_keywords

inline constexpr BrowserKeyword kBrowserKeywords[] = {
    {u"BACK", kProxyBack, BrowserAction::Back},
    {u"FORWARD", kProxyForward, BrowserAction::Forward},
    {u"HOME", kProxyHome, BrowserAction::Home},
    {u"REFRESH", kProxyRefresh, BrowserAction::Refresh},
    {u"STOP", kProxyStop, BrowserAction::Stop},
    {u"GOTO:", kProxyGoTo, BrowserAction::GoTo},
    {u"SCR_UP", kProxyScrollUp, BrowserAction::Scroll, browser_keywords::kUpDown, browser_keywords::LineBack},
    {u"SCR_DOWN", kProxyScrollDown, BrowserAction::Scroll, browser_keywords::kUpDown, browser_keywords::LineForward},
    {u"SCR_LEFT", kProxyScrollLeft, BrowserAction::Scroll, browser_keywords::kSideways, browser_keywords::LineBack},
    {u"SCR_RIGHT", kProxyScrollRight, BrowserAction::Scroll, browser_keywords::kSideways, browser_keywords::LineForward},
    {u"SCR_PGUP", kProxyPageUp, BrowserAction::Scroll, browser_keywords::kUpDown, browser_keywords::PageBack},
    {u"SCR_PGDOWN", kProxyPageDown, BrowserAction::Scroll, browser_keywords::kUpDown, browser_keywords::PageForward},
    {u"SCR_PGLEFT", kProxyPageLeft, BrowserAction::Scroll, browser_keywords::kSideways, browser_keywords::PageBack},
    {u"SCR_PGRIGHT", kProxyPageRight, BrowserAction::Scroll, browser_keywords::kSideways, browser_keywords::PageForward},
    {u"SCR_TOP", kProxyTop, BrowserAction::Scroll, browser_keywords::kUpDown, browser_keywords::Start},
    {u"SCR_BOTTOM", kProxyBottom, BrowserAction::Scroll, browser_keywords::kUpDown, browser_keywords::End},
    {u"SCR_BEGIN", kProxyBegin, BrowserAction::Scroll, browser_keywords::kSideways, browser_keywords::Start},
    {u"SCR_END", kProxyEnd, BrowserAction::Scroll, browser_keywords::kSideways, browser_keywords::End},
};
static_assert(std::size(kBrowserKeywords) == 18);

// How an intercom sub-command's value reaches the engine: nothing, a fixed
// number, the number after its prefix (whole or cut to 16 bits), the text
// after it, or one of the forms that need more (a recording's name, a
// node's address, the video source's numbering, talk).
enum class IntercomArgForm : uint8_t {
    None,
    Fixed,
    Number,
    ShortNumber,
    Text,
    RecordingName,
    NodeAddress,
    VideoSource,
    Talk,
};

struct IntercomKeyword {
    std::u16string_view name; // a trailing ':' makes it a prefix
    uint32_t code;
    IntercomArgForm form = IntercomArgForm::None;
    uint32_t fixed = 0;
    // Sent once per press: a held button does not repeat it.
    bool oncePerPress = false;
};

// Text buffers of the intercom's arguments, terminator included.
inline constexpr size_t kIntercomTextBytes = 256;
inline constexpr size_t kIntercomRecordingNameBytes = 512;
inline constexpr size_t kIntercomDtmfBytes = 100;
inline constexpr uint32_t kIntercomRegister = 1;

// "INTERCOM"'s sub-commands with one argument; "REGISTER" (three texts)
// and "SENDDTMF:" (digits and two numbers) are read apart.
inline constexpr IntercomKeyword kIntercomKeywords[] = {
    // Registration and calls.
    {u"UNREGISTER", 2},
    {u"CALLIP:", 3, IntercomArgForm::Text},
    {u"CALLZYL:", 3, IntercomArgForm::NodeAddress},
    {u"ANSWER", 4},
    {u"REJECT", 5},
    {u"HANGUP", 6},
    {u"HOLD", 7},
    {u"MUTE", 8},
    {u"CALLEXTENSION:", 9, IntercomArgForm::Text},
    {u"DONOTDISTURB", 10},
    {u"AUTOANSWER", 12},
    {u"AUTOANSWERRINGONCE", 14},
    // Audio, recording and diagnostics.
    {u"MIC_UP", 20},
    {u"MIC_DOWN", 21},
    {u"MIC_SET:", 22, IntercomArgForm::Number},
    {u"MIC_TEST:", 23, IntercomArgForm::Number},
    {u"VOL_UP", 24},
    {u"VOL_DOWN", 25},
    {u"VOL_SET:", 26, IntercomArgForm::Number},
    {u"RECORDSTART:", 27, IntercomArgForm::RecordingName},
    {u"RECORDSTOP", 28},
    {u"SETTRACELEVEL:", 29, IntercomArgForm::Number},
    {u"BUFFERING_MS:", 30, IntercomArgForm::Number, 0, true},
    {u"BUFFER_DELAY:", 31, IntercomArgForm::Number, 0, true},
    // Talk, gain control and half duplex.
    {u"TALK", 70, IntercomArgForm::Talk},
    {u"TALK_ENABLE", 72},
    {u"TALK_DISABLE", 73},
    {u"TALK_TOGGLE", 74},
    {u"AGC_SPEAKER_ENABLE", 75},
    {u"AGC_SPEAKER_DISABLE", 76},
    {u"AGC_SPEAKER_TOGGLE", 77},
    {u"AGC_MIC_ENABLE", 78},
    {u"AGC_MIC_DISABLE", 79},
    {u"AGC_MIC_TOGGLE", 80},
    {u"HALFDUPLEX_ENABLE", 93},
    {u"HALFDUPLEX_DISABLE", 94},
    {u"HALFDUPLEX_TOGGLE", 92},
    {u"HALFDUPLEX:", 94},
    // Echo and silence suppression.
    {u"ECHO_MODE_SET:NONE", 35, IntercomArgForm::Fixed, 0},
    {u"ECHO_MODE_SET:FIXED", 35, IntercomArgForm::Fixed, 1},
    {u"ECHO_MODE_SET:ADAPTIVE", 35, IntercomArgForm::Fixed, 2},
    {u"ECHO_MODE_SET:FIXED_LOW", 35, IntercomArgForm::Fixed, 3},
    {u"ECHO_MODE_SET:FIXED_MED", 35, IntercomArgForm::Fixed, 4},
    {u"ECHO_MODE_SET:FIXED_HIGH", 35, IntercomArgForm::Fixed, 5},
    {u"ECHO_MODE_SET:NEXT", 35, IntercomArgForm::Fixed, 6},
    {u"SILENCE_MODE_SET:NONE", 50, IntercomArgForm::Fixed, 0},
    {u"SILENCE_MODE_SET:FIXED", 50, IntercomArgForm::Fixed, 1},
    {u"SILENCE_MODE_SET:ADAPTIVE", 50, IntercomArgForm::Fixed, 2},
    {u"SILENCE_MODE_SET:FIXED_LOW", 50, IntercomArgForm::Fixed, 3},
    {u"SILENCE_MODE_SET:FIXED_MED", 50, IntercomArgForm::Fixed, 4},
    {u"SILENCE_MODE_SET:FIXED_HIGH", 50, IntercomArgForm::Fixed, 5},
    {u"SILENCE_MODE_SET:NEXT", 50, IntercomArgForm::Fixed, 6},
    {u"ECHO_PRECEDENCE_SET:", 90, IntercomArgForm::Number},
    {u"ECHO_PRECEDENCE_TOGGLE", 91},
    // Tuning values: up, down and set.
    {u"ECHO_THRESHOLD_UP", 36},
    {u"ECHO_THRESHOLD_DOWN", 37},
    {u"ECHO_THRESHOLD_SET:", 38, IntercomArgForm::Number},
    {u"ECHO_START_DELAY_UP", 39},
    {u"ECHO_START_DELAY_DOWN", 40},
    {u"ECHO_START_DELAY_SET:", 41, IntercomArgForm::Number},
    {u"ECHO_END_DELAY_UP", 42},
    {u"ECHO_END_DELAY_DOWN", 43},
    {u"ECHO_END_DELAY_SET:", 44, IntercomArgForm::Number},
    {u"ECHO_ADAPTIVE_PERIOD_UP", 45},
    {u"ECHO_ADAPTIVE_PERIOD_DOWN", 46},
    {u"ECHO_ADAPTIVE_PERIOD_SET:", 47, IntercomArgForm::Number},
    {u"SILENCE_THRESHOLD_UP", 51},
    {u"SILENCE_THRESHOLD_DOWN", 52},
    {u"SILENCE_THRESHOLD_SET:", 53, IntercomArgForm::Number},
    {u"SILENCE_START_DELAY_UP", 54},
    {u"SILENCE_START_DELAY_DOWN", 55},
    {u"SILENCE_START_DELAY_SET:", 56, IntercomArgForm::Number},
    {u"SILENCE_END_DELAY_UP", 57},
    {u"SILENCE_END_DELAY_DOWN", 58},
    {u"SILENCE_END_DELAY_SET:", 59, IntercomArgForm::Number},
    {u"SILENCE_ADAPTIVE_PERIOD_UP", 60},
    {u"SILENCE_ADAPTIVE_PERIOD_DOWN", 61},
    {u"SILENCE_ADAPTIVE_PERIOD_SET:", 62, IntercomArgForm::Number},
    // Video.
    {u"VIDEO_RECEIVE_ENABLE", 101, IntercomArgForm::Fixed, 1},
    {u"VIDEO_RECEIVE_DISABLE", 101, IntercomArgForm::Fixed, 0},
    {u"VIDEO_PREVIEW_TOGGLE", 102},
    {u"VIDEO_SOURCE:", 103, IntercomArgForm::VideoSource},
    {u"VIDEO_TX_FRAME_SIZE:", 104, IntercomArgForm::ShortNumber},
    {u"VIDEO_TX_FRAME_RATE:", 105, IntercomArgForm::Number},
    {u"VIDEO_TX_BIT_RATE:", 106, IntercomArgForm::Number},
    {u"VIDEO_AUTO_SEND_TOGGLE", 107},
    {u"VIDEO_AUTO_RECEIVE_TOGGLE", 108},
    {u"VIDEO_RX_MAX_BIT_RATE:", 109, IntercomArgForm::Number},
    {u"VIDEO_SEND_TOGGLE", 110},
    {u"VIDEO_DISPLAY_MODE:", 111, IntercomArgForm::ShortNumber},
    {u"VIDEO_AUTO_SEND_ENABLE", 112, IntercomArgForm::Fixed, 1},
    {u"VIDEO_AUTO_SEND_DISABLE", 112, IntercomArgForm::Fixed, 0},
    {u"VIDEO_AUTO_RECEIVE_ENABLE", 113, IntercomArgForm::Fixed, 1},
    {u"VIDEO_AUTO_RECEIVE_DISABLE", 113, IntercomArgForm::Fixed, 0},
    {u"VIDEO_SEND_ENABLE", 114, IntercomArgForm::Fixed, 1},
    {u"VIDEO_SEND_DISABLE", 114, IntercomArgForm::Fixed, 0},
    {u"VIDEO_RECEIVE_TOGGLE", 116},
    {u"VIDEO_CODEC:", 119, IntercomArgForm::ShortNumber},
};
static_assert(std::size(kIntercomKeywords) == 98);

// "RTSP"'s sub-commands: playback of the engine's stream.
inline constexpr IntercomKeyword kRtspKeywords[] = {
    {u"PLAY", 125},
    {u"PAUSE", 126},
    {u"STOP", 127},
};

// The entry of tables whose name matches argument: whole or, for a name
// ending in ':', as its prefix; null for none.
template <class Entry, size_t N>
const Entry* FindSubCommand(const Entry (&table)[N], std::u16string_view argument)
{
    for (const Entry& entry : table) {
        const bool prefix = !entry.name.empty() && entry.name.back() == u':';
        if (prefix ? CommandPrefixValue(argument, entry.name).has_value() : CommandWordEquals(argument, entry.name))
            return &entry;
    }
    return nullptr;
}
