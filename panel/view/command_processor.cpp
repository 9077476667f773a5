/*
 * Turns a command text into one call of a handler from the keyword table. The text is split at
 * each '!', its first word picks the table entry, and the entry's condition and argument range are
 * tested before the handler runs, so a text refused here reaches no handler. The comparison and
 * prefix helpers also serve the sub-command lookup in the internal header.
 */
#include "panel/view/command_processor.h"

#include "host/text.h"
#include "panel/view/command_processor_internal.h"
#include "panel/view/remote_view.h"
#include "panel/view/remote_view_internal.h"
#include "panel/view/scrolling_list_view.h"
#include "platform/debug_trace.h"
#include "platform/platform.h"

#include <algorithm>
#include <limits>

namespace {

bool IsBlank(char16_t c)
{
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

bool ConditionHolds(KeywordCondition condition, const CRemoteView& view)
{
    switch (condition) {
    case KeywordCondition::Always: return true;
    case KeywordCondition::BrowserOpen: return view.IsBrowserOpen();
    case KeywordCondition::PlatformQM27: return PlatformCode() == kPlatformQM27;
    case KeywordCondition::ListAttached: return view.ListView().IsAttached();
    case KeywordCondition::MainAppPresent: return g_platform && g_platform->mainAppPresent;
    }
    return false;
}

} // namespace

CCommandTokens::CCommandTokens(std::u16string_view text) : copy_(text)
{
    size_t start = 0;
    bool keyword = true;
    // Runs one step past the end so that the last word is closed like the others: "FRAME!NEXT"
    // closes FRAME at 5 and NEXT at 10, and "FRAME!" yields one empty argument.
    for (size_t i = 0; i <= copy_.size(); ++i) {
        if (i < copy_.size() && copy_[i] != u'!')
            continue;
        // The views point into copy_, whose length stays fixed while separators are overwritten,
        // so they are valid only as long as this object.
        const std::u16string_view word(copy_.data() + start, i - start);
        if (keyword)
            keyword_ = word;
        else
            args_.push_back(word);
        keyword = false;
        if (i < copy_.size())
            copy_[i] = u'\0';
        start = i + 1;
    }
}

std::optional<std::u16string_view> CCommandTokens::GetArg(uint32_t index) const
{
    if (index >= args_.size())
        return std::nullopt;
    return args_[index];
}

bool CommandWordEquals(std::u16string_view word, std::u16string_view keyword)
{
    return host::EqualsIgnoreAsciiCase(word, keyword);
}

std::optional<std::u16string_view> CommandPrefixValue(std::u16string_view argument, std::u16string_view prefix)
{
    if (argument.size() < prefix.size() || !CommandWordEquals(argument.substr(0, prefix.size()), prefix))
        return std::nullopt;
    // With the prefix "SET:", "SET:40" gives "40" and "SET:" gives an empty value, which still
    // counts as a match.
    return argument.substr(prefix.size());
}

int32_t ParseCommandNumber(std::u16string_view text)
{
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    // Accumulated as a magnitude that stops growing once past the limit.
    constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
        magnitude = std::min(magnitude * 10 + (text[i] - u'0'), kLimit);
    // The magnitude can reach 2147483648, which negates exactly to the lowest int32_t; a positive
    // one is cut to 2147483647 below.
    if (negative)
        return int32_t(-magnitude);
    return int32_t(std::min<int64_t>(magnitude, std::numeric_limits<int32_t>::max()));
}

const CommandKeyword* FindCommandKeyword(std::u16string_view keyword)
{
    for (const CommandKeyword& entry : kCommandKeywords) {
        if (CommandWordEquals(keyword, entry.name))
            return &entry;
    }
    return nullptr;
}

// The flag pointers must not be null, because they are written before view and text are tested.
bool CCommandProcessor::ProcessCommand(CRemoteView* view, std::u16string_view text, bool* fastRepeat,
                                       bool* repeatWhileHeld, bool* alsoRunAction) const
{
    *fastRepeat = false;
    *repeatWhileHeld = true;
    *alsoRunAction = false;
    if (!view || text.empty())
        return false;
    const CCommandTokens tokens(text);
    const CommandKeyword* keyword = FindCommandKeyword(tokens.Keyword());
    if (!keyword || !ConditionHolds(keyword->condition, *view))
        return false;
    // BACKLIGHT takes exactly one argument, so "BACKLIGHT" is refused, while "BACKLIGHT!" passes
    // with an empty one.
    if (tokens.Count() < keyword->minArguments || tokens.Count() > keyword->maxArguments)
        return false;
    CommandCall call{*view, tokens, fastRepeat, repeatWhileHeld, alsoRunAction};
    return keyword->run(call);
}
