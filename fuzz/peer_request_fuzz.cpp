// Reads arbitrary bytes as a request line of another process to the
// running program.
#include "host/single_instance.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    host::PeerRequest request;
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    if (host::ParsePeerRequest(line, &request) && request.kind == host::PeerRequest::Kind::Post &&
        (request.messageName.empty() || request.messageName.size() > host::kMaxPeerMessageName ||
         request.messageName.find(' ') != std::string::npos))
        __builtin_trap();
    return 0;
}
