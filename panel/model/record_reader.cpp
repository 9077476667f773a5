#include "panel/model/record_reader.h"

std::u16string RecordText::ToString() const
{
    std::u16string text(length_, u'\0');
    for (uint32_t i = 0; i < length_; ++i)
        text[i] = (*this)[i];
    return text;
}

bool RecordText::Contains(std::u16string_view needle) const
{
    if (needle.empty())
        return true;
    if (needle.size() > length_)
        return false;
    const uint32_t last = length_ - static_cast<uint32_t>(needle.size());
    for (uint32_t start = 0; start <= last; ++start) {
        uint32_t matched = 0;
        while (matched < needle.size() && (*this)[start + matched] == needle[matched])
            ++matched;
        if (matched == needle.size())
            return true;
    }
    return false;
}

bool FileReader::Text(uint64_t offset, RecordText* out) const
{
    *out = RecordText();
    if (!Contains(offset, 2))
        return false;
    // A text can be no longer than the rest of the file, which may exceed
    // what a u32 holds only for files larger than 8 GiB; refuse those texts.
    const uint8_t* start = bytes_.data() + offset;
    const uint64_t available = (bytes_.size() - offset) / 2;
    for (uint64_t unit = 0; unit < available; ++unit) {
        if (start[2 * unit] == 0 && start[2 * unit + 1] == 0) {
            if (unit > UINT32_MAX)
                return false;
            *out = RecordText(start, static_cast<uint32_t>(unit));
            return true;
        }
    }
    return false;
}
