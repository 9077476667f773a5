// CUrl: a URL text split into scheme, user, password, host, port and path,
// for the HTTP GET commands, the camera stream and the picture fetcher.
//
// Parsing happens in the constructor and only the path is owned. Four
// schemes are known; any other leaves scheme 0, which the users refuse.
// Percent escapes are kept as they are; only white space in an http or
// https path is encoded. Texts are UTF-8.
//
// A host that contains a byte at or below 0x20 or 0x7F fails the parse:
// the host goes into request lines ("Host:") and connect calls, where such
// bytes would change what is sent.
#pragma once

#include <cstdint>
#include <string_view>

enum CUrlScheme : uint32_t {
    kUrlSchemeNone = 0,
    kUrlSchemeFtp = 1,
    kUrlSchemeHttp = 2,
    kUrlSchemeHttps = 3,
    kUrlSchemeFile = 4,
};

class CUrl {
public:
    static constexpr uint32_t kUserBytes = 128;
    static constexpr uint32_t kPasswordBytes = 128;
    static constexpr uint32_t kHostBytes = 256;

    explicit CUrl(const char* text);
    // The wide text is converted to UTF-8 first.
    explicit CUrl(const char16_t* text);
    ~CUrl();
    CUrl(const CUrl&) = delete;
    CUrl& operator=(const CUrl&) = delete;

    // Fills the fields from text; true when the path was stored.
    bool Parse(const char* text);

    // An http (or, with https allowed, https) URL with a host and a path:
    // what every user of this class needs before it connects.
    bool IsWebUrl(bool httpsAllowed) const;

    uint8_t valid = 0;
    uint32_t scheme = kUrlSchemeNone;
    char user[kUserBytes] = {};
    char password[kPasswordBytes] = {};
    char host[kHostBytes] = {};
    uint16_t port = 0;
    char* path = nullptr; // malloc'd, NUL-terminated; null until stored
};
