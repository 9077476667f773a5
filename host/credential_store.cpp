/*
 * Stores, loads and deletes small secrets, trying the Secret Service first and falling back to one
 * file per key under the settings root. The service holds text, so bytes travel to it as hex
 * digits, while the file holds them raw. The service finds an entry by root and key together; the
 * file's name is derived from the key. No state is kept between calls, so the choice of place is
 * made anew each time.
 */
#include "host/credential_store.h"

#include "host/files.h"

#include <libsecret/secret.h>

#include <cstdlib>
#include <cstring>

namespace host {
namespace {

constexpr char kCredentialFolder[] = "credentials";

const SecretSchema* CredentialSchema()
{
    static const SecretSchema schema = {
        "org.quarro.Credential",
        SECRET_SCHEMA_NONE,
        {
            {"root", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

void Wipe(void* data, size_t size)
{
    // Volatile keeps the compiler from dropping writes to memory that is not read again.
    volatile uint8_t* bytes = static_cast<volatile uint8_t*>(data);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = 0;
}

// Without a session bus address GLib would try to launch a bus of its own.
bool SessionBusSet()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return address && *address;
}

// The service takes a C string, which a zero byte in the secret would cut short; as hex, the bytes
// 00 3f become "003f".
std::string HexOf(std::span<const uint8_t> bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(bytes.size() * 2, '0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0xF];
    }
    return text;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Accepts what HexOf writes, lower-case digits only. An odd length or a foreign character gives
// false, and bytes already decoded are wiped; an empty text gives an empty secret.
bool BytesOfHex(std::string_view text, std::vector<uint8_t>* out)
{
    if (text.size() % 2 != 0)
        return false;
    out->assign(text.size() / 2, 0);
    for (size_t i = 0; i < out->size(); ++i) {
        const int high = HexDigit(text[2 * i]), low = HexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            Wipe(out->data(), out->size());
            out->clear();
            return false;
        }
        (*out)[i] = uint8_t(high << 4 | low);
    }
    return true;
}

bool ServiceStore(const std::string& key, std::span<const uint8_t> secret)
{
    std::string text = HexOf(secret);
    GError* error = nullptr;
    const gboolean stored =
        secret_password_store_sync(CredentialSchema(), SECRET_COLLECTION_DEFAULT, "Quarro tunnel credential",
                                   text.c_str(), nullptr, &error, "root", RootDirectory().c_str(), "key",
                                   key.c_str(), nullptr);
    // The hex text is as secret as the bytes, so it is wiped whether or not the store succeeded.
    Wipe(text.data(), text.size());
    if (error)
        g_error_free(error);
    return stored;
}

// 1 found, 0 not there, -1 no service.
int ServiceLoad(const std::string& key, std::vector<uint8_t>* secret)
{
    GError* error = nullptr;
    gchar* text = secret_password_lookup_sync(CredentialSchema(), nullptr, &error, "root", RootDirectory().c_str(),
                                              "key", key.c_str(), nullptr);
    if (error) {
        g_error_free(error);
        return -1;
    }
    if (!text)
        return 0;
    const bool parsed = BytesOfHex(text, secret);
    // Libsecret's own release function, which clears the text before freeing it.
    secret_password_free(text);
    // An entry that is not valid hex counts as not there, so the caller goes on to the file.
    return parsed ? 1 : 0;
}

void ServiceClear(const std::string& key)
{
    GError* error = nullptr;
    secret_password_clear_sync(CredentialSchema(), nullptr, &error, "root", RootDirectory().c_str(), "key",
                               key.c_str(), nullptr);
    if (error)
        g_error_free(error);
}

// Letters, digits, '-' and '_' kept; anything else becomes '_' and a hash
// keeps distinct keys apart.
std::string FileNameOf(std::string_view key)
{
    std::string name;
    uint32_t hash = 2166136261u;
    for (const char c : key) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        name += plain ? c : '_';
        // Hashes the original bytes over the full length, so "a/b" and "a_b", which both become
        // "a_b", get different suffixes, and characters cut off at 80 still count.
        hash = (hash ^ uint8_t(c)) * 16777619u;
    }
    // The suffix is a dash and eight hex digits, so a name has at most 89 characters. With '/' and
    // '.' replaced, a key cannot lead out of the folder.
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "-%08x", hash);
    return name.substr(0, 80) + suffix;
}

} // namespace

std::string CredentialFilePath(std::string_view key)
{
    return JoinPath(JoinPath(RootDirectory(), kCredentialFolder), FileNameOf(key));
}

CredentialPlace CredentialStorePlace()
{
    if (!SessionBusSet())
        return CredentialPlace::PrivateFile;
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (error)
        g_error_free(error);
    if (!service)
        return CredentialPlace::PrivateFile;
    // The call handed over a reference of its own; only the fact that a service answered is
    // needed.
    g_object_unref(service);
    return CredentialPlace::SecretService;
}

bool StoreCredential(std::string_view key, std::span<const uint8_t> secret)
{
    const std::string name(key);
    if (SessionBusSet() && ServiceStore(name, secret)) {
        // An earlier store may have gone to the file; removing it leaves no old secret behind for
        // a later load to fall back on.
        RemoveFile(CredentialFilePath(key));
        return true;
    }
    // mkstemp makes the file 0600 before any byte is in it.
    return WriteFileAtomic(CredentialFilePath(key), secret);
}

bool LoadCredential(std::string_view key, std::vector<uint8_t>* secret)
{
    const std::string name(key);
    // Both "not there" and "no service" go on to the file, where a store made without the service
    // would have put the secret.
    if (SessionBusSet() && ServiceLoad(name, secret) == 1)
        return true;
    return ReadWholeFile(CredentialFilePath(key), secret);
}

void DeleteCredential(std::string_view key)
{
    if (SessionBusSet())
        ServiceClear(std::string(key));
    // Done whatever the service answered, since the secret may be in either place.
    RemoveFile(CredentialFilePath(key));
}

} // namespace host
