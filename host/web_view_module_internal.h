// The contract between the program and its web view module,
// libquarro_webview.so, which holds the web engine: the engine is large
// (linked in, it reserves gigabytes of address space and starts dozens of
// threads at every start), so the program loads it only when a page first
// shows a browser. Both sides are built together from this header.
#pragma once

#include "host/web_view.h"

#include <string>
#include <string_view>

class QWindow;

namespace host {

inline constexpr char kWebViewModuleName[] = "libquarro_webview.so";
inline constexpr char kWebViewModuleEntry[] = "QuarroCreateWebView";

struct WebViewModuleRequest {
    QWindow* screen;                   // the desktop window the view lies in
    int x, y, width, height;           // on that window's surface
    bool (*normalise)(std::u16string_view url, std::u16string* normalised); // NormaliseWebUrl
};

// The module's one entry: a new web view, or null. The caller owns it.
using WebViewModuleEntry = WebView* (*)(const WebViewModuleRequest* request);

} // namespace host
