// Runs the openssl command-line tool from tests, to check the tunnel's
// ciphers against an implementation that nobody here wrote, and makes RSA
// key pairs with it in the tunnel's 256-byte key block layout.
//
// Every run works in a private temporary folder; arguments are quoted for
// the shell, so file names and hex texts pass through unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarro::test {

class OpensslTool {
public:
    OpensslTool();
    ~OpensslTool();
    OpensslTool(const OpensslTool&) = delete;
    OpensslTool& operator=(const OpensslTool&) = delete;

    // The path of a file in the tool's folder.
    std::string File(std::string_view name) const;
    void Write(std::string_view name, const std::vector<uint8_t>& bytes) const;
    std::vector<uint8_t> Read(std::string_view name) const;

    // Runs "openssl <arguments>" with its standard output in the file
    // "stdout" and its errors in "stderr"; true when it exited with 0.
    bool Run(const std::vector<std::string>& arguments) const;
    // The text of the last run's standard error, for failure messages.
    std::string Errors() const;

    // Runs "openssl <arguments> -in <name of input>" on bytes and returns
    // what it wrote with -out; empty on failure.
    std::vector<uint8_t> Filter(const std::vector<std::string>& arguments, const std::vector<uint8_t>& input) const;

private:
    std::string folder_;
};

// A 1024-bit RSA key pair made by openssl: the PEM files in the tool's
// folder and the same key as the tunnel's key blocks (D or 01 00 01 in the
// first 128 bytes, N in the last 128).
struct RsaKeyPair {
    std::string privatePem;
    std::string publicPem;
    std::array<uint8_t, 256> privateBlock{};
    std::array<uint8_t, 256> publicBlock{};
};

// Generates a key pair named name; false (with the tool's errors) on failure.
bool GenerateRsaKeyPair(const OpensslTool& tool, std::string_view name, RsaKeyPair* pair);

std::string ToHex(const std::vector<uint8_t>& bytes);

// text as one shell word in single quotes.
std::string QuoteForShell(std::string_view text);

} // namespace quarro::test
