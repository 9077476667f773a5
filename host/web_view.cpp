/*
 * Creates web views through a replaceable factory and decides which addresses count as web pages.
 * CreateWebView gives null until SetWebViewFactory has installed a factory; NormaliseWebUrl uses
 * none of that state and can be called at any time.
 */
#include "host/web_view.h"

#include "host/qt_string.h"

#include <QUrl>

namespace host {

namespace {

struct WebViewState {
    WebViewFactory factory = nullptr;
    void* context = nullptr;
};
WebViewState g_webView;

} // namespace

void SetWebViewFactory(WebViewFactory factory, void* context)
{
    g_webView.factory = factory;
    g_webView.context = context;
}

std::unique_ptr<WebView> CreateWebView(HWND parent, const RECT& rect)
{
    if (!g_webView.factory || !IsWindow(parent))
        return nullptr;
    return g_webView.factory(parent, rect, g_webView.context);
}

bool NormaliseWebUrl(std::u16string_view url, std::u16string* normalised)
{
    const QString text = ToQString(url).trimmed();
    if (text.isEmpty())
        return false;
    // A text names a scheme when it starts with one and a colon that does
    // not begin a port number ("localhost:8080" names none).
    qsizetype at = 0;
    while (at < text.size() && (text[at].isLetterOrNumber() || text[at] == u'+' || text[at] == u'-' ||
                                text[at] == u'.'))
        ++at;
    const bool namesScheme = at > 0 && text[0].isLetter() && at < text.size() && text[at] == u':' &&
                             !(at + 1 < text.size() && text[at + 1].isDigit());
    // "example.com" names no scheme, so fromUserInput supplies http. "file:/x" stops at the colon
    // at index 4, names a scheme, and is refused below as neither http nor https.
    const QUrl parsed = namesScheme ? QUrl(text, QUrl::TolerantMode) : QUrl::fromUserInput(text);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || (scheme != u"http" && scheme != u"https") || parsed.host().isEmpty())
        return false;
    *normalised = FromQString(parsed.toString(QUrl::FullyEncoded));
    return true;
}

} // namespace host
