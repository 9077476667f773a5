// The keyword command processor.
//
// Buttons and list items may carry a command text: a keyword followed by
// its arguments, each after a '!' ("FRAME!NEXT", "BACKLIGHT!SET:40"). The
// processor reads the text, carries out the device function it names on the
// page view it is given and says whether it handled the text, whether a held
// press repeats it and how fast, and whether the element's own action runs
// as well. Texts it does not know are left to the element's own action.
//
// Matching: keywords and whole-word sub-commands compare case-insensitively
// for the letters A to Z only; a sub-command ending in ':' is a prefix whose
// value is the rest of its argument; numbers are signed decimal and saturate
// at the 32-bit limits. Command texts come from the display program, so
// every argument is checked before use and a keyword whose arguments do not
// fit changes nothing, flags included.
//
// Stateless; the platform context owns the one instance. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CRemoteView;

// The tokenised text: the keyword (everything before the first '!') and one
// argument after each '!', possibly empty. It works on its own copy, so the
// caller's text is never changed.
class CCommandTokens {
public:
    explicit CCommandTokens(std::u16string_view text);

    std::u16string_view Keyword() const { return keyword_; }
    uint32_t Count() const { return uint32_t(args_.size()); }
    // Argument index (0-based); nothing when index is not below Count.
    std::optional<std::u16string_view> GetArg(uint32_t index) const;

private:
    std::u16string copy_;
    std::u16string_view keyword_;
    std::vector<std::u16string_view> args_;
};

// Whether word equals keyword, folding A-Z to a-z only.
bool CommandWordEquals(std::u16string_view word, std::u16string_view keyword);
// The rest of argument after prefix ("SET:"), compared as CommandWordEquals
// does over the prefix's length; nothing when the argument does not begin
// with it.
std::optional<std::u16string_view> CommandPrefixValue(std::u16string_view argument, std::u16string_view prefix);
// A signed decimal number: leading white space, an optional sign, the digits
// up to the first other character; no digits give 0 and values beyond the
// 32-bit range give its limits.
int32_t ParseCommandNumber(std::u16string_view text);

class CCommandProcessor {
public:
    // Runs text on view. *fastRepeat is set false and *repeatWhileHeld true
    // on entry, *alsoRunAction false; a handled keyword may change them.
    // True when the text named a command that was handled.
    bool ProcessCommand(CRemoteView* view, std::u16string_view text, bool* fastRepeat, bool* repeatWhileHeld,
                        bool* alsoRunAction) const;
};
