/*
 * Splits a placeholder's format at its colons and turns the fields into a kind, a divisor and a
 * map of texts. The constructor parses once, and the lookups then search the finished map.
 * ParseFormat draws its fields from NextField, whose position carries over from call to call, so
 * fields must be taken in order. A format without a known kind leaves the defaults, and no text is
 * found.
 */
#include "panel/model/zyl_sys_var_text.h"

#include <algorithm>
#include <cassert>
#include <limits>

bool NextField(std::u16string_view text, std::u16string* out, size_t outChars, size_t* pos)
{
    assert(outChars >= 2);
    out->clear();
    if (*pos >= text.size())
        return true;
    // This is the colon the previous call stopped at. Skipping just one keeps empty fields:
    // "B::On" gives "B", an empty field and "On".
    if (text[*pos] == u':')
        ++*pos;
    const size_t room = outChars - 1;
    while (*pos < text.size() && text[*pos] != u':' && out->size() < room)
        out->push_back(text[(*pos)++]);
    return false;
}

int32_t ParseFieldInteger(std::u16string_view field)
{
    size_t i = 0;
    bool negative = false;
    if (i < field.size() && (field[i] == u'+' || field[i] == u'-'))
        negative = field[i++] == u'-';
    // Counted in 64 bits and held at just past the 32-bit range, so no digit
    // string can overflow.
    constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    int64_t magnitude = 0;
    for (; i < field.size() && field[i] >= u'0' && field[i] <= u'9'; ++i)
        magnitude = std::min(kLimit, magnitude * 10 + (field[i] - u'0'));
    // The limit 2147483648 is exactly the magnitude of the lowest 32-bit value, so it can be
    // negated as it is, while a positive result is held one lower.
    if (negative)
        return static_cast<int32_t>(-magnitude);
    return static_cast<int32_t>(std::min<int64_t>(magnitude, kLimit - 1));
}

CZYLSysVarText::CZYLSysVarText(uint16_t id, std::optional<std::u16string> formatText)
    : CZYLSysVar(kSysVarText, id), format(std::move(formatText))
{
    // The parameter has been moved from by now, so the member is parsed.
    if (format)
        ParseFormat(*format);
}

const std::u16string* CZYLSysVarText::TextFor(int32_t key) const
{
    const auto found = texts.find(key);
    return found == texts.end() ? nullptr : &found->second;
}

int32_t CZYLSysVarText::FirstMappedValue() const
{
    // A list may also map -1 itself, so that result alone does not prove the list empty.
    if (kind != kTextKindValueList || texts.empty())
        return -1;
    return texts.begin()->first;
}

void CZYLSysVarText::ParseFormat(std::u16string_view text)
{
    size_t pos = 0;
    std::u16string field;
    // The kind must be a single character: "Bx" or an empty format ends here with the kind still
    // none.
    if (NextField(text, &field, kFormatFieldChars, &pos) || field.size() != 1)
        return;
    switch (field[0]) {
    case u'B': kind = kTextKindBoolean; break;
    case u'I': kind = kTextKindInteger; break;
    case u'F': kind = kTextKindScaled; break;
    case u'L': kind = kTextKindValueList; break;
    default: return;
    }
    // Fields counted from 1 after the kind.
    int32_t listValue = 0;
    for (uint32_t index = 1; !NextField(text, &field, kFormatFieldChars, &pos); ++index) {
        switch (kind) {
        case kTextKindBoolean:
            // Field 1 becomes the text for key 0 (false) and field 2 the text for key 1 (true);
            // later fields are ignored.
            if (index <= 2)
                texts.emplace(static_cast<int32_t>(index - 1), field);
            break;
        case kTextKindInteger:
            if (index == 1)
                texts.emplace(0, field);
            break;
        case kTextKindScaled:
            if (index == 1)
                divisor = ParseFieldInteger(field);
            else if (index == 2)
                texts.emplace(0, field);
            break;
        default:
            // Odd fields are values and even ones their texts: "L:5:Low:9:High" maps 5 to "Low"
            // and 9 to "High". A last value without a text adds nothing.
            if (index % 2 == 1)
                listValue = ParseFieldInteger(field);
            else
                texts.emplace(listValue, field); // the first text for a value stays
            break;
        }
    }
}
