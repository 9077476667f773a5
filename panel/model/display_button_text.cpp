// The label placeholders of a button and the texts that replace them.

#include "host/local_time.h"
#include "host/text.h"
#include "network/clients/tw_sv_db.h"
#include "panel/model/display_button.h"
#include "panel/model/safe_format.h"
#include "panel/model/zyl_sys_var_text.h"

#include <cstdio>

namespace {

// ParseSysVarPlaceholders reads these marks and SysVarPlaceholder writes them, so both sides
// change together.
constexpr std::u16string_view kPlaceholderStart = u"$%SYSVAR!";
constexpr std::u16string_view kPlaceholderEnd = u"%$";
constexpr std::u16string_view kDefaultTimePicture = u"h':'mm tt";
constexpr std::u16string_view kDefaultDatePicture = u"M'/'dd'/'yyyy";

// A variable id: decimal digits only, below kSysVarNoId.
bool ParsePlaceholderId(std::u16string_view digits, uint16_t* id)
{
    if (digits.empty())
        return false;
    uint32_t value = 0;
    for (char16_t c : digits) {
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + (c - u'0');
        // Tested after each digit, so a long run of digits is refused before value could wrap
        // around to a small id.
        if (value >= kSysVarNoId)
            return false;
    }
    *id = static_cast<uint16_t>(value);
    return true;
}

std::u16string Decimal(int64_t value)
{
    // The longest 64-bit number has 20 characters with its sign, so 24 bytes hold it with the
    // terminator.
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(value));
    return std::u16string(buffer, buffer + std::char_traits<char>::length(buffer));
}

bool HasFormatText(const CZYLSysVarText& binding)
{
    return binding.format && !binding.format->empty();
}

// The text for a value that the store can give as an integer. Without a format it is plain
// decimal; otherwise the binding's kind decides. With a divisor of 10, the value 123 is formatted
// as 12.3. A value missing from a value list shows as its number.
std::u16string IntegerText(const CZYLSysVarText& binding, int32_t value)
{
    if (!HasFormatText(binding))
        return Decimal(value);
    const std::u16string* format = binding.TextFor(0);
    switch (binding.kind) {
    case kTextKindInteger: return FormatIntegerSafely(format ? *format : u"", value, kSysVarValueChars);
    case kTextKindScaled: {
        // A divisor of 0 shows the value unscaled rather than an infinity.
        const double divisor = binding.divisor == 0 ? 1.0 : binding.divisor;
        return FormatRealSafely(format ? *format : u"", value / divisor, kScaledValueChars);
    }
    case kTextKindValueList: {
        const std::u16string* text = binding.TextFor(value);
        return text ? *text : Decimal(value);
    }
    default: return {};
    }
}

// The whole value of a variable with its type, as the store holds it.
bool ReadWholeValue(uint16_t id, uint32_t* type, std::vector<uint8_t>* bytes)
{
    uint16_t length = 0;
    if (TwSvDbGetLength(id, 0, &length) != 0)
        return false;
    bytes->resize(length);
    // length goes in as the size of the buffer and is used afterwards as the size of the value
    // read.
    TwSvDbReadReq request{id, type, &length, bytes->data()};
    if (TwSvDbReadValue(&request) != 0)
        return false;
    // A value that grew between the two reads fails the second one and
    // shows as none until the next draw; one that shrank is cut here.
    bytes->resize(length);
    return true;
}

// Used by SysVarValueText after the integer read has failed. A value that can't be read, or has a
// type not handled here, gives an empty text.
std::u16string TypedValueText(const CZYLSysVarText& binding)
{
    uint32_t type = 0;
    std::vector<uint8_t> bytes;
    if (!ReadWholeValue(binding.variableId, &type, &bytes))
        return {};
    switch (type) {
    case kTwSvTypeText:
        // The size is passed along, so the stored text needs no terminator.
        return host::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    case kTwSvTypeBytes: return u"IMG - " + Decimal(static_cast<int64_t>(bytes.size()));
    case kTwSvTypeBool: {
        // Only a first byte of exactly 1 counts as true; an empty value is false.
        const bool value = !bytes.empty() && bytes[0] == 1;
        if (binding.kind != kTextKindBoolean)
            return value ? u"True" : u"False";
        const std::u16string* text = binding.TextFor(value ? 1 : 0);
        return text ? *text : std::u16string();
    }
    default: return {};
    }
}

} // namespace

// Appends one text binding for each well-formed placeholder of the label. Existing bindings are
// not looked at, so a second call would add them all again.
void CDisplayButton::ParseSysVarPlaceholders()
{
    const std::u16string text = label.ToString();
    // The search goes on right behind the opening mark, so a placeholder with a bad id is passed
    // over without ending the loop.
    for (size_t found = text.find(kPlaceholderStart); found != std::u16string::npos;
         found = text.find(kPlaceholderStart, found + kPlaceholderStart.size())) {
        const size_t start = found + 2;
        const size_t end = text.find(kPlaceholderEnd, start);
        // A placeholder that is never closed makes no binding.
        if (end == std::u16string::npos)
            return;
        const std::u16string_view inner = std::u16string_view(text).substr(start, end - start);
        // "SYSVAR", the id, then the format: all that follows the second '!'.
        const size_t idStart = inner.find(u'!') + 1;
        // In "$%SYSVAR!12!%d%$" the inner part is "SYSVAR!12!%d": the id runs from 7 to 9 and the
        // format is "%d". Without a second '!' idEnd is npos, and substr cuts the oversized count
        // at the end.
        const size_t idEnd = inner.find(u'!', idStart);
        uint16_t id = 0;
        if (!ParsePlaceholderId(inner.substr(idStart, idEnd - idStart), &id))
            continue;
        // No format and an empty format are kept apart, because only the latter has a second '!'
        // that SysVarPlaceholder must write back.
        std::optional<std::u16string> format;
        if (idEnd != std::u16string_view::npos)
            format = std::u16string(inner.substr(idEnd + 1));
        bindings.push_back(std::make_unique<CZYLSysVarText>(id, std::move(format)));
    }
}

// Rebuilds each text binding's placeholder and replaces its exact occurrences. False means there
// is no text binding and text is untouched; true is returned even when nothing matched.
bool CDisplayButton::SubstituteSysVarText(std::u16string& text) const
{
    struct Replacement {
        const CZYLSysVarText* binding;
        std::u16string placeholder;
        std::optional<std::u16string> value; // computed when first needed
    };
    std::vector<Replacement> replacements;
    for (const auto& binding : bindings) {
        if (binding->type == kSysVarText) {
            const auto* textBinding = static_cast<const CZYLSysVarText*>(binding.get());
            replacements.push_back({textBinding, SysVarPlaceholder(*textBinding), std::nullopt});
        }
    }
    if (replacements.empty())
        return false;

    std::u16string out;
    size_t copied = 0;
    for (size_t at = text.find(kPlaceholderStart); at != std::u16string::npos;) {
        Replacement* match = nullptr;
        for (Replacement& candidate : replacements) {
            if (text.compare(at, candidate.placeholder.size(), candidate.placeholder) == 0) {
                match = &candidate;
                break;
            }
        }
        // An opening mark that belongs to no binding stays in the label as ordinary text.
        if (!match) {
            at = text.find(kPlaceholderStart, at + 1);
            continue;
        }
        // Computed once per binding and call, so a repeated placeholder shows the same value
        // everywhere, and a binding absent from the text costs no read.
        if (!match->value)
            match->value = SysVarValueText(*match->binding);
        out.append(text, copied, at - copied);
        out += *match->value;
        // For "T=$%SYSVAR!5%$ C" with the value 21, the match at 2 is 12 long, so copying resumes
        // at 14 and gives "T=21 C". Inserted values go to out only and are never searched for
        // placeholders.
        copied = at + match->placeholder.size();
        at = text.find(kPlaceholderStart, copied);
    }
    out.append(text, copied, std::u16string::npos);
    text = std::move(out);
    return true;
}

// The reverse of the parser: the result has to equal the label's text character for character, or
// the substitution finds nothing.
std::u16string SysVarPlaceholder(const CZYLSysVarText& binding)
{
    std::u16string placeholder(kPlaceholderStart);
    placeholder += Decimal(binding.variableId);
    if (binding.format) {
        placeholder.push_back(u'!');
        placeholder += *binding.format;
    }
    placeholder += kPlaceholderEnd;
    return placeholder;
}

// Time and date come from the local clock, without a store read. Other ids are tried as an integer
// first, then by their stored type.
std::u16string SysVarValueText(const CZYLSysVarText& binding)
{
    std::u16string value;
    if (binding.variableId == kSysVarTime) {
        value = host::FormatTimePicture(HasFormatText(binding) ? *binding.format : kDefaultTimePicture,
                                        host::LocalTime());
    } else if (binding.variableId == kSysVarDate) {
        value = host::FormatDatePicture(HasFormatText(binding) ? *binding.format : kDefaultDatePicture,
                                        host::LocalTime());
    } else {
        int32_t number = 0;
        if (TwSvDbGetInt(binding.variableId, &number) == 0)
            value = IntegerText(binding, number);
        else
            value = TypedValueText(binding);
    }
    // The last limit for every kind of value, long stored texts included.
    if (value.size() > kSysVarValueChars)
        value.resize(kSysVarValueChars);
    return value;
}
