/*
 * Keeps each key as a folder and its values as one text file inside it, and handles that file as a
 * whole. Reads parse all lines and then pick one value by name and type; writes and value
 * deletions load the same list, change it in memory and save it back in one replacement. The
 * public calls hold one process-wide mutex while they touch the files, either directly or through
 * ReadValue and WriteValues, while KeyFolderLock guards the clean-up between processes. What
 * SaveKey writes must stay readable by ParseLine, so both have to change together.
 */
#include "host/registry.h"

#include "host/files.h"
#include "host/text.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace host {
namespace {

using ValueType = RegistryValueType;
using Value = RegistryValue;

// Created on first use, so calls made while other statics are still being constructed find it
// ready. It is not recursive: LoadKey and SaveKey run with it held and must not take it again.
std::mutex& RegistryMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Key folders: ASCII letters lowered; everything but [a-z0-9 _-] is
// percent-encoded, '.' included, so no key folder can be named like the
// values file.
std::string KeyDirectory(RegistryRoot root, std::u16string_view key)
{
    std::string path = RootDirectory() + (root == RegistryRoot::LocalMachine ? "/registry/HKLM" : "/registry/HKCU");
    size_t start = 0;
    // Each part between backslashes becomes one folder and empty parts are dropped, so leading,
    // trailing and doubled backslashes name the same key. With LocalMachine, Software\My.App ends
    // in /registry/HKLM/software/my%2Eapp. An empty key gives the root's own folder.
    while (start <= key.size()) {
        size_t end = key.find(u'\\', start);
        if (end == std::u16string_view::npos)
            end = key.size();
        std::u16string_view component = key.substr(start, end - start);
        if (!component.empty()) {
            path += '/';
            std::u16string lowered;
            for (char16_t c : component)
                lowered.push_back(AsciiToLower(c));
            // Works on UTF-8 bytes, so one character can give several escapes: U+00E9 is C3 A9 and
            // becomes %C3%A9. The byte must be unsigned, or a negative char would print as eight
            // hex digits and be cut off by the buffer.
            for (unsigned char c : Utf16ToUtf8(lowered)) {
                if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '_' || c == '-') {
                    path += static_cast<char>(c);
                } else {
                    char escaped[4];
                    std::snprintf(escaped, sizeof escaped, "%%%02X", c);
                    path += escaped;
                }
            }
        }
        start = end + 1;
    }
    return path;
}

std::string ValuesFile(RegistryRoot root, std::u16string_view key)
{
    return KeyDirectory(root, key) + "/values.reg";
}

// Line breaks must be escaped because LoadKey splits the file at line feeds and drops carriage
// returns; a raw one inside a text would break or alter the value. Backslash and quote are escaped
// so that ParseQuoted finds the true end.
void AppendQuoted(std::string& out, std::u16string_view text)
{
    out += '"';
    for (char c : Utf16ToUtf8(text)) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\0': out += "\\0"; break;
        default: out += c;
        }
    }
    out += '"';
}

// Reads a quoted text starting at line[*position] == '"'; advances past it.
bool ParseQuoted(const std::string& line, size_t* position, std::u16string* out)
{
    if (*position >= line.size() || line[*position] != '"')
        return false;
    std::string bytes;
    size_t i = *position + 1;
    for (; i < line.size() && line[i] != '"'; ++i) {
        // An escape other than n, r or 0 stands for the character itself, which covers the
        // backslash and the quote. A backslash that ends the line is kept, but the closing quote
        // is then missing and the text is refused below.
        if (line[i] == '\\' && i + 1 < line.size()) {
            const char next = line[++i];
            bytes += next == 'n' ? '\n' : next == 'r' ? '\r' : next == '0' ? '\0' : next;
        } else {
            bytes += line[i];
        }
    }
    if (i >= line.size())
        return false;
    *position = i + 1;
    *out = Utf8ToUtf16(bytes);
    return true;
}

// Takes one or two digits per byte between commas: 1,ff gives 0x01 and 0xFF. Empty text is a valid
// empty value and a trailing comma is accepted, while an empty item before a comma, a third digit
// or a foreign character, spaces included, fails the whole value.
bool ParseHexBytes(std::string_view text, std::vector<uint8_t>* out)
{
    out->clear();
    size_t i = 0;
    while (i < text.size()) {
        unsigned value = 0;
        int digits = 0;
        while (i < text.size() && text[i] != ',') {
            const char c = text[i++];
            const int digit = (c >= '0' && c <= '9') ? c - '0'
                              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                       : -1;
            if (digit < 0 || ++digits > 2)
                return false;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        if (digits == 0)
            return false;
        out->push_back(static_cast<uint8_t>(value));
        if (i < text.size())
            ++i;
    }
    return true;
}

// Splits a line into a quoted name, an equals sign and a value whose prefix selects the type;
// without a known prefix it must be a quoted text. On failure *value may be half filled, so the
// caller has to drop it, as LoadKey does.
bool ParseLine(const std::string& line, Value* value)
{
    size_t position = 0;
    if (!ParseQuoted(line, &position, &value->name))
        return false;
    if (position >= line.size() || line[position] != '=')
        return false;
    ++position;
    std::string_view rest(line.data() + position, line.size() - position);
    if (rest.starts_with("dword:")) {
        value->type = ValueType::Dword;
        rest.remove_prefix(6);
        // Eight hex digits fill 32 bits, so the number cannot overflow. Fewer are accepted: 1f
        // gives 31.
        if (rest.empty() || rest.size() > 8)
            return false;
        uint32_t number = 0;
        for (char c : rest) {
            const int digit = (c >= '0' && c <= '9') ? c - '0'
                              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                       : -1;
            if (digit < 0)
                return false;
            number = number * 16 + static_cast<uint32_t>(digit);
        }
        value->dword = number;
        return true;
    }
    if (rest.starts_with("hex:")) {
        value->type = ValueType::Binary;
        return ParseHexBytes(rest.substr(4), &value->bytes);
    }
    value->type = ValueType::String;
    // Anything after the closing quote, even a space, makes the line invalid.
    return ParseQuoted(line, &position, &value->text) && position == line.size();
}

// Loads a key's values; false when the key does not exist or cannot be read.
// Lines that do not parse are skipped, so a hand edit gone wrong loses only
// that value.
bool LoadKey(RegistryRoot root, std::u16string_view key, std::vector<Value>* values, bool* exists)
{
    values->clear();
    *exists = std::filesystem::is_directory(KeyDirectory(root, key));
    // A missing key counts as success with no values: ReadValue then reports Missing, and
    // WriteValues goes on to create the key.
    if (!*exists)
        return true;
    const std::string file = ValuesFile(root, key);
    if (!FileExists(file))
        return true;
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(file, &bytes))
        return false;
    std::string line;
    // Runs one step past the last byte so that a final line without a line feed is parsed too.
    // Carriage returns are dropped, so CRLF files read the same.
    for (size_t i = 0; i <= bytes.size(); ++i) {
        if (i == bytes.size() || bytes[i] == '\n') {
            Value value;
            if (!line.empty() && ParseLine(line, &value))
                values->push_back(std::move(value));
            line.clear();
        } else if (bytes[i] != '\r') {
            line += static_cast<char>(bytes[i]);
        }
    }
    return true;
}

// Every writer of a key, in any copy of the program, holds the lock of the
// key's folder while its temporary file exists, so the temporary files found
// under the lock were left by writers that were killed. A holder that stopped
// without ending is not waited for long: the write then goes ahead and only
// the clean-up is left for a later one.
class KeyFolderLock {
public:
    // The lock sits on the folder's own descriptor, so no separate lock file is needed.
    // Close-on-exec keeps a program started meanwhile from inheriting the descriptor and
    // prolonging the lock.
    explicit KeyFolderLock(const std::string& folder)
        : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))
    {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        // Tries without blocking and sleeps 5 ms between tries, for about a second at most.
        // EWOULDBLOCK means that somebody else holds the lock; on a different error it gives up at
        // once. A folder that could not be opened skips the loop and leaves IsHeld false.
        while (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
                ::close(fd_);
                fd_ = -1;
                return;
            }
            std::this_thread::sleep_for(kPoll);
        }
    }
    ~KeyFolderLock()
    {
        // Closing the descriptor also releases the lock.
        if (fd_ >= 0)
            ::close(fd_);
    }
    KeyFolderLock(const KeyFolderLock&) = delete;
    KeyFolderLock& operator=(const KeyFolderLock&) = delete;

    bool IsHeld() const { return fd_ >= 0; }

private:
    // Real time: the holder is another process, not the program's clock.
    static constexpr auto kWait = std::chrono::seconds(1);
    static constexpr auto kPoll = std::chrono::milliseconds(5);
    int fd_;
};

// Writes the complete list, in its order, as the key's new file. Whatever is not in the list is
// gone afterwards, including lines that LoadKey could not parse.
bool SaveKey(RegistryRoot root, std::u16string_view key, const std::vector<Value>& values)
{
    std::string out;
    for (const Value& value : values) {
        AppendQuoted(out, value.name);
        out += '=';
        // The longest content is the dword prefix with eight digits and the terminator, 15 bytes.
        char number[16];
        switch (value.type) {
        case ValueType::Dword:
            std::snprintf(number, sizeof number, "dword:%08x", value.dword);
            out += number;
            break;
        case ValueType::String:
            AppendQuoted(out, value.text);
            break;
        case ValueType::Binary:
            out += "hex:";
            for (size_t i = 0; i < value.bytes.size(); ++i) {
                std::snprintf(number, sizeof number, i ? ",%02x" : "%02x", value.bytes[i]);
                out += number;
            }
            break;
        }
        out += '\n';
    }
    const std::string folder = KeyDirectory(root, key);
    if (!MakeDirectories(folder))
        return false;
    // The folder has to exist before it can be locked, hence the order. The lock lasts until the
    // function returns, so once obtained it also covers the temporary file of the write below.
    const KeyFolderLock lock(folder);
    const std::string file = ValuesFile(root, key);
    // Without the lock a temporary file may belong to a writer still at work, so nothing is
    // removed.
    if (lock.IsHeld())
        RemoveLeftoverTemporaries(file);
    return WriteFileAtomic(file, std::span(reinterpret_cast<const uint8_t*>(out.data()), out.size()));
}

// The result points into the vector and goes stale once the vector grows or an element is erased.
// If a hand edit left duplicate names, the first one counts.
Value* FindValue(std::vector<Value>& values, std::u16string_view name)
{
    for (Value& value : values) {
        if (EqualsIgnoreAsciiCase(value.name, name))
            return &value;
    }
    return nullptr;
}

RegistryStatus ReadValue(RegistryRoot root, std::u16string_view key, std::u16string_view name,
                         ValueType type, Value* out)
{
    std::lock_guard lock(RegistryMutex());
    std::vector<Value> values;
    bool exists = false;
    if (!LoadKey(root, key, &values, &exists))
        return RegistryStatus::Failed;
    Value* value = FindValue(values, name);
    if (!value)
        return RegistryStatus::Missing;
    if (value->type != type)
        return RegistryStatus::WrongType;
    *out = std::move(*value);
    return RegistryStatus::Ok;
}

// Applies the changes in order to the loaded list, so a name given twice ends with the later
// value, and a change may give an existing value another type. A failed load returns before the
// save, which would otherwise replace the unreadable file with the changes alone.
bool WriteValues(RegistryRoot root, std::u16string_view key, std::vector<Value> changes)
{
    std::lock_guard lock(RegistryMutex());
    std::vector<Value> values;
    bool exists = false;
    if (!LoadKey(root, key, &values, &exists))
        return false;
    for (Value& value : changes) {
        if (Value* existing = FindValue(values, value.name)) {
            // Keeps the stored spelling: writing platform over Platform changes the value but not
            // the name.
            value.name = existing->name;
            *existing = std::move(value);
        } else {
            values.push_back(std::move(value));
        }
    }
    return SaveKey(root, key, values);
}

bool WriteValue(RegistryRoot root, std::u16string_view key, Value value)
{
    std::vector<Value> changes;
    changes.push_back(std::move(value));
    return WriteValues(root, key, std::move(changes));
}

} // namespace

// *value is assigned only on Ok, so a default placed there beforehand survives the other statuses.
// The string and binary reads behave alike.
RegistryStatus RegistryReadDword(RegistryRoot root, std::u16string_view key, std::u16string_view name,
                                 uint32_t* value)
{
    Value found;
    const RegistryStatus status = ReadValue(root, key, name, ValueType::Dword, &found);
    if (status == RegistryStatus::Ok)
        *value = found.dword;
    return status;
}

RegistryStatus RegistryReadString(RegistryRoot root, std::u16string_view key, std::u16string_view name,
                                  std::u16string* value)
{
    Value found;
    const RegistryStatus status = ReadValue(root, key, name, ValueType::String, &found);
    if (status == RegistryStatus::Ok)
        *value = std::move(found.text);
    return status;
}

RegistryStatus RegistryReadBinary(RegistryRoot root, std::u16string_view key, std::u16string_view name,
                                  std::vector<uint8_t>* value)
{
    Value found;
    const RegistryStatus status = ReadValue(root, key, name, ValueType::Binary, &found);
    if (status == RegistryStatus::Ok)
        *value = std::move(found.bytes);
    return status;
}

RegistryValue RegistryValue::Dword(std::u16string_view name, uint32_t value)
{
    RegistryValue entry;
    entry.name = name;
    entry.type = ValueType::Dword;
    entry.dword = value;
    return entry;
}

RegistryValue RegistryValue::String(std::u16string_view name, std::u16string_view value)
{
    RegistryValue entry;
    entry.name = name;
    entry.type = ValueType::String;
    entry.text = value;
    return entry;
}

RegistryValue RegistryValue::Binary(std::u16string_view name, const void* data, size_t size)
{
    RegistryValue entry;
    entry.name = name;
    entry.type = ValueType::Binary;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // The bytes are copied, so the caller's buffer need not outlive the entry.
    entry.bytes.assign(bytes, bytes + size);
    return entry;
}

bool RegistryWriteDword(RegistryRoot root, std::u16string_view key, std::u16string_view name, uint32_t value)
{
    return WriteValue(root, key, RegistryValue::Dword(name, value));
}

bool RegistryWriteString(RegistryRoot root, std::u16string_view key, std::u16string_view name,
                         std::u16string_view value)
{
    return WriteValue(root, key, RegistryValue::String(name, value));
}

bool RegistryWriteBinary(RegistryRoot root, std::u16string_view key, std::u16string_view name,
                         const void* data, size_t size)
{
    return WriteValue(root, key, RegistryValue::Binary(name, data, size));
}

bool RegistryWriteValues(RegistryRoot root, std::u16string_view key, std::vector<RegistryValue> values)
{
    return WriteValues(root, key, std::move(values));
}

// False covers a missing key, a missing value and a failed load or save alike. Removing the last
// value keeps the key, with an empty file.
bool RegistryDeleteValue(RegistryRoot root, std::u16string_view key, std::u16string_view name)
{
    std::lock_guard lock(RegistryMutex());
    std::vector<Value> values;
    bool exists = false;
    if (!LoadKey(root, key, &values, &exists) || !exists)
        return false;
    for (size_t i = 0; i < values.size(); ++i) {
        if (EqualsIgnoreAsciiCase(values[i].name, name)) {
            values.erase(values.begin() + static_cast<std::ptrdiff_t>(i));
            return SaveKey(root, key, values);
        }
    }
    return false;
}

bool RegistryKeyExists(RegistryRoot root, std::u16string_view key)
{
    std::lock_guard lock(RegistryMutex());
    return std::filesystem::is_directory(KeyDirectory(root, key));
}

// A new key gets a folder but no values file, which LoadKey reads as a key without values.
bool RegistryCreateKey(RegistryRoot root, std::u16string_view key)
{
    std::lock_guard lock(RegistryMutex());
    return MakeDirectories(KeyDirectory(root, key));
}

bool RegistryDeleteKey(RegistryRoot root, std::u16string_view key)
{
    std::lock_guard lock(RegistryMutex());
    std::error_code error;
    // Subkeys are nested folders, so the recursive removal takes them along. The count is 0 for a
    // key that did not exist, which reports false; on an error it is the largest unsigned value,
    // so error has to be checked as well.
    return std::filesystem::remove_all(KeyDirectory(root, key), error) > 0 && !error;
}

} // namespace host
