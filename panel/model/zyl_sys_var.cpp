/*
 * Walks the value-command records at the end of a binding sub-record and turns each usable one
 * into an item ready to be sent. Every size is checked against the area before the data is
 * touched, and a malformed record ends the walk while the items read so far are kept. Text is
 * converted to UTF-8 on the way.
 */
#include "panel/model/zyl_sys_var.h"

#include "host/text.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kValueKindU32 = 0;
constexpr uint32_t kValueKindByte = 1;
constexpr uint32_t kValueKindText = 2;
// Batched-value item kinds (the client's own numbering).
constexpr uint32_t kItemByte = 0;
constexpr uint32_t kItem32 = 6;
constexpr uint32_t kItemRaw = 7;
constexpr size_t kItemLengthMax = 255;

std::vector<uint8_t> TextAsUtf8(std::span<const uint8_t> utf16le)
{
    std::u16string text;
    // A trailing odd byte is left out, as i + 1 has to lie inside the span; the text also ends at
    // the first zero unit.
    for (size_t i = 0; i + 1 < utf16le.size(); i += 2) {
        const char16_t unit = char16_t(utf16le[i] | utf16le[i + 1] << 8);
        if (unit == 0)
            break;
        text.push_back(unit);
    }
    // The cut keeps the length within 255, so it still fits the single byte in which a slider's
    // SendValue passes it on.
    const std::string utf8 = host::Utf16ToUtf8Cut(text, kItemLengthMax);
    return std::vector<uint8_t>(utf8.begin(), utf8.end());
}

} // namespace

std::vector<BindingValueItem> ReadBindingValueItems(const BindingFieldReader& fields, uint64_t areaOffset,
                                                    uint64_t areaLength, uint32_t valueKind, uint32_t valueLength)
{
    std::vector<BindingValueItem> items;
    if (!fields.Has(areaOffset, areaLength))
        return items;
    const uint64_t end = areaOffset + areaLength;
    for (uint64_t at = areaOffset; at < end && items.size() < kBindingValueItemsMax;) {
        if (end - at < kValueRecordHeadSize)
            break;
        const uint32_t kind = fields.U32(at);
        const uint8_t flags = fields.Bytes(at + 4, 1)[0];
        const uint32_t length = fields.U32(at + 8);
        const uint32_t dataLength = fields.U32(at + 12);
        // The head size is tested first so that the subtraction cannot wrap. A length of 20 leaves
        // room for 4 data bytes, and a data length of 5 ends the walk.
        if (length < kValueRecordHeadSize || length > end - at || dataLength > length - kValueRecordHeadSize)
            break;
        const std::span<const uint8_t> data = fields.Bytes(at + kValueRecordHeadSize, dataLength);
        // Moving on before the kind is looked at lets a skipped record use continue without
        // reading the same record again.
        at += length;
        BindingValueItem item;
        item.flags = flags;
        if (dataLength == 0 && (flags & kValueItemCarriesValue)) {
            item.kind = valueKind;
            item.length = valueLength;
        } else if (kind == kValueKindU32 && dataLength >= 4) {
            // The bytes 00 00 01 2C give 300, which is then stored in the machine's own byte
            // order.
            const uint32_t value = uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | data[3];
            item.kind = kItem32;
            item.length = 4;
            item.data.resize(4);
            std::memcpy(item.data.data(), &value, 4);
        } else if (kind == kValueKindByte && dataLength >= 4) {
            item.kind = kItemByte;
            item.length = 1;
            item.data = {data[3]};
        } else if (kind == kValueKindText) {
            item.kind = kItemRaw;
            item.data = TextAsUtf8(data);
            item.length = uint32_t(item.data.size());
        } else {
            continue;
        }
        // Only a record without data stands for the value; a record with
        // data sends its data, so a value never goes out under the length
        // of a text.
        if (dataLength != 0)
            item.flags &= uint8_t(~kValueItemCarriesValue);
        items.push_back(std::move(item));
    }
    return items;
}
