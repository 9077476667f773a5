// Tunnel passwords on the client side: the digest that stands for a
// password everywhere, presenting it when a connection waits for it, and
// changing it over an open AES connection. The password itself never
// travels and is never kept.
#include "network/tunnel/tw_tun_internal.h"

#include <mbedtls/platform_util.h>

#include <cstring>

uint32_t TwTunDigestPassword(std::u16string_view password, const uint8_t salt[kTwTunHashLength],
                             uint8_t digest[kTwTunHashLength])
{
    if (!salt || !digest || password.size() > kTwTunMaxPasswordChars)
        return 1;
    // UTF-16LE whatever the host's byte order.
    uint8_t bytes[2 * kTwTunMaxPasswordChars];
    for (size_t i = 0; i < password.size(); ++i) {
        bytes[2 * i] = static_cast<uint8_t>(password[i]);
        bytes[2 * i + 1] = static_cast<uint8_t>(password[i] >> 8);
    }
    const auto length = static_cast<uint16_t>(2 * password.size());
    const uint32_t result = TwCryptSha1(bytes, length, salt, kTwTunHashLength, nullptr, 0, digest);
    mbedtls_platform_zeroize(bytes, sizeof bytes);
    return result;
}

uint32_t TwTunSubmitPassword(const uint8_t hash[kTwTunHashLength])
{
    if (!hash)
        return 0;
    CritSectGuard guard(&g_twTunLock);
    TwTunState& s = g_twTun;
    std::memcpy(s.passwordHash, hash, kTwTunHashLength);
    for (TwTunConnection& connection : s.connections) {
        if (!connection.inUse || connection.role != 0 || connection.state != kTwTunStatePassword)
            continue;
        const TwTunChannel* channel = TwTunFindChannel(connection.channel);
        if (!channel)
            continue;
        connection.state = kTwTunStateConnect;
        connection.countdown = kTwTunStateCountdowns[kTwTunStateConnect];
        TwTunSendPasswordResp(&connection, channel->port, s.passwordHash);
    }
    return 0;
}

uint32_t TwTunChangePassword(const uint8_t oldHash[kTwTunHashLength], const uint8_t newHash[kTwTunHashLength])
{
    if (!oldHash || !newHash)
        return 1;
    CritSectGuard guard(&g_twTunLock);
    for (TwTunConnection& connection : g_twTun.connections) {
        if (!connection.inUse || connection.state != kTwTunStateOpen || connection.level != kTwTunLevelAes)
            continue;
        const TwTunChannel* channel = TwTunFindChannel(connection.channel);
        if (!channel)
            continue;
        return TwTunSendPasswordChange(&connection, channel->port, oldHash, newHash) ? 0 : 1;
    }
    return 1;
}
