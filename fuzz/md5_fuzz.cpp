// The digest of a message must not depend on how it is cut into pieces.
// The first byte picks the piece size.
#include "platform/md5.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t piece = data[0] + 1u;
    const uint8_t* message = data + 1;
    const auto length = static_cast<uint32_t>(size - 1);

    PMessageDigest5 whole;
    whole.Process(message, length);
    char wholeHex[PMessageDigest5::kHexChars];
    whole.CompleteHex(wholeHex);

    PMessageDigest5 pieces;
    for (uint32_t at = 0; at < length; at += static_cast<uint32_t>(piece)) {
        const uint32_t count = length - at < piece ? length - at : static_cast<uint32_t>(piece);
        pieces.Process(message + at, count);
    }
    char piecesHex[PMessageDigest5::kHexChars];
    pieces.CompleteHex(piecesHex);

    if (std::strlen(wholeHex) != 32 || std::strcmp(wholeHex, piecesHex) != 0)
        std::abort();
    return 0;
}
