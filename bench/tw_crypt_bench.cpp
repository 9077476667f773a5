// The tunnel's framing and ciphers on one thread: AES through TwTunEncrypt
// against mbed TLS's own ECB loop on the same bytes, the deframer, and the
// cost of one RSA block in each direction (paid a few times per handshake).
#include "network/tunnel/tun_frame.h"
#include "network/tunnel/tw_crypt.h"

#include <benchmark/benchmark.h>
#include <mbedtls/aes.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/rsa.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

namespace {

// The benchmarks call the tunnel code directly, with no sockets. Both AES benchmarks start from
// the same seeded bytes and session key, so their byte rates compare like with like. The deframing
// benchmark encodes a frame once and feeds it repeatedly to a slot whose callback adds to a global
// count. The RSA benchmarks share one generated key pair: the public block encrypts, the private
// block decrypts.
constexpr uint32_t kFrameBufferLength = 20480;

std::vector<uint8_t> RandomBytes(size_t length)
{
    // The fixed seed makes every run work on the same bytes, and a shorter request yields a prefix
    // of a longer one.
    std::mt19937 random(7);
    std::vector<uint8_t> bytes(length);
    for (uint8_t& byte : bytes)
        byte = static_cast<uint8_t>(random());
    return bytes;
}

const uint8_t kSessionKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                 0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

void BM_TwTunEncryptAes(benchmark::State& state)
{
    const uint32_t length = static_cast<uint32_t>(state.range(0));
    std::vector<uint8_t> buffer = RandomBytes(kFrameBufferLength);
    for (auto _ : state) {
        // Encryption is in place and the buffer is not refilled, so each pass encrypts the
        // previous ciphertext; the number of AES blocks depends on the length alone.
        benchmark::DoNotOptimize(TwTunEncrypt(kTwTunLevelAes, kSessionKey, buffer.data(), length, kFrameBufferLength));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
}
BENCHMARK(BM_TwTunEncryptAes)->Arg(64)->Arg(1500)->Arg(20464);

void BM_MbedtlsAesEcb(benchmark::State& state)
{
    const uint32_t length = static_cast<uint32_t>(state.range(0));
    std::vector<uint8_t> buffer = RandomBytes(kFrameBufferLength);
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    mbedtls_aes_setkey_enc(&aes, kSessionKey, 128);
    for (auto _ : state) {
        // A length of 1500 takes 94 passes and touches 1504 bytes, since 93 blocks end at 1488;
        // the 20480-byte buffer has room for that rounded-up last block.
        for (uint32_t offset = 0; offset < length; offset += 16)
            mbedtls_aes_crypt_ecb(&aes, MBEDTLS_AES_ENCRYPT, buffer.data() + offset, buffer.data() + offset);
        benchmark::ClobberMemory();
    }
    mbedtls_aes_free(&aes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
}
BENCHMARK(BM_MbedtlsAesEcb)->Arg(64)->Arg(1500)->Arg(20464);

void BM_TunFrameEncode(benchmark::State& state)
{
    const std::vector<uint8_t> message = RandomBytes(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> frame(TunFrameMaxLength(static_cast<uint32_t>(message.size())));
    for (auto _ : state)
        benchmark::DoNotOptimize(TunFrameEncode(message.data(), static_cast<uint32_t>(message.size()), frame.data(),
                                                static_cast<uint32_t>(frame.size())));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_TunFrameEncode)->Arg(64)->Arg(1500)->Arg(20472);

// CountFrame receives no context pointer, so its total lives here; it keeps growing across runs.
uint64_t g_deliveredBytes = 0;

void CountFrame(uint16_t, uint8_t*, uint32_t length)
{
    g_deliveredBytes += length;
}

void BM_TunFrameDeframe(benchmark::State& state)
{
    const std::vector<uint8_t> message = RandomBytes(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> frame(TunFrameMaxLength(static_cast<uint32_t>(message.size())));
    // The vector is sized for the longest encoding, then cut to the length TunFrameEncode returns,
    // so the deframer is not fed an unused tail.
    frame.resize(TunFrameEncode(message.data(), static_cast<uint32_t>(message.size()), frame.data(),
                                static_cast<uint32_t>(frame.size())));
    // The library may call this function several times with growing iteration counts, so each call
    // allocates its own slot and shuts down before rxBuffer is destroyed.
    TunFrameInit();
    std::vector<uint8_t> rxBuffer(kFrameBufferLength);
    const uint16_t slot = TunFrameAlloc(rxBuffer.data(), kFrameBufferLength, CountFrame);
    for (auto _ : state)
        TunFrameRxBytes(slot, frame.data(), static_cast<uint32_t>(frame.size()));
    TunFrameShutdown();
    benchmark::DoNotOptimize(g_deliveredBytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_TunFrameDeframe)->Arg(64)->Arg(1500)->Arg(20472);

// A 1024-bit key pair made once with the library, in the key block layout.
struct KeyBlocks {
    // In both blocks, bytes 0 to 127 hold the exponent and bytes 128 to 255 the modulus.
    std::array<uint8_t, 256> publicBlock{};
    std::array<uint8_t, 256> privateBlock{};
};

const KeyBlocks& Keys()
{
    static const KeyBlocks keys = [] {
        KeyBlocks made;
        mbedtls_entropy_context entropy;
        mbedtls_ctr_drbg_context drbg;
        mbedtls_rsa_context rsa;
        mbedtls_entropy_init(&entropy);
        mbedtls_ctr_drbg_init(&drbg);
        mbedtls_rsa_init(&rsa, MBEDTLS_RSA_PKCS_V15, 0);
        mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, nullptr, 0);
        mbedtls_rsa_gen_key(&rsa, mbedtls_ctr_drbg_random, &drbg, 1024, 65537);
        // The null arguments leave out the primes and the public exponent. The modulus goes to
        // offset 128 and the private exponent to offset 0, each as 128 big-endian bytes.
        mbedtls_rsa_export_raw(&rsa, made.privateBlock.data() + 128, 128, nullptr, 0, nullptr, 0,
                               made.privateBlock.data(), 128, nullptr, 0);
        std::memcpy(made.publicBlock.data() + 128, made.privateBlock.data() + 128, 128);
        // Bytes 01 00 01 are the exponent 65537 (0x010001) given to the key generator, written at
        // the start of the zeroed field.
        made.publicBlock[0] = 0x01;
        made.publicBlock[2] = 0x01;
        mbedtls_rsa_free(&rsa);
        mbedtls_ctr_drbg_free(&drbg);
        mbedtls_entropy_free(&entropy);
        return made;
    }();
    return keys;
}

void BM_TwTunEncryptRsaBlock(benchmark::State& state)
{
    const std::vector<uint8_t> frame = RandomBytes(kTwCryptRsaChunkLength);
    std::vector<uint8_t> buffer(kFrameBufferLength);
    for (auto _ : state) {
        // TwTunEncrypt overwrites the chunk with the RSA block, so the plaintext is put back for
        // each pass.
        std::memcpy(buffer.data(), frame.data(), frame.size());
        if (TwTunEncrypt(kTwTunLevelRsa, Keys().publicBlock.data(), buffer.data(), kTwCryptRsaChunkLength,
                         kFrameBufferLength) != kTwCryptRsaBlockLength)
            state.SkipWithError("encryption failed");
    }
}
BENCHMARK(BM_TwTunEncryptRsaBlock)->Unit(benchmark::kMicrosecond);

void BM_TwTunDecryptRsaBlock(benchmark::State& state)
{
    std::vector<uint8_t> cipher = RandomBytes(kFrameBufferLength);
    TwTunEncrypt(kTwTunLevelRsa, Keys().publicBlock.data(), cipher.data(), kTwCryptRsaChunkLength, kFrameBufferLength);
    std::vector<uint8_t> block(kTwCryptRsaBlockLength);
    for (auto _ : state) {
        // Decryption is in place too, so each pass needs a fresh copy of the ciphertext; plain is
        // also set anew because the call receives its address.
        std::memcpy(block.data(), cipher.data(), kTwCryptRsaBlockLength);
        uint32_t plain = kTwCryptRsaBlockLength;
        if (TwTunDecrypt(kTwTunLevelRsa, Keys().privateBlock.data(), block.data(), kTwCryptRsaBlockLength, &plain) != 0)
            state.SkipWithError("decryption failed");
    }
}
BENCHMARK(BM_TwTunDecryptRsaBlock)->Unit(benchmark::kMicrosecond);

} // namespace
