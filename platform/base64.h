// Base64 (RFC 4648, standard alphabet, "=" padding, no line breaks) for
// HTTP Basic authorization.
#pragma once

#include <cstdint>

// A NUL-terminated heap text the caller frees with free(); null when the
// allocation fails. len 0 gives the empty text.
char* Base64Encode(const uint8_t* data, uint32_t len);
