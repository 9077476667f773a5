// Feeds arbitrary labels to everything that reads label texts: placeholder
// parsing and substitution, the text-binding formats, the safe number
// formats and the time and date pictures. Input: a 4-byte value the
// integer variables hold, then the label as UTF-16LE (also the bytes of the
// text, byte-string and boolean variables).
#include "host/local_time.h"
#include "network/clients/tw_sv_db.h"
#include "panel/model/display_button.h"
#include "panel/model/safe_format.h"
#include "panel/model/zyl_sys_var_text.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Variables 0 to 9 hold the input's value as an integer; 14, 15 and 16 (10
// plus the type) the rest of the input as text, byte string and boolean.
void StoreValues(int32_t value, const uint8_t* bytes, size_t size)
{
    static const bool initialised = TwSvDbInit() == 0;
    (void)initialised;
    // Each run writes or deletes the same few values, so that a finding
    // replays alone; clearing the whole store each run would cost more than
    // the run.
    for (uint16_t id = 0; id < 10; ++id)
        TwSvDbSetInt(id, value);
    const uint16_t length = static_cast<uint16_t>(std::min<size_t>(size, 0xFFFF));
    for (uint32_t type : {kTwSvTypeText, kTwSvTypeBytes, kTwSvTypeBool}) {
        const TwSvDbValue stored{static_cast<uint16_t>(10 + type), type, type == kTwSvTypeBool ? uint16_t(1) : length,
                                 bytes};
        TwSvDbDeleteId(stored.id);
        if (stored.length <= size)
            TwSvDbWriteValue(&stored);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    int32_t value;
    std::memcpy(&value, data, 4);
    StoreValues(value, data + 4, size - 4);

    CDisplayButton button;
    button.label = RecordText(data + 4, static_cast<uint32_t>((size - 4) / 2));
    button.ParseSysVarPlaceholders();
    std::u16string text = button.label.ToString();
    button.SubstituteSysVarText(text);

    const std::u16string label = button.label.ToString();
    const CZYLSysVarText binding(1, label);
    const host::SystemTime time = host::AddMilliseconds({2026, 2, 2, 3, 9, 5, 7, 0}, uint32_t(value));
    volatile size_t sink = text.size() + binding.texts.size() + host::FormatTimePicture(label, time).size() +
                           host::FormatDatePicture(label, time).size() +
                           FormatIntegerSafely(label, value, kSysVarValueChars).size() +
                           FormatRealSafely(label, value / 7.0, kScaledValueChars).size();
    (void)sink;
    return 0;
}
