// Encoding must give 4 characters per started group of 3 bytes from the
// standard alphabet, and decode back to the input.
#include "platform/base64.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

int SextetOf(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

std::vector<uint8_t> Decode(const char* text, size_t length)
{
    std::vector<uint8_t> bytes;
    uint32_t bits = 0;
    int count = 0;
    for (size_t i = 0; i < length && text[i] != '='; ++i) {
        const int sextet = SextetOf(text[i]);
        if (sextet < 0)
            std::abort();
        bits = bits << 6 | static_cast<uint32_t>(sextet);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes.push_back(static_cast<uint8_t>(bits >> count));
        }
    }
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    char* text = Base64Encode(data, static_cast<uint32_t>(size));
    if (!text)
        return 0;
    const size_t length = std::strlen(text);
    if (length != (size + 2) / 3 * 4)
        std::abort();
    const std::vector<uint8_t> decoded = Decode(text, length);
    if (decoded.size() != size || (size > 0 && std::memcmp(decoded.data(), data, size) != 0))
        std::abort();
    std::free(text);
    return 0;
}
