// Feeds arbitrary bytes to the tunnel's message handling, without sockets.
//
// The first byte picks the connection (client or accepted side), its state
// (0 to 9) and whether the rest is one message for the handler or a byte
// stream for the receive path of an open clear or AES connection, which
// deframes it first. The directory knows one client, with a password, so
// the connect and password paths are reached. Every delivered payload must
// lie inside the connection's receive buffer.
#include "network/tunnel/tun_frame.h"
#include "network/tunnel/tw_tun.h"
#include "network/tunnel/tw_tun_internal.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint16_t kPort = kTwTunPortRouting;

void Delivered(void*, uint32_t, uint16_t, uint32_t, uint8_t* data, uint32_t length)
{
    if (!data)
        return;
    for (const TwTunConnection& c : g_twTun.connections) {
        if (data >= c.rxBuffer && data + length <= c.rxBuffer + sizeof c.rxBuffer)
            return;
    }
    std::abort();
}

bool Setup()
{
    TunFrameInit();
    TwTunInit(nullptr, "127.0.0.1", 4110, nullptr, 0, nullptr, "fuzz", 0);
    TwTunSetTraceMask(0);
    CritSectGuard guard(&g_twTunLock);
    g_twTun.channels[0] = TwTunChannel{1, kPort, Delivered, Delivered, nullptr, 0, kTwTunLevelAes};
    TwTunPeer peer;
    std::memset(peer.id, 0x42, sizeof peer.id);
    std::memset(peer.passwordHash, 0x11, sizeof peer.passwordHash);
    peer.deviceType = 1;
    peer.nameLength = 4;
    std::memcpy(peer.name, "fuzz", 4);
    TwTunAddPeer(peer);
    for (uint32_t role = 0; role < 2; ++role) {
        if (!TwTunAllocConnection(role, kInvalidSocket, 1, kTwTunLevelAes, 0, 0))
            std::abort();
    }
    return true;
}

// The connection as the selector byte describes it; the socket stays
// invalid, so nothing is sent and nothing is closed.
TwTunConnection* Prepare(uint8_t selector)
{
    TwTunConnection* c = nullptr;
    for (TwTunConnection& candidate : g_twTun.connections) {
        if (candidate.inUse && candidate.role == (selector & 1u)) {
            c = &candidate;
            break;
        }
    }
    if (!c) {
        c = TwTunAllocConnection(selector & 1u, kInvalidSocket, 1, kTwTunLevelAes, 0, 0);
        if (!c)
            std::abort();
    }
    c->state = (selector >> 1) % 10;
    c->channel = 1;
    c->level = (selector & 0x40) ? kTwTunLevelClear : kTwTunLevelAes;
    c->gathered = 0;
    c->firstBlockPending = 0;
    std::memset(c->sessionKey, 0x5A, sizeof c->sessionKey);
    return c;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = Setup();
    (void)ready;
    if (size < 1)
        return 0;
    CritSectGuard guard(&g_twTunLock);
    TwTunConnection* c = Prepare(data[0]);
    const uint8_t* rest = data + 1;
    const size_t length = size - 1;
    if (data[0] & 0x80) {
        c->state = kTwTunStateOpen;
        if (length > 0)
            TwTunReceive(c, rest, static_cast<uint32_t>(length < kTwTunBufferSize ? length : kTwTunBufferSize));
        return 0;
    }
    // The handler reads in place, as from the deframer's buffer.
    if (length > kTwTunBufferSize)
        return 0;
    uint8_t* message = c->rxBuffer;
    std::memcpy(message, rest, length);
    TwTunHandleMessage(c, message, static_cast<uint32_t>(length));
    return 0;
}
