/*
 * Splits a URL into scheme, login, host, port and path in a single left-to-right pass. Both
 * constructors hand their text to Parse, which copies the pieces into the object and leaves its
 * verdict in valid. The path is a heap block owned by the object, with white space escaped for web
 * schemes; the other text pieces are cut to fit their fixed arrays. Parse also accepts text
 * without a host, so IsWebUrl applies the stricter test.
 */
#include "network/clients/url.h"

#include "host/text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Longer than any name in kSchemes, so a scheme cut to this length cannot match one by accident.
constexpr size_t kSchemeChars = 15;

struct SchemeName {
    const char* name;
    CUrlScheme scheme;
};
constexpr SchemeName kSchemes[] = {
    {"ftp", kUrlSchemeFtp}, {"http", kUrlSchemeHttp}, {"https", kUrlSchemeHttps}, {"file", kUrlSchemeFile}};

uint16_t DefaultPort(uint32_t scheme)
{
    switch (scheme) {
    case kUrlSchemeFtp: return 21;
    case kUrlSchemeHttp: return 80;
    case kUrlSchemeHttps: return 443;
    default: return 0;
    }
}

// Only a is lowered, so b must already be lower case.
bool SameLetters(std::string_view a, const char* b)
{
    if (a.size() != std::strlen(b))
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != b[i])
            return false;
    }
    return true;
}

bool IsWhiteSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Copies [from, to) into out, keeping at most capacity - 1 bytes.
void CopyCut(const char* from, const char* to, char* out, size_t capacity)
{
    // capacity must be at least 1, or capacity - 1 wraps around and the cut no longer limits the
    // copy.
    size_t length = size_t(to - from);
    if (length > capacity - 1)
        length = capacity - 1;
    std::memcpy(out, from, length);
    out[length] = '\0';
}

const char* FindAny(const char* text, const char* stops)
{
    return text + std::strcspn(text, stops);
}

bool HostIsClean(const char* host)
{
    for (const char* c = host; *c; ++c) {
        // Where char is signed, bytes from 0x80 up would be negative and fail the test below; the
        // cast lets UTF-8 host names through.
        const auto byte = static_cast<unsigned char>(*c);
        if (byte <= 0x20 || byte == 0x7F)
            return false;
    }
    return true;
}

// The path with white space as %xx for http and https; null when out of
// memory.
char* CopyPath(const char* from, uint32_t scheme)
{
    const bool encode = scheme == kUrlSchemeHttp || scheme == kUrlSchemeHttps;
    // Measures first, three bytes for each escaped character: "/a b" needs 6 and becomes "/a%20b".
    size_t length = 0;
    for (const char* c = from; *c; ++c)
        length += encode && IsWhiteSpace(*c) ? 3 : 1;
    auto* path = static_cast<char*>(std::malloc(length + 1));
    if (!path)
        return nullptr;
    static constexpr char kHex[] = "0123456789abcdef";
    char* out = path;
    for (const char* c = from; *c; ++c) {
        if (encode && IsWhiteSpace(*c)) {
            *out++ = '%';
            *out++ = kHex[(static_cast<unsigned char>(*c) >> 4) & 0xF];
            *out++ = kHex[static_cast<unsigned char>(*c) & 0xF];
        } else {
            *out++ = *c;
        }
    }
    *out = '\0';
    return path;
}

} // namespace

CUrl::CUrl(const char* text)
{
    valid = Parse(text) ? 1 : 0;
}

CUrl::CUrl(const char16_t* text)
{
    if (!text)
        return;
    // The temporary may go after the call, since Parse keeps copies and no pointers into it.
    const std::string narrow = host::Utf16ToUtf8(std::u16string_view(text));
    valid = Parse(narrow.c_str()) ? 1 : 0;
}

CUrl::~CUrl()
{
    std::free(path);
}

bool CUrl::IsWebUrl(bool httpsAllowed) const
{
    const bool schemeOk = scheme == kUrlSchemeHttp || (httpsAllowed && scheme == kUrlSchemeHttps);
    return valid && schemeOk && host[0] != '\0' && path != nullptr;
}

bool CUrl::Parse(const char* text)
{
    if (!text)
        return false;
    // Freed before parsing, so a parse that fails further on leaves path null.
    std::free(path);
    path = nullptr;
    const char* rest = text;
    std::string_view schemeText;
    if (const char* mark = std::strstr(text, ":/")) {
        schemeText = std::string_view(text, std::min<size_t>(size_t(mark - text), kSchemeChars));
        scheme = kUrlSchemeNone;
        port = 0;
        for (const SchemeName& known : kSchemes) {
            if (SameLetters(schemeText, known.name)) {
                scheme = known.scheme;
                if (known.scheme != kUrlSchemeFile)
                    port = DefaultPort(known.scheme);
            }
        }
        rest = mark + 1;
        if (rest[0] == '/' && rest[1] == '/')
            rest += 2;
    }

    // Without a scheme, a bare word such as "page.html" is a path, but "name/page" or "name:80"
    // starts with a host.
    const bool noHost = rest[0] == '\0' || rest[0] == '/' || rest[0] == '.' ||
                        (schemeText.empty() && !std::strchr(rest, '/') && !std::strchr(rest, ':'));
    if (!noHost) {
        // An '@' counts as the end of a login only before the first slash; later ones belong to
        // the path.
        const char* at = FindAny(rest, "@/");
        if (*at == '@') {
            const char* userEnd = FindAny(rest, ":@");
            CopyCut(rest, userEnd, user, sizeof user);
            if (*userEnd == ':') {
                const char* passwordEnd = FindAny(userEnd + 1, ":@");
                CopyCut(userEnd + 1, passwordEnd, password, sizeof password);
            }
            rest = at + 1;
        }
        const char* hostEnd = FindAny(rest, "/:");
        CopyCut(rest, hostEnd, host, sizeof host);
        rest = hostEnd;
        if (!HostIsClean(host)) {
            host[0] = '\0';
            return false;
        }
        if (*rest == ':') {
            // A written port replaces the scheme's default, digit by digit: "8080" gives 8, 80,
            // 808, 8080. A colon with no digits leaves 0.
            port = 0;
            for (++rest; *rest && *rest != '/'; ++rest) {
                if (*rest < '0' || *rest > '9')
                    return false;
                port = static_cast<uint16_t>(port * 10 + (*rest - '0'));
            }
        }
        if (*rest == '\0')
            rest = "/";
    }
    path = CopyPath(rest, scheme);
    return path != nullptr;
}
