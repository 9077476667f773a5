// Feeds arbitrary labels to everything that reads label texts: placeholder
// parsing and substitution, the text-binding formats, the safe number
// formats and the time and date pictures. Input: a 4-byte value the
// variables hold, then the label as UTF-16LE.
#include "host/local_time.h"
#include "panel/model/display_button.h"
#include "panel/model/safe_format.h"
#include "panel/model/sys_var_values.h"
#include "panel/model/zyl_sys_var_text.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

int32_t g_value = 0;
std::vector<uint8_t> g_text;

// Even ids hold an integer, odd ids a value of a type taken from it.
int GetInt(uint16_t id, int32_t* out)
{
    *out = (id & 1) ? 0 : g_value;
    return (id & 1) ? 1 : 0;
}

int ReadValue(uint16_t, uint32_t* type, std::vector<uint8_t>* bytes)
{
    *type = static_cast<uint32_t>(g_value) % 8;
    *bytes = g_text;
    return 0;
}

constexpr SysVarReader kReader = {GetInt, ReadValue};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    std::memcpy(&g_value, data, 4);
    g_text.assign(data + 4, data + size);
    SetSysVarReader(&kReader);

    CDisplayButton button;
    button.label = RecordText(data + 4, static_cast<uint32_t>((size - 4) / 2));
    button.ParseSysVarPlaceholders();
    std::u16string text = button.label.ToString();
    button.SubstituteSysVarText(text);

    const std::u16string label = button.label.ToString();
    const CZYLSysVarText binding(1, label);
    const host::SystemTime time = host::AddMilliseconds({2026, 2, 2, 3, 9, 5, 7, 0}, uint32_t(g_value));
    volatile size_t sink = text.size() + binding.texts.size() + host::FormatTimePicture(label, time).size() +
                           host::FormatDatePicture(label, time).size() +
                           FormatIntegerSafely(label, g_value, kSysVarValueChars).size() +
                           FormatRealSafely(label, g_value / 7.0, kScaledValueChars).size();
    (void)sink;
    SetSysVarReader(nullptr);
    return 0;
}
