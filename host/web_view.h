// A web page shown over a rectangle of a window.
//
// The panel asks for a web view over a browser element and drives it with
// the browser keywords; how a page is fetched and drawn is the host's. The
// program installs the real one (InstallQtWebView), which loads the web
// engine from a module beside the program when a page first shows a
// browser; without it, or without a display to show it on, CreateWebView
// gives null and the page shows without a browser. Tests install a fake
// with SetWebViewFactory.
//
// Only http and https pages are ever loaded: Navigate refuses any other
// address, and so do links and scripts inside a page. The web engine runs
// with its sandbox.
//
// UI thread only.
#pragma once

#include "host/window.h"

#include <memory>
#include <string>
#include <string_view>

namespace host {

enum class ScrollAxis { Vertical, Horizontal };
// A line or a page towards the start (up, left) or the end, or all the way.
enum class ScrollStep { LineBack, LineForward, PageBack, PageForward, Start, End };

class WebView {
public:
    virtual ~WebView() = default; // closes the page

    // False (and nothing loaded) for an address that is not http or https.
    virtual bool Navigate(std::u16string_view url) = 0;
    virtual void Back() = 0;
    virtual void Forward() = 0;
    // The first page the view was sent to; nothing when it had none.
    virtual void Home() = 0;
    virtual void Refresh() = 0;
    virtual void Stop() = 0;
    virtual void Scroll(ScrollAxis axis, ScrollStep step) = 0;
    // The address shown now; empty before the first page.
    virtual std::u16string CurrentUrl() const = 0;
};

// rect is in parent's client coordinates.
using WebViewFactory = std::unique_ptr<WebView> (*)(HWND parent, const RECT& rect, void* context);
void SetWebViewFactory(WebViewFactory factory, void* context);

// Null when no web view can be shown.
std::unique_ptr<WebView> CreateWebView(HWND parent, const RECT& rect);

// The address as a web view loads it: an http or https URL, or one that
// names no scheme (taken as http, as a user typing it means), in its full
// form. False for every other scheme (file, data, javascript, ...) and for
// what is not an address at all.
bool NormaliseWebUrl(std::u16string_view url, std::u16string* normalised);

// Makes CreateWebView give the real web view (the program's choice).
void InstallQtWebView();

} // namespace host
