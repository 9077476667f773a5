/*
 * Encrypts and decrypts tunnel messages in the caller's buffer by security level, and supplies the
 * keys, digests and random words around that. TwTunEncrypt and TwTunDecrypt choose the cipher and
 * pass the work to the AES and RSA routines; the clear level leaves the bytes as they are. An RSA
 * call builds its own generator and key objects, whose destructors release them on every return
 * path. Only the word generator behind TwCryptRandom keeps state between calls. Mind the results:
 * TwTunEncrypt returns a length, with 0 for failure, while TwTunDecrypt and the ciphers return 0
 * for success.
 */
#include "network/tunnel/tw_crypt.h"

#include "host/registry.h"
#include "platform/debug_trace.h"

#include <mbedtls/aes.h>
#include <mbedtls/bignum.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/rsa.h>
#include <mbedtls/sha1.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// Regeneration constants of MT19937.
constexpr uint32_t kTwistOffset = 397;
constexpr uint32_t kTwistMatrix = 0x9908B0DFu;
// The two masks join the top bit of one state word to the low 31 bits of the next.
constexpr uint32_t kUpperMask = 0x80000000u;
constexpr uint32_t kLowerMask = 0x7FFFFFFFu;

// A key block carries only D and N, so both ends must agree on this exponent.
constexpr int kRsaPublicExponent = 65537;

// Fixed personalisation texts of the random generators; the peer never sees
// them, they only keep the streams of the three uses apart.
constexpr char kEncryptPersonalisation[] = "TwCrypt encrypt";
constexpr char kDecryptPersonalisation[] = "TwCrypt decrypt";
constexpr char kSessionKeyPersonalisation[] = "TwCrypt session key";

constexpr char16_t kHelloKeysKey[] = u"Software\\Orvanta\\Tunnel";

struct TwCryptState {
    uint32_t randomWords[kTwCryptRandomStateWords] = {};
    // Index of the next word to return; kTwCryptRandomStateWords when the
    // state must be regenerated first.
    uint32_t randomIndex = 0;
};

// Starts all zero, and regenerating an all-zero state gives zeros again, so one of the seed
// functions must run before TwCryptRandom is of use. No lock guards it.
TwCryptState g_crypt;

// Renews the state in place, in ascending order. The order matters: once i + 397 wraps past the
// end, the word read is one already renewed in this pass, and the last word pairs with the new
// words[0].
void RegenerateRandomState()
{
    uint32_t* words = g_crypt.randomWords;
    for (uint32_t i = 0; i < kTwCryptRandomStateWords; ++i) {
        const uint32_t y = (words[i] & kUpperMask) | (words[(i + 1) % kTwCryptRandomStateWords] & kLowerMask);
        // An odd y also mixes in the matrix constant: y = 5 contributes 2 ^ 0x9908B0DF, y = 4
        // contributes just 2.
        words[i] = words[(i + kTwistOffset) % kTwCryptRandomStateWords] ^ (y >> 1) ^ ((y & 1) ? kTwistMatrix : 0);
    }
}

// A CTR-DRBG freshly seeded from the system's entropy, torn down (and wiped
// by the library) when it goes out of scope.
class SeededDrbg {
public:
    explicit SeededDrbg(const char* personalisation)
    {
        // Both contexts are initialised before seeding, so that the destructor can free them even
        // when the seed call fails.
        mbedtls_entropy_init(&entropy_);
        mbedtls_ctr_drbg_init(&drbg_);
        result_ = mbedtls_ctr_drbg_seed(&drbg_, mbedtls_entropy_func, &entropy_,
                                        reinterpret_cast<const unsigned char*>(personalisation),
                                        std::strlen(personalisation));
        if (result_ != 0)
            DebugPrintf("mbedtls_ctr_drbg_seed returned -0x%x\r\n", static_cast<unsigned>(-result_));
    }
    ~SeededDrbg()
    {
        // The generator keeps a pointer to the entropy context, so it goes first. The same pointer
        // is why the class must not be copied.
        mbedtls_ctr_drbg_free(&drbg_);
        mbedtls_entropy_free(&entropy_);
    }
    SeededDrbg(const SeededDrbg&) = delete;
    SeededDrbg& operator=(const SeededDrbg&) = delete;

    bool Ok() const { return result_ == 0; }
    mbedtls_ctr_drbg_context* Context() { return &drbg_; }

private:
    mbedtls_entropy_context entropy_;
    mbedtls_ctr_drbg_context drbg_;
    // The seed call's result; callers must check Ok() before they draw from Context().
    int result_ = 0;
};

// An RSA context with PKCS #1 v1.5 padding over one key block; the library
// wipes the key material when it is freed.
class RsaKey {
public:
    RsaKey()
    {
        mbedtls_rsa_init(&rsa_, MBEDTLS_RSA_PKCS_V15, 0);
        mbedtls_mpi_init(&modulus_);
        mbedtls_mpi_init(&exponent_);
        mbedtls_mpi_init(&privateExponent_);
    }
    ~RsaKey()
    {
        mbedtls_mpi_free(&privateExponent_);
        mbedtls_mpi_free(&exponent_);
        mbedtls_mpi_free(&modulus_);
        mbedtls_rsa_free(&rsa_);
    }
    RsaKey(const RsaKey&) = delete;
    RsaKey& operator=(const RsaKey&) = delete;

    // N is the second half of the block; D, the first half, only for a
    // private key, whose primes the library deduces from N, D and E.
    bool Import(uint8_t usePublicKey, const uint8_t* keyBlock, uint16_t keyBlockLength)
    {
        // With a block of 256 bytes, D is bytes 0 to 127 and N bytes 128 to 255, both big-endian,
        // which makes a 128-byte modulus.
        const size_t half = keyBlockLength / 2;
        int result = mbedtls_mpi_read_binary(&modulus_, keyBlock + half, half);
        if (result == 0)
            result = mbedtls_mpi_lset(&exponent_, kRsaPublicExponent);
        // For a public key the first half is never looked at, so it may hold anything.
        if (result == 0 && !usePublicKey)
            result = mbedtls_mpi_read_binary(&privateExponent_, keyBlock, half);
        if (result != 0) {
            DebugPrintf("mbedtls_mpi_read_binary returned -0x%x\r\n", static_cast<unsigned>(-result));
            return false;
        }
        // The import copies the numbers into the context. The null arguments are the two primes,
        // which the block does not hold.
        result = mbedtls_rsa_import(&rsa_, &modulus_, nullptr, nullptr, usePublicKey ? nullptr : &privateExponent_,
                                    &exponent_);
        if (result != 0) {
            DebugPrintf("mbedtls_rsa_import returned -0x%x\r\n", static_cast<unsigned>(-result));
            return false;
        }
        // Must follow the import: it derives the missing fields and sets the modulus length that
        // FitsBlock reads. A private key whose N, D and E do not belong together fails here.
        result = mbedtls_rsa_complete(&rsa_);
        if (result != 0) {
            DebugPrintf("mbedtls_rsa_complete returned -0x%x\r\n", static_cast<unsigned>(-result));
            return false;
        }
        return true;
    }

    // The library reads and writes whole moduli, so a block length of any
    // other size would run past the caller's buffers.
    bool FitsBlock(uint16_t blockLength, const char* caller) const
    {
        // The length counts from the highest non-zero byte, so a modulus with a leading zero byte
        // comes out shorter and is refused.
        const size_t modulusLength = mbedtls_rsa_get_len(&rsa_);
        if (modulusLength == blockLength)
            return true;
        DebugPrintf("%s ! modulus of %u bytes for blocks of %u\r\n", caller, static_cast<unsigned>(modulusLength),
                    static_cast<unsigned>(blockLength));
        return false;
    }

    mbedtls_rsa_context* Context() { return &rsa_; }

private:
    mbedtls_rsa_context rsa_;
    mbedtls_mpi modulus_;
    mbedtls_mpi exponent_;
    mbedtls_mpi privateExponent_;
};

// Detects a key that was never supplied: ReadHelloKeyBlock leaves zeros when the registry has no
// usable value. The loop has no early exit, so it takes as many steps for any key.
bool IsZeroKeyBlock(const uint8_t* keyBlock)
{
    uint8_t any = 0;
    for (uint16_t i = 0; i < kTwCryptKeyBlockLength; ++i)
        any |= keyBlock[i];
    return any == 0;
}

// Replaces the message in buffer with its RSA blocks and returns their total length, or 0 on
// failure, in which case buffer still holds the plain message.
uint32_t EncryptRsaFrame(const uint8_t* keyBlock, uint8_t* buffer, uint32_t length, uint32_t capacity)
{
    if (!keyBlock || IsZeroKeyBlock(keyBlock))
        return 0;
    // The output cannot go straight into buffer: each block is longer than the piece it encrypts,
    // so writing the first would overwrite the start of the second piece before it was read.
    std::unique_ptr<uint8_t[]> work(new (std::nothrow) uint8_t[kTwTunRsaWorkLength]);
    if (!work) {
        DebugPrintf("TCPTunnel:  Unable to allocate output buffer\r\n");
        return 0;
    }
    uint32_t encrypted = kTwTunRsaWorkLength;
    // The limit here is the work buffer's size. The caller's own capacity is compared afterwards,
    // before anything is copied back.
    if (TwCryptEncryptRSA(1, keyBlock, kTwCryptKeyBlockLength, kTwCryptRsaBlockLength, buffer, length, work.get(),
                          &encrypted) != 0 ||
        encrypted > capacity) {
        DebugPrintf("TCPTunnel:  DBG - Encrypt FAILED\r\n");
        return 0;
    }
    std::memcpy(buffer, work.get(), encrypted);
    return encrypted;
}

// Fills block in either case, with the key or with zeros, and returns 1 for the latter. A value of
// the wrong size counts as missing rather than being cut or padded.
uint32_t ReadHelloKeyBlock(const char16_t* name, const char* traceName, uint8_t block[kTwCryptKeyBlockLength])
{
    std::vector<uint8_t> value;
    const host::RegistryStatus status =
        host::RegistryReadBinary(host::RegistryRoot::CurrentUser, kHelloKeysKey, name, &value);
    const bool found = status == host::RegistryStatus::Ok && value.size() == kTwCryptKeyBlockLength;
    if (found)
        std::memcpy(block, value.data(), kTwCryptKeyBlockLength);
    else
        std::memset(block, 0, kTwCryptKeyBlockLength);
    // The vector would release its memory with the key still in it, so it is wiped first.
    if (!value.empty())
        mbedtls_platform_zeroize(value.data(), value.size());
    if (!found) {
        DebugPrintf("TwCryptReadHelloKeys() ! %s is missing or not %u bytes\r\n", traceName,
                    static_cast<unsigned>(kTwCryptKeyBlockLength));
        return 1;
    }
    return 0;
}

} // namespace

// The words come from std::rand, so the sequence repeats for a given srand. Session keys do not
// depend on it; TwCryptMakeSessionKey draws from the system's entropy.
void TwCryptSeedRandom()
{
    uint32_t words[kTwCryptRandomStateWords];
    for (uint32_t& word : words)
        word = static_cast<uint32_t>(std::rand());
    TwCryptSeedRandomWords(words);
}

void TwCryptSeedRandomWords(const uint32_t words[kTwCryptRandomStateWords])
{
    std::memcpy(g_crypt.randomWords, words, sizeof g_crypt.randomWords);
    // Index 0 means the seed words themselves are returned first; the state is regenerated only
    // when all of them are used up.
    g_crypt.randomIndex = 0;
}

uint32_t TwCryptRandom()
{
    if (g_crypt.randomIndex >= kTwCryptRandomStateWords) {
        RegenerateRandomState();
        g_crypt.randomIndex = 0;
    }
    return g_crypt.randomWords[g_crypt.randomIndex++];
}

uint32_t TwCryptMakeSessionKey(uint8_t key[kTwCryptSessionKeyLength])
{
    if (!key)
        return 1;
    SeededDrbg drbg(kSessionKeyPersonalisation);
    if (!drbg.Ok() || mbedtls_ctr_drbg_random(drbg.Context(), key, kTwCryptSessionKeyLength) != 0) {
        // On failure the key is cleared, so the caller never holds a partly filled one.
        mbedtls_platform_zeroize(key, kTwCryptSessionKeyLength);
        return 1;
    }
    return 0;
}

// Encrypts in place, block by block, and fills a short last block with zeros. On entry outLength
// holds the buffer's capacity, on success the padded length; the original length is not recorded,
// so the receiver has to find the message's end itself, as the frame codec does with its end byte.
uint32_t TwCryptEncryptAES(const uint8_t* key, uint16_t keyLength, uint8_t* buffer, uint32_t length,
                           uint32_t* outLength)
{
    if (!outLength)
        return 1;
    const uint32_t capacity = *outLength;
    *outLength = 0;
    if (!key || keyLength == 0 || !buffer || length == 0)
        return 1;
    const uint32_t wholeBlocks = length / kTwCryptAesBlockLength;
    const uint32_t tail = length % kTwCryptAesBlockLength;
    // A length of 20 gives one whole block and a tail of 4, so 32 bytes. The sum is 64-bit because
    // rounding up a length close to 4 GiB would wrap to 0 and pass the capacity test.
    const uint64_t padded = (uint64_t{wholeBlocks} + (tail ? 1 : 0)) * kTwCryptAesBlockLength;
    if (padded > capacity)
        return 1;

    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    // The library takes the key size in bits and refuses anything but 128, 192 or 256.
    int result = mbedtls_aes_setkey_enc(&aes, key, keyLength * 8u);
    if (result != 0) {
        DebugPrintf("TwCryptEncryptAES() ! mbedtls_aes_setkey_enc returned %d\r\n", result);
        mbedtls_aes_free(&aes);
        return 1;
    }
    for (uint32_t i = 0; i < wholeBlocks && result == 0; ++i) {
        uint8_t* block = buffer + i * kTwCryptAesBlockLength;
        result = mbedtls_aes_crypt_ecb(&aes, MBEDTLS_AES_ENCRYPT, block, block);
    }
    // The tail is padded in scratch, but its ciphertext is a full block written at last, beyond
    // the message's own length. The capacity check above is what guarantees that room.
    if (result == 0 && tail) {
        uint8_t scratch[kTwCryptAesBlockLength] = {};
        uint8_t* last = buffer + wholeBlocks * kTwCryptAesBlockLength;
        std::memcpy(scratch, last, tail);
        result = mbedtls_aes_crypt_ecb(&aes, MBEDTLS_AES_ENCRYPT, scratch, last);
        mbedtls_platform_zeroize(scratch, sizeof scratch);
    }
    mbedtls_aes_free(&aes);
    if (result != 0) {
        DebugPrintf("TwCryptEncryptAES() ! mbedtls_aes_crypt_ecb returned %d\r\n", result);
        return 1;
    }
    *outLength = static_cast<uint32_t>(padded);
    return 0;
}

// Works in place and accepts whole blocks only. The reported length equals the input length, so
// zeros added by the encrypting side are still at the end.
uint32_t TwCryptDecryptAES(const uint8_t* key, uint16_t keyLength, uint8_t* buffer, uint32_t length,
                           uint32_t* outLength)
{
    if (!outLength)
        return 1;
    *outLength = 0;
    if (!key || keyLength == 0 || !buffer || length == 0 || length % kTwCryptAesBlockLength != 0)
        return 1;

    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    int result = mbedtls_aes_setkey_dec(&aes, key, keyLength * 8u);
    if (result != 0) {
        DebugPrintf("TwCryptDecryptAES() ! mbedtls_aes_setkey_dec returned %d\r\n", result);
        mbedtls_aes_free(&aes);
        return 1;
    }
    // A failure part way leaves the earlier blocks already decrypted, with outLength at 0, so the
    // buffer must then be discarded.
    for (uint32_t offset = 0; offset < length && result == 0; offset += kTwCryptAesBlockLength)
        result = mbedtls_aes_crypt_ecb(&aes, MBEDTLS_AES_DECRYPT, buffer + offset, buffer + offset);
    mbedtls_aes_free(&aes);
    if (result != 0) {
        DebugPrintf("TwCryptDecryptAES() ! mbedtls_aes_crtypt_ecb returned %d\r\n", result);
        return 1;
    }
    *outLength = length;
    return 0;
}

// Splits the input into pieces that fit one RSA block each and writes the blocks one after
// another. On entry outLength holds the capacity of out, on success the bytes written. The two
// buffers must not overlap.
uint32_t TwCryptEncryptRSA(uint8_t usePublicKey, const uint8_t* keyBlock, uint16_t keyBlockLength,
                           uint16_t blockLength, const uint8_t* in, uint32_t inLength, uint8_t* out,
                           uint32_t* outLength)
{
    if (!keyBlock || !in || !out || !outLength || keyBlockLength == 0 || blockLength == 0 || inLength == 0)
        return 1;
    const uint32_t capacity = *outLength;
    *outLength = 0;
    if (blockLength <= 11)
        return 1;
    // PKCS #1 v1.5 padding takes at least 11 bytes of a block. With blocks of 128, a piece is 117
    // bytes, so 200 bytes need (200 + 116) / 117 = 2 blocks, 256 bytes of output.
    const uint32_t chunk = blockLength - 11u;
    const uint64_t required = (uint64_t{inLength} + chunk - 1) / chunk * blockLength;
    if (required > capacity)
        return 1;

    SeededDrbg drbg(kEncryptPersonalisation);
    RsaKey key;
    if (!drbg.Ok() || !key.Import(usePublicKey, keyBlock, keyBlockLength) ||
        !key.FitsBlock(blockLength, "TwCryptEncryptRSA()"))
        return 1;
    const int mode = usePublicKey ? MBEDTLS_RSA_PUBLIC : MBEDTLS_RSA_PRIVATE;
    uint32_t written = 0;
    for (uint32_t offset = 0; offset < inLength; offset += chunk) {
        const uint32_t piece = inLength - offset < chunk ? inLength - offset : chunk;
        const int result = mbedtls_rsa_pkcs1_encrypt(key.Context(), mbedtls_ctr_drbg_random, drbg.Context(), mode,
                                                     piece, in + offset, out + written);
        if (result != 0) {
            DebugPrintf("!!!!!!!!!!!!!  RSA ENCRYPT FAILED !!!!!!!!!!\r\n");
            return 1;
        }
        written += blockLength;
    }
    *outLength = written;
    return 0;
}

// Decrypts exactly one block in place, whereas TwCryptEncryptRSA may produce several; a longer
// message has to be passed in one block at a time.
uint32_t TwCryptDecryptRSA(uint8_t usePublicKey, const uint8_t* keyBlock, uint16_t keyBlockLength,
                           uint16_t blockLength, uint8_t* buffer, uint32_t length, uint32_t* outLength)
{
    if (!keyBlock || !buffer || !outLength || keyBlockLength == 0 || blockLength == 0)
        return 1;
    const uint32_t capacity = *outLength;
    *outLength = 0;
    if (length != blockLength)
        return 1;
    // Room for a whole block is demanded although the plain text is shorter. The second test
    // protects the fixed array plain below.
    if (capacity < blockLength || length > kTwCryptRsaMaxBlockLength) {
        const bool tooLong = length > kTwCryptRsaMaxBlockLength;
        DebugPrintf("TwCryptDecryptRSA decrypted buffer not big enough, need 0x%x; have 0x%x\r\n",
                    static_cast<unsigned>(tooLong ? length : blockLength),
                    static_cast<unsigned>(tooLong ? kTwCryptRsaMaxBlockLength : capacity));
        return 1;
    }

    SeededDrbg drbg(kDecryptPersonalisation);
    RsaKey key;
    if (!drbg.Ok() || !key.Import(usePublicKey, keyBlock, keyBlockLength) ||
        !key.FitsBlock(blockLength, "TwCryptDecryptRSA()"))
        return 1;
    uint8_t plain[kTwCryptRsaMaxBlockLength];
    size_t plainLength = 0;
    const int result = mbedtls_rsa_pkcs1_decrypt(key.Context(), mbedtls_ctr_drbg_random, drbg.Context(),
                                                 usePublicKey ? MBEDTLS_RSA_PUBLIC : MBEDTLS_RSA_PRIVATE,
                                                 &plainLength, buffer, plain, sizeof plain);
    // The plain text replaces the ciphertext only on success; after a failure buffer is unchanged.
    if (result == 0) {
        std::memcpy(buffer, plain, plainLength);
        *outLength = static_cast<uint32_t>(plainLength);
    }
    mbedtls_platform_zeroize(plain, sizeof plain);
    return result == 0 ? 0 : 1;
}

// Hashes up to three parts as one continuous run, so "ab" and "c" give the digest of "abc". A null
// part is skipped whatever its length says.
uint32_t TwCryptSha1(const uint8_t* first, uint16_t firstLength, const uint8_t* second, uint16_t secondLength,
                     const uint8_t* third, uint16_t thirdLength, uint8_t digest[kTwCryptDigestLength])
{
    if (!digest)
        return 1;
    const uint8_t* parts[] = {first, second, third};
    const uint16_t lengths[] = {firstLength, secondLength, thirdLength};
    mbedtls_sha1_context sha;
    mbedtls_sha1_init(&sha);
    int result = mbedtls_sha1_starts_ret(&sha);
    for (int i = 0; i < 3 && result == 0; ++i) {
        if (parts[i])
            result = mbedtls_sha1_update_ret(&sha, parts[i], lengths[i]);
    }
    uint8_t computed[kTwCryptDigestLength];
    if (result == 0)
        result = mbedtls_sha1_finish_ret(&sha, computed);
    mbedtls_sha1_free(&sha);
    // The digest is written last and only on success, so it may share memory with one of the
    // inputs.
    if (result == 0)
        std::memcpy(digest, computed, sizeof computed);
    mbedtls_platform_zeroize(computed, sizeof computed);
    return result == 0 ? 0 : 1;
}

uint32_t TwCryptReadHelloKeys(uint8_t helloEncryptKey[kTwCryptKeyBlockLength],
                              uint8_t helloReplyDecryptKey[kTwCryptKeyBlockLength])
{
    if (!helloEncryptKey || !helloReplyDecryptKey)
        return 1;
    // Both keys are read even if the first is missing, so each block is filled and each gap
    // traced. The result is 1 if either is absent.
    const uint32_t encryptMissing = ReadHelloKeyBlock(u"HelloEncryptKey", "HelloEncryptKey", helloEncryptKey);
    const uint32_t decryptMissing =
        ReadHelloKeyBlock(u"HelloReplyDecryptKey", "HelloReplyDecryptKey", helloReplyDecryptKey);
    return encryptMissing | decryptMissing;
}

// An unknown level gives 0, which a caller must rule out before dividing by it.
uint16_t TwTunBlockSize(uint32_t level)
{
    return level < kTwTunBlockSizes.size() ? kTwTunBlockSizes[level] : 0;
}

uint32_t TwTunEncrypt(uint32_t level, const uint8_t* key, uint8_t* buffer, uint32_t length, uint32_t capacity)
{
    switch (level) {
    case kTwTunLevelRsa:
    case kTwTunLevelPhoneRsa:
        return EncryptRsaFrame(key, buffer, length, capacity);
    case kTwTunLevelAes: {
        // Goes in as the capacity and comes back as the padded length.
        uint32_t encrypted = capacity;
        if (TwCryptEncryptAES(key, kTwCryptSessionKeyLength, buffer, length, &encrypted) != 0) {
            DebugPrintf("TCPTunnel:  DBG - Encrypt FAILED\r\n");
            return 0;
        }
        return encrypted;
    }
    case kTwTunLevelClear:
        return length <= capacity ? length : 0;
    default:
        DebugPrintf("TCPTunnel:  Unknown encrypt security level %d\r\n", static_cast<int>(level));
        return 0;
    }
}

// The RSA levels use the private half of the key block here, while TwTunEncrypt uses the public
// one, so each direction needs its own matching block.
uint32_t TwTunDecrypt(uint32_t level, const uint8_t* key, uint8_t* buffer, uint32_t length, uint32_t* outLength)
{
    if (!outLength)
        return 1;
    const uint32_t capacity = *outLength;
    *outLength = 0;
    switch (level) {
    case kTwTunLevelRsa:
    case kTwTunLevelPhoneRsa: {
        if (!key || IsZeroKeyBlock(key))
            return 1;
        uint32_t plain = capacity;
        // Any length other than one RSA block is refused.
        if (TwCryptDecryptRSA(0, key, kTwCryptKeyBlockLength, kTwCryptRsaBlockLength, buffer, length, &plain) != 0)
            return 1;
        *outLength = plain;
        return 0;
    }
    case kTwTunLevelAes:
        return TwCryptDecryptAES(key, kTwCryptSessionKeyLength, buffer, length, outLength);
    case kTwTunLevelClear:
        *outLength = length;
        return 0;
    default:
        DebugPrintf("TCPTunnel:  Unknown decrypt security level %d\r\n", static_cast<int>(level));
        return 1;
    }
}
