#include "platform/base64.h"

#include <cstddef>
#include <cstdlib>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

char* Base64Encode(const uint8_t* data, uint32_t len)
{
    // The size callers have always been given; more than the 4 per 3 needed.
    const size_t capacity = static_cast<size_t>(len) + (static_cast<size_t>(len) + 3) / 3 + 4;
    auto* text = static_cast<char*>(std::malloc(capacity));
    if (!text)
        return nullptr;
    char* out = text;
    uint32_t i = 0;
    for (; len - i >= 3; i += 3) {
        const uint32_t group = static_cast<uint32_t>(data[i]) << 16 | static_cast<uint32_t>(data[i + 1]) << 8 |
                               data[i + 2];
        *out++ = kAlphabet[(group >> 18) & 0x3F];
        *out++ = kAlphabet[(group >> 12) & 0x3F];
        *out++ = kAlphabet[(group >> 6) & 0x3F];
        *out++ = kAlphabet[group & 0x3F];
    }
    // Only the bytes that exist are read; the bits after them count as zero.
    const uint32_t rest = len - i;
    if (rest > 0) {
        uint32_t group = static_cast<uint32_t>(data[i]) << 16;
        if (rest == 2)
            group |= static_cast<uint32_t>(data[i + 1]) << 8;
        *out++ = kAlphabet[(group >> 18) & 0x3F];
        *out++ = kAlphabet[(group >> 12) & 0x3F];
        *out++ = rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
        *out++ = '=';
    }
    *out = '\0';
    return text;
}
