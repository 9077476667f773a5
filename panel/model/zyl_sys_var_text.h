// A system-variable placeholder of a button's label, "$%SYSVAR!id%$" or
// "$%SYSVAR!id!format%$", and the parsed form of its format.
//
// The format is a list of ':'-separated fields. Field 0 names the kind:
// "B" boolean (then the texts for false and true), "I" integer (then a
// printf-style format), "F" scaled number (then the divisor and a
// printf-style format for the value divided by it), "L" value list (then
// value and text pairs). Anything else, or no format, is kind none.
#pragma once

#include "panel/model/zyl_sys_var.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

enum SysVarTextKind : uint32_t {
    kTextKindBoolean = 0,
    kTextKindInteger = 1,
    kTextKindScaled = 2,
    kTextKindValueList = 3,
    kTextKindNone = 4,
};

// Fields of a format are read through a buffer of this many characters, so
// a longer field is cut there and its rest read as the next field.
inline constexpr size_t kFormatFieldChars = 1024;

// Reads the next field of text from *pos: true when *pos is at or past the
// end (no more fields). Otherwise skips one ':' at *pos, copies up to the
// next ':' or the end, at most outChars - 1 characters, leaves *pos at the
// character where it stopped and returns false. outChars is at least 2, so
// every call that returns false moves *pos on.
bool NextField(std::u16string_view text, std::u16string* out, size_t outChars, size_t* pos);

// An optional sign and the digits after it; 0 when there are none, and the
// nearest 32-bit value when the digits do not fit.
int32_t ParseFieldInteger(std::u16string_view field);

class CZYLSysVarText : public CZYLSysVar {
public:
    // format: the placeholder's text after its second '!', absent when the
    // placeholder has none.
    CZYLSysVarText(uint16_t id, std::optional<std::u16string> format);

    // The text mapped to key, or null.
    const std::u16string* TextFor(int32_t key) const;
    // The smallest key of a value list, else -1.
    int32_t FirstMappedValue() const;

    std::optional<std::u16string> format;
    uint32_t kind = kTextKindNone;
    int32_t divisor = 0;
    std::map<int32_t, std::u16string> texts;

private:
    void ParseFormat(std::u16string_view text);
};
