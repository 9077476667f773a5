/*
 * Checks which addresses the web view accepts, in what form they come back, and that no view is
 * created without a factory. Each row pairs an input with its normalised address, or with nothing
 * where it must be refused.
 */
#include "host/web_view.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(WebView, OnlyHttpAndHttpsAddressesAreLoaded)
{
    // The scheme and host become lower case while the rest keeps its form, outer blanks go, and an
    // inner blank becomes %20. In "localhost:8080/x" the part before the colon is a host and must
    // not be taken for a scheme.
    const struct {
        std::u16string url;
        std::optional<std::u16string> loaded;
    } cases[] = {
        {u"http://example.test/", u"http://example.test/"},
        {u"HTTPS://Example.test/x?y=1#z", u"https://example.test/x?y=1#z"},
        {u"  http://example.test/a b  ", u"http://example.test/a%20b"},
        // An address without a scheme is a web address.
        {u"www.example.test", u"http://www.example.test"},
        {u"localhost:8080/x", u"http://localhost:8080/x"},
        {u"192.0.2.7:81", u"http://192.0.2.7:81"},
        {u"file:///etc/passwd", std::nullopt},
        {u"FILE:/etc/passwd", std::nullopt},
        {u"/etc/passwd", std::nullopt},
        {u"javascript:alert(1)", std::nullopt},
        {u"data:text/html,hi", std::nullopt},
        {u"ftp://example.test/", std::nullopt},
        {u"about:blank", std::nullopt},
        {u"C:\\windows\\embrox.exe", std::nullopt},
        {u"http://", std::nullopt},
        {u"", std::nullopt},
        {u"   ", std::nullopt},
    };
    for (const auto& c : cases) {
        // Narrowing character by character is enough because the table is all ASCII.
        SCOPED_TRACE(std::string(c.url.begin(), c.url.end()));
        // A refusal must leave the output as it was, which this marker shows.
        std::u16string loaded = u"untouched";
        const bool accepted = host::NormaliseWebUrl(c.url, &loaded);
        EXPECT_EQ(accepted, c.loaded.has_value());
        if (c.loaded)
            EXPECT_EQ(std::string(loaded.begin(), loaded.end()), std::string(c.loaded->begin(), c.loaded->end()));
        else
            EXPECT_EQ(loaded, u"untouched");
    }
}

TEST(WebView, WithoutAFactoryThereIsNoWebView)
{
    // Clears the factory first, so the result does not depend on what ran before.
    host::SetWebViewFactory(nullptr, nullptr);
    EXPECT_EQ(host::CreateWebView(host::HWND(), host::RECT{0, 0, 10, 10}), nullptr);
}

} // namespace
