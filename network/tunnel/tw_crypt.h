// The tunnel's cipher layer: RSA-1024 with PKCS #1 v1.5 padding for the
// handshake, AES-128 ECB for open connections, SHA-1 for password digests
// and identities, and the Mersenne generator; on top of them TwTunEncrypt
// and TwTunDecrypt apply the cipher that a security level names to a framed
// message in place. The arithmetic comes from mbed TLS; this is the glue and
// the conventions that the processor side shares.
//
// RSA key block (256 bytes): bytes 0-127 the private exponent D of a
// private key (or 01 00 01 in bytes 0-2 of a public key), bytes 128-255 the
// 1024-bit modulus N, both big-endian. The public exponent is always 65537.
// 256 zero bytes mean that there is no key, and RSA levels refuse it.
//
// Secrets: no key, digest or plain text ever reaches a trace, and every copy
// this module makes of them is wiped before its memory is released.
//
// All functions return 0 for success and 1 for failure unless said otherwise.
// None takes a lock: the generator's state is used only by the tunnel, under
// its lock; the other functions keep no state between calls.
#pragma once

#include <array>
#include <cstdint>

// Security levels (TwTunSecurityLevel), kept per connection and per channel.
inline constexpr uint32_t kTwTunLevelNone = 0;
inline constexpr uint32_t kTwTunLevelRsa = 1;
inline constexpr uint32_t kTwTunLevelAes = 2;
inline constexpr uint32_t kTwTunLevelClear = 3;
inline constexpr uint32_t kTwTunLevelPhoneRsa = 4;

// Cipher block size of each level, indexed by level; 0 for the levels that
// gather no blocks (none and clear).
inline constexpr std::array<uint16_t, 5> kTwTunBlockSizes = {0, 128, 16, 0, 128};

inline constexpr uint16_t kTwCryptKeyBlockLength = 256;
inline constexpr uint16_t kTwCryptRsaBlockLength = 128;
// PKCS #1 v1.5 padding takes 11 bytes of every block.
inline constexpr uint16_t kTwCryptRsaChunkLength = kTwCryptRsaBlockLength - 11;
inline constexpr uint16_t kTwCryptSessionKeyLength = 16;
inline constexpr uint16_t kTwCryptAesBlockLength = 16;
inline constexpr uint16_t kTwCryptDigestLength = 20;
// The largest block that TwCryptDecryptRSA accepts.
inline constexpr uint32_t kTwCryptRsaMaxBlockLength = 512;

// RSA levels encrypt a frame into a work buffer of 40 blocks, so a frame of
// at most 40 chunks can be sent at levels 1 and 4.
inline constexpr uint32_t kTwTunRsaWorkLength = 5120;
inline constexpr uint32_t kTwTunRsaMaxFrameLength =
    kTwTunRsaWorkLength / kTwCryptRsaBlockLength * kTwCryptRsaChunkLength;
static_assert(kTwTunRsaMaxFrameLength == 4680);

inline constexpr uint32_t kTwCryptRandomStateWords = 624;

// Fills the generator's state with successive values of the C library's
// rand() (which the network start seeds) and starts at its first word.
void TwCryptSeedRandom();
// The same with the state words given, so that a known state can be loaded.
void TwCryptSeedRandomWords(const uint32_t words[kTwCryptRandomStateWords]);
// The next word of the Mersenne Twister state, untempered: the first 624
// words after seeding are the seed words themselves, then the state is
// regenerated (MT19937's step) and read again from its first word.
uint32_t TwCryptRandom();

// A fresh AES session key from CTR-DRBG over the system's entropy.
uint32_t TwCryptMakeSessionKey(uint8_t key[kTwCryptSessionKeyLength]);

// Encrypts buffer in place in 16-byte blocks, the last one zero-padded. On
// entry *outLength holds the buffer's capacity, on return the padded length
// (0 on failure).
uint32_t TwCryptEncryptAES(const uint8_t* key, uint16_t keyLength, uint8_t* buffer, uint32_t length,
                           uint32_t* outLength);
// Decrypts a whole number of blocks in place; the padding stays, so
// *outLength = length.
uint32_t TwCryptDecryptAES(const uint8_t* key, uint16_t keyLength, uint8_t* buffer, uint32_t length,
                           uint32_t* outLength);

// Encrypts in in chunks of blockLength - 11 bytes, each into blockLength
// bytes of out, with the public key (N, 65537) or, without usePublicKey, the
// private one (N, D). On entry *outLength holds out's capacity, on return
// the encrypted length (0 on failure). blockLength must be the modulus size.
uint32_t TwCryptEncryptRSA(uint8_t usePublicKey, const uint8_t* keyBlock, uint16_t keyBlockLength,
                           uint16_t blockLength, const uint8_t* in, uint32_t inLength, uint8_t* out,
                           uint32_t* outLength);
// Decrypts exactly one block in place with the private key or, with
// usePublicKey, the public one. On entry *outLength holds the buffer's
// capacity, on return the plain length (0 on failure).
uint32_t TwCryptDecryptRSA(uint8_t usePublicKey, const uint8_t* keyBlock, uint16_t keyBlockLength,
                           uint16_t blockLength, uint8_t* buffer, uint32_t length, uint32_t* outLength);

// SHA-1 over up to three parts in order; a null part is skipped.
uint32_t TwCryptSha1(const uint8_t* first, uint16_t firstLength, const uint8_t* second, uint16_t secondLength,
                     const uint8_t* third, uint16_t thirdLength, uint8_t digest[kTwCryptDigestLength]);

// Reads the two hello key blocks of this installation from the per-user
// settings: HKCU "Software\Orvanta\Tunnel", binary values "HelloEncryptKey"
// (the processor's hello public key) and "HelloReplyDecryptKey" (the
// private key that opens its hello replies), 256 bytes each. The registry's
// files are readable by the user alone. A block that is missing or of
// another size is left as zeros, so the tunnel refuses to start a handshake
// with it. Returns 0 when both were read.
uint32_t TwCryptReadHelloKeys(uint8_t helloEncryptKey[kTwCryptKeyBlockLength],
                              uint8_t helloReplyDecryptKey[kTwCryptKeyBlockLength]);

// The block size column of the level table; 0 for unknown levels.
uint16_t TwTunBlockSize(uint32_t level);

// Encrypts a framed message in place by the level: the new length, or 0
// when nothing may be sent. key is a 256-byte RSA key block at levels 1 and
// 4 (the public half is used) and the 16-byte session key at level 2.
uint32_t TwTunEncrypt(uint32_t level, const uint8_t* key, uint8_t* buffer, uint32_t length, uint32_t capacity);
// Decrypts received bytes in place by the level: one 128-byte block with the
// private key at levels 1 and 4, whole AES blocks at level 2, nothing at
// level 3. On entry *outLength holds the capacity, on return the plain
// length (0 on failure, when nothing is to be delivered).
uint32_t TwTunDecrypt(uint32_t level, const uint8_t* key, uint8_t* buffer, uint32_t length, uint32_t* outLength);
