// Parses arbitrary URL texts. A stored host never holds a byte that would
// change a request line, fields stay within their arrays, and a parse that
// succeeds always stores a path.
#include "network/clients/url.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    CUrl url(text.c_str());
    if (url.valid && !url.path)
        std::abort();
    if (strnlen(url.user, sizeof url.user) >= sizeof url.user ||
        strnlen(url.password, sizeof url.password) >= sizeof url.password ||
        strnlen(url.host, sizeof url.host) >= sizeof url.host)
        std::abort();
    for (const char* c = url.host; *c; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (byte <= 0x20 || byte == 0x7F)
            std::abort();
    }
    if (url.path && (url.scheme == kUrlSchemeHttp || url.scheme == kUrlSchemeHttps)) {
        for (const char* c = url.path; *c; ++c) {
            if (*c == ' ' || *c == '\r' || *c == '\n')
                std::abort();
        }
    }
    return 0;
}
