// Posts a registered window message to the running copy of the program, as
// other processes of a device do: for instance "QuarroAppKill" to end it.
// Usage: post_message [-instance <mutex name>] <message name> [<wParam> <lParam>]
// Exit code 0 when the message reached the window, 1 when the running copy
// refused it, 2 when no copy answered.
#include "host/single_instance.h"
#include "host/text.h"
#include "shell/instance_record.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    std::u16string instance = kDefaultMutexName;
    int next = 1;
    if (argc > 2 && std::string(argv[1]) == "-instance") {
        instance = host::Utf8ToUtf16(argv[2]);
        next = 3;
    }
    if (argc != next + 1 && argc != next + 3) {
        std::fprintf(stderr, "usage: post_message [-instance <mutex name>] <message name> [<wParam> <lParam>]\n");
        return 2;
    }
    const uint64_t wParam = argc == next + 3 ? std::strtoull(argv[next + 1], nullptr, 10) : 0;
    const int64_t lParam = argc == next + 3 ? std::strtoll(argv[next + 2], nullptr, 10) : 0;
    switch (host::PostPeerMessage(instance, argv[next], wParam, lParam, 2000)) {
    case host::PeerAnswer::Done: return 0;
    case host::PeerAnswer::Refused:
        std::fprintf(stderr, "post_message: the running copy refused the message\n");
        return 1;
    case host::PeerAnswer::Unreachable: break;
    }
    std::fprintf(stderr, "post_message: no running copy answered\n");
    return 2;
}
