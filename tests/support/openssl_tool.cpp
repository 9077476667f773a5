/*
 * Drives the openssl program through files in one temporary folder: input is written there, a
 * shell command runs with that folder as its current directory, and results are read back from it.
 * Bare file names therefore mean the same file in an argument, in Write and in Read. A run
 * overwrites stdout and stderr, so output has to be read before the next run. Key generation
 * chains three runs and turns the printed text of the last one into fixed-size key blocks.
 */
#include "tests/support/openssl_tool.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace quarro::test {

namespace {


// The bytes of a field of "openssl pkey -text": the colon-separated hex
// lines that follow its "name:" line, up to the next unindented line.
std::vector<uint8_t> TextField(const std::string& text, const std::string& name)
{
    // A field that is missing gives an empty vector, which PutNumber then refuses. A line "
    // 00:c3:5f:" yields the bytes 00, c3 and 5f; the closing colon adds no empty piece, and
    // std::stoul throws on text that is not hex.
    std::istringstream lines(text);
    std::string line;
    bool inside = false;
    std::vector<uint8_t> bytes;
    while (std::getline(lines, line)) {
        if (!inside) {
            // The whole line has to match, so a field with its value on the same line as its name
            // is not found.
            inside = line == name + ":";
            continue;
        }
        if (line.empty() || !std::isspace(static_cast<unsigned char>(line[0])))
            break;
        std::istringstream hex(line);
        std::string pair;
        while (std::getline(hex, pair, ':')) {
            const size_t start = pair.find_first_not_of(" \t");
            if (start != std::string::npos)
                bytes.push_back(static_cast<uint8_t>(std::stoul(pair.substr(start), nullptr, 16)));
        }
    }
    return bytes;
}

// Big-endian number right-aligned in 128 bytes; false when it is longer.
bool PutNumber(std::vector<uint8_t> number, uint8_t* out)
{
    // openssl prints a leading 00 when the top bit of a number is set, so a 1024-bit modulus
    // arrives as 129 bytes and fits only after this strip. A number of zeros alone ends up empty
    // and is refused.
    while (!number.empty() && number.front() == 0)
        number.erase(number.begin());
    if (number.empty() || number.size() > 128)
        return false;
    // A 127-byte number starts at out + 1 and leaves out[0] untouched, so the caller has to zero
    // the block first.
    std::copy(number.begin(), number.end(), out + 128 - number.size());
    return true;
}

} // namespace

std::string QuoteForShell(std::string_view text)
{
    // Nothing is special to the shell inside single quotes except the quote itself, so that one
    // closes the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

OpensslTool::OpensslTool()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "quarro-openssl-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the writable string, which
    // afterwards holds the real folder name.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
}

OpensslTool::~OpensslTool()
{
    // The overload with an error code keeps a failed removal from throwing out of the destructor,
    // which would end the test process.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::string OpensslTool::File(std::string_view name) const
{
    // Joining paths this way means that an absolute name replaces the folder instead of being
    // placed under it.
    return (std::filesystem::path(folder_) / name).string();
}

void OpensslTool::Write(std::string_view name, const std::vector<uint8_t>& bytes) const
{
    std::ofstream file(File(name), std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!file)
        throw std::runtime_error("cannot write " + File(name));
}

std::vector<uint8_t> OpensslTool::Read(std::string_view name) const
{
    std::ifstream file(File(name), std::ios::binary);
    // A file that cannot be opened reads as empty, the same as a file with no bytes.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool OpensslTool::Run(const std::vector<std::string>& arguments) const
{
    std::string command = "cd " + QuoteForShell(folder_) + " && openssl";
    for (const std::string& argument : arguments)
        command += " " + QuoteForShell(argument);
    // The redirections belong to openssl alone and take effect after the cd, so both files land in
    // the tool's folder. With /dev/null as input, a command that reads standard input gets end of
    // file instead of hanging the test.
    command += " >stdout 2>stderr </dev/null";
    return std::system(command.c_str()) == 0;
}

std::string OpensslTool::Errors() const
{
    const std::vector<uint8_t> bytes = Read("stderr");
    return std::string(bytes.begin(), bytes.end());
}

std::vector<uint8_t> OpensslTool::Filter(const std::vector<std::string>& arguments,
                                         const std::vector<uint8_t>& input) const
{
    Write("filter-in", input);
    // Removing the old output keeps an earlier call's result from being returned for this one.
    std::filesystem::remove(File("filter-out"));
    std::vector<std::string> all = arguments;
    all.insert(all.end(), {"-in", "filter-in", "-out", "filter-out"});
    if (!Run(all))
        return {};
    return Read("filter-out");
}

bool GenerateRsaKeyPair(const OpensslTool& tool, std::string_view name, RsaKeyPair* pair)
{
    pair->privatePem = std::string(name) + ".pem";
    pair->publicPem = std::string(name) + "-public.pem";
    // The order matters: the second and third runs read the file the first one made, and the text
    // parsed below is the stdout of the third.
    if (!tool.Run({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-pkeyopt",
                   "rsa_keygen_pubexp:65537", "-out", pair->privatePem}) ||
        !tool.Run({"pkey", "-in", pair->privatePem, "-pubout", "-out", pair->publicPem}) ||
        !tool.Run({"pkey", "-in", pair->privatePem, "-noout", "-text"}))
        return false;
    const std::vector<uint8_t> textBytes = tool.Read("stdout");
    const std::string text(textBytes.begin(), textBytes.end());
    pair->privateBlock.fill(0);
    pair->publicBlock.fill(0);
    const std::vector<uint8_t> modulus = TextField(text, "modulus");
    if (!PutNumber(modulus, pair->privateBlock.data() + 128) || !PutNumber(modulus, pair->publicBlock.data() + 128) ||
        !PutNumber(TextField(text, "privateExponent"), pair->privateBlock.data()))
        return false;
    // 65537 is 0x010001, the exponent requested from genpkey above. It sits at the front of its
    // half, unlike D, which PutNumber aligns to the right; the other 125 bytes of that half stay
    // zero.
    pair->publicBlock[0] = 0x01;
    pair->publicBlock[1] = 0x00;
    pair->publicBlock[2] = 0x01;
    return true;
}

std::string ToHex(const std::vector<uint8_t>& bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t byte : bytes) {
        // High half first, so 0xa7 gives "a7".
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

} // namespace quarro::test
