// The program's web views come from its web view module, loaded beside the
// program's file when a page first shows a browser; without the module, or
// without a desktop window to lie in, the page shows without a browser.
#include "host/files.h"
#include "host/text.h"
#include "host/trace_sink.h"
#include "host/web_view_module_internal.h"
#include "host/window_internal.h"
#include "host/window_screen_internal.h"

#include <QApplication>

#include <dlfcn.h>

namespace host {

namespace {

// Looked up once: a module that cannot be loaded is not tried again at
// every page.
WebViewModuleEntry ModuleEntry()
{
    static const WebViewModuleEntry entry = [] () -> WebViewModuleEntry {
        // Beside the program only, never found along a search path.
        const std::string program = ProgramPath();
        const std::string path = program.empty() ? std::string() : JoinPath(ParentOf(program), kWebViewModuleName);
        void* module = path.empty() ? nullptr : ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        void* symbol = module ? ::dlsym(module, kWebViewModuleEntry) : nullptr;
        if (!symbol) {
            const char* reason = ::dlerror();
            TraceSinkWrite(Utf8ToUtf16("WebView: no browser, the module " + path + " cannot be used: " +
                                       (reason ? reason : "no entry") + "\r\n"));
            return nullptr;
        }
        // Kept loaded for the process: the engine's threads outlive the views.
        return reinterpret_cast<WebViewModuleEntry>(symbol);
    }();
    return entry;
}

std::unique_ptr<WebView> CreateModuleWebView(HWND parent, const RECT& rect, void*)
{
    Window* window = FindWindowRecord(parent);
    QWindow* screen = window ? ScreenQWindow(TopLevelOf(window)) : nullptr;
    // Web views are widgets: they need the desktop application and a
    // desktop window to lie on.
    if (!screen || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return nullptr;
    const WebViewModuleEntry entry = ModuleEntry();
    if (!entry)
        return nullptr;
    const POINT origin = SurfaceOrigin(window);
    const WebViewModuleRequest request{screen, origin.x + rect.left, origin.y + rect.top, rect.right - rect.left,
                                       rect.bottom - rect.top, NormaliseWebUrl};
    return std::unique_ptr<WebView>(entry(&request));
}

} // namespace

void InstallQtWebView()
{
    SetWebViewFactory(CreateModuleWebView, nullptr);
}

} // namespace host
