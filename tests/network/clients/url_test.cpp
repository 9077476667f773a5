/*
 * Builds CUrl objects from text and compares the parts they hold. Parsing is done by the
 * constructor, so the fields can be read at once and valid tells whether it succeeded. A table
 * covers the accepted and refused forms; further tests cover over-long fields, UTF-16 input, null
 * input and the web address check, which builds on the parsed parts.
 */
#include "network/clients/url.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The fields are also compared when parsed is false, because a failed parse keeps what it had
// read: a bad port leaves the host in place, a bad host leaves the scheme and its default port.
struct UrlCase {
    const char* text;
    bool parsed;
    uint32_t scheme;
    const char* user;
    const char* password;
    const char* host;
    uint16_t port;
    const char* path; // null: not stored
};

TEST(CUrl, SplitsTheFormsItKnows)
{
    // Port digits wrap at 16 bits, so 65537 gives 1, and a colon without digits gives 0 instead of
    // the default 80. The first @ ends the user, so "a@b@c" has host "b@c", but an @ after the
    // path's slash is plain path. Whitespace in an http path is escaped, an existing %41 is left
    // alone, and an ftp path keeps its space.
    const UrlCase cases[] = {
        {"http://cam/video.mjpg", true, kUrlSchemeHttp, "", "", "cam", 80, "/video.mjpg"},
        {"HTTP://10.0.0.5", true, kUrlSchemeHttp, "", "", "10.0.0.5", 80, "/"},
        {"http://admin:se cret@10.0.0.5:8080/a b", true, kUrlSchemeHttp, "admin", "se cret", "10.0.0.5", 8080,
         "/a%20b"},
        {"http://u@host/x", true, kUrlSchemeHttp, "u", "", "host", 80, "/x"},
        {"http://host/t\tl\nc\rv\vf\f", true, kUrlSchemeHttp, "", "", "host", 80, "/t%09l%0ac%0dv%0bf%0c"},
        {"https://host/x?y=%41", true, kUrlSchemeHttps, "", "", "host", 443, "/x?y=%41"},
        {"ftp://host/a b", true, kUrlSchemeFtp, "", "", "host", 21, "/a b"},
        {"http://host:", true, kUrlSchemeHttp, "", "", "host", 0, "/"},
        {"http://host:80a/x", false, kUrlSchemeHttp, "", "", "host", 80, nullptr},
        {"http://host:65537/", true, kUrlSchemeHttp, "", "", "host", 1, "/"},
        {"rtsp://cam/live", true, kUrlSchemeNone, "", "", "cam", 0, "/live"},
        {"http:/x", true, kUrlSchemeHttp, "", "", "", 80, "/x"},
        {"cam", true, kUrlSchemeNone, "", "", "", 0, "cam"},
        {"cam:8080", true, kUrlSchemeNone, "", "", "cam", 8080, "/"},
        {"host/p", true, kUrlSchemeNone, "", "", "host", 0, "/p"},
        {"file:///c/x", true, kUrlSchemeFile, "", "", "", 0, "/c/x"},
        {"./relative", true, kUrlSchemeNone, "", "", "", 0, "./relative"},
        {"", true, kUrlSchemeNone, "", "", "", 0, ""},
        {"http://a@b@c/x", true, kUrlSchemeHttp, "a", "", "b@c", 80, "/x"},
        {"http://host/a@b", true, kUrlSchemeHttp, "", "", "host", 80, "/a@b"},
        // Bytes that would change a request line are refused in the host.
        {"http://evil\r\nX-Injected: 1/x", false, kUrlSchemeHttp, "", "", "", 80, nullptr},
        {"http://ho st/x", false, kUrlSchemeHttp, "", "", "", 80, nullptr},
        {"http://host\x7f/x", false, kUrlSchemeHttp, "", "", "", 80, nullptr},
        {"http://h\xc3\xa9te/x", true, kUrlSchemeHttp, "", "", "h\xc3\xa9te", 80, "/x"},
    };
    for (const UrlCase& c : cases) {
        // Names the row in a failure message, since all rows share the same checks.
        SCOPED_TRACE(c.text);
        CUrl url(c.text);
        EXPECT_EQ(url.valid, c.parsed ? 1 : 0);
        EXPECT_EQ(url.scheme, c.scheme);
        EXPECT_STREQ(url.user, c.user);
        EXPECT_STREQ(url.password, c.password);
        EXPECT_STREQ(url.host, c.host);
        EXPECT_EQ(url.port, c.port);
        // Rows that fail to parse expect no path at all, which differs from the empty path of an
        // empty text.
        if (c.path)
            EXPECT_STREQ(url.path, c.path);
        else
            EXPECT_EQ(url.path, nullptr);
    }
}

// The limit applies to what is stored, not to what is scanned: 200 user characters are cut to 127,
// yet the password, host and path after them are still found.
TEST(CUrl, CutsOverLongFieldsAndStillFindsWhatFollows)
{
    const std::string longUser(200, 'u');
    const std::string longPassword(150, 'p');
    const std::string longHost(300, 'h');
    CUrl withUser(("http://" + longUser + ":" + longPassword + "@cam/x").c_str());
    EXPECT_EQ(std::string(withUser.user), longUser.substr(0, 127));
    EXPECT_EQ(std::string(withUser.password), longPassword.substr(0, 127));
    EXPECT_STREQ(withUser.host, "cam");
    EXPECT_STREQ(withUser.path, "/x");

    CUrl withHost(("http://" + longHost + ":81/y").c_str());
    EXPECT_EQ(std::string(withHost.host), longHost.substr(0, 255));
    EXPECT_EQ(withHost.port, 81);
    EXPECT_STREQ(withHost.path, "/y");
}

TEST(CUrl, WideTextsAreReadAsUtf8AndNullFails)
{
    CUrl wide(u"http://cam\u00e9ra/\u00fcber bild");
    EXPECT_EQ(wide.valid, 1);
    EXPECT_STREQ(wide.host, "cam\xc3\xa9ra");
    // The literal is split because "b" and "e" are hex digits and would be read as part of \xbc.
    // The UTF-8 bytes stay as they are; only the space is escaped.
    EXPECT_STREQ(wide.path, "/\xc3\xbc" "ber%20bild");

    // The cast chooses between the narrow and wide constructors.
    CUrl none(static_cast<const char*>(nullptr));
    EXPECT_EQ(none.valid, 0);
    EXPECT_EQ(none.path, nullptr);
    CUrl noneWide(static_cast<const char16_t*>(nullptr));
    EXPECT_EQ(noneWide.valid, 0);
}

// The argument decides whether https is accepted too. "http:/x" parses but has no host, and the
// port "8x" fails the parse, so both are refused.
TEST(CUrl, WebUrlNeedsTheSchemeAHostAndAPath)
{
    EXPECT_TRUE(CUrl("http://cam/x").IsWebUrl(false));
    EXPECT_FALSE(CUrl("https://cam/x").IsWebUrl(false));
    EXPECT_TRUE(CUrl("https://cam/x").IsWebUrl(true));
    EXPECT_FALSE(CUrl("http:/x").IsWebUrl(true));
    EXPECT_FALSE(CUrl("ftp://cam/x").IsWebUrl(true));
    EXPECT_FALSE(CUrl("http://cam:8x/").IsWebUrl(true));
}

} // namespace
