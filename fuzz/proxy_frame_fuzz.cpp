// The browser proxy's messages as its channel reads them, in any split:
// every message taken must be whole and within the limit, re-encode to the
// bytes it came from, and a refused length must leave the buffer as it was.
#include "host/browser_proxy.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses how the rest arrives: in chunks of 1 to 256.
    const size_t chunk = size_t(data[0]) + 1;
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string buffer, consumed;
    for (size_t at = 0; at < input.size(); at += chunk) {
        buffer += input.substr(at, chunk);
        for (;;) {
            const std::string before = buffer;
            host::ProxyFrame frame;
            const host::ProxyFrameResult result = host::TakeProxyFrame(&buffer, &frame);
            if (result != host::ProxyFrameResult::Taken) {
                if (buffer != before)
                    std::abort();
                if (result == host::ProxyFrameResult::Bad)
                    return 0;
                break;
            }
            if (frame.data.size() > host::kMaxProxyFrameData)
                std::abort();
            const std::string encoded = host::EncodeProxyFrame(frame.code, frame.sender, frame.data);
            if (before.compare(0, encoded.size(), encoded) != 0 || buffer != before.substr(encoded.size()))
                std::abort();
            consumed += encoded;
        }
    }
    if (consumed + buffer != input)
        std::abort();
    return 0;
}
