// MD5 (RFC 1321) for HTTP Digest authentication.
//
// Use one object per digest: construct (or Start), Process any number of
// times, then CompleteHex or Complete. A completed object is not reused
// without Start.
#pragma once

#include <cstdint>

class PMessageDigest {
public:
    virtual void Start() = 0;
    virtual void ProcessText(const char* text) = 0;
    virtual void Process(const void* data, uint32_t len) = 0;
    // Writes the digest as lower-case hexadecimal with a NUL; returns out.
    virtual char* CompleteHex(char* out) = 0;
    virtual void Update(const void* data, uint32_t len) = 0;
    virtual void Complete(uint32_t digest[4]) = 0;

protected:
    // Digests live by value or are deleted through their own class.
    PMessageDigest() = default;
    ~PMessageDigest() = default;
};

class PMessageDigest5 final : public PMessageDigest {
public:
    static constexpr int kDigestBytes = 16;
    static constexpr int kHexChars = 2 * kDigestBytes + 1; // with the NUL

    PMessageDigest5();

    void Start() override;
    void ProcessText(const char* text) override;
    void Process(const void* data, uint32_t len) override;
    char* CompleteHex(char* out) override;
    void Update(const void* data, uint32_t len) override;
    // The chaining values A, B, C, D; the digest's bytes are each word
    // little-endian in that order.
    void Complete(uint32_t digest[4]) override;

private:
    void Transform(const uint8_t* block64);

    uint8_t block[64];
    uint32_t state[4];
    uint64_t bitCount;
};
