// The web view module: a web engine view as a native child of the desktop
// window that shows the parent's top-level surface, placed over the
// parent's rectangle. The page gets the pointer and keys over its area from
// the desktop directly. The program loads this module when a page first
// shows a browser (web_view_loader.cpp).
#include "host/qt_string.h"
#include "host/web_view_module_internal.h"

#include <QApplication>
#include <QOpenGLContext>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <QWindow>

// Qt's global share context, from its GUI library.
QOpenGLContext* qt_gl_global_share_context();
void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace host {

namespace {

constexpr int kLineStepPixels = 40;

bool IsWebScheme(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https";
}

// Links, redirects, forms and scripts of a page reach http and https pages
// only; frames may also stay empty.
class WebPage final : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override
    {
        return IsWebScheme(url) || (!isMainFrame && url.toString() == u"about:blank");
    }
};

// Keeps the web view's native window inside the desktop window: the web
// engine remakes the view's window when its drawing surface arrives, and
// the new one would otherwise lie on the desktop itself.
class Placement final : public QObject {
public:
    Placement(QWidget* view, QWindow* screen, const QRect& geometry) : view_(view), screen_(screen), geometry_(geometry)
    {
        view->installEventFilter(this);
    }

    void Apply()
    {
        if (!view_ || !screen_ || !view_->windowHandle() || view_->windowHandle()->parent() == screen_)
            return;
        view_->windowHandle()->setParent(screen_);
        view_->setGeometry(geometry_);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::WinIdChange || type == QEvent::Show || type == QEvent::PlatformSurface)
            QMetaObject::invokeMethod(this, [this] { Apply(); }, Qt::QueuedConnection);
        return false;
    }

private:
    QPointer<QWidget> view_;
    QPointer<QWindow> screen_;
    QRect geometry_;
};

class QtWebView final : public WebView {
public:
    QtWebView(QWebEngineView* view, QWindow* screen, const QRect& geometry,
              bool (*normalise)(std::u16string_view, std::u16string*))
        : view_(view), placement_(view, screen, geometry), normalise_(normalise)
    {
        view_->setPage(new WebPage(view_));
    }

    ~QtWebView() override
    {
        // The desktop window may have taken the view with it already.
        delete view_.data();
    }

    void Place() { placement_.Apply(); }

    bool Navigate(std::u16string_view url) override
    {
        std::u16string address;
        if (!view_ || !normalise_(url, &address))
            return false;
        if (home_.isEmpty())
            home_ = ToQString(address);
        view_->load(QUrl(ToQString(address)));
        return true;
    }

    void Back() override { Act(QWebEnginePage::Back); }
    void Forward() override { Act(QWebEnginePage::Forward); }
    void Refresh() override { Act(QWebEnginePage::Reload); }
    void Stop() override { Act(QWebEnginePage::Stop); }

    void Home() override
    {
        if (view_ && !home_.isEmpty())
            view_->load(QUrl(home_));
    }

    void Scroll(ScrollAxis axis, ScrollStep step) override
    {
        if (!view_)
            return;
        const bool vertical = axis == ScrollAxis::Vertical;
        const QString page = vertical ? QStringLiteral("window.innerHeight") : QStringLiteral("window.innerWidth");
        const QString end = vertical ? QStringLiteral("document.documentElement.scrollHeight")
                                     : QStringLiteral("document.documentElement.scrollWidth");
        QString distance;
        switch (step) {
        case ScrollStep::LineBack: distance = QString::number(-kLineStepPixels); break;
        case ScrollStep::LineForward: distance = QString::number(kLineStepPixels); break;
        case ScrollStep::PageBack: distance = "-" + page; break;
        case ScrollStep::PageForward: distance = page; break;
        case ScrollStep::Start: distance = "-" + end; break;
        case ScrollStep::End: distance = end; break;
        }
        // In the application's own script world: the page's scripts can
        // neither see nor replace what runs here.
        view_->page()->runJavaScript(vertical ? "window.scrollBy(0, " + distance + ");"
                                              : "window.scrollBy(" + distance + ", 0);",
                                     QWebEngineScript::ApplicationWorld);
    }

    std::u16string CurrentUrl() const override
    {
        return view_ ? FromQString(view_->url().toString()) : std::u16string();
    }

private:
    void Act(QWebEnginePage::WebAction action)
    {
        if (view_)
            view_->triggerPageAction(action);
    }

    QPointer<QWebEngineView> view_;
    Placement placement_;
    bool (*normalise_)(std::u16string_view, std::u16string*);
    QString home_;
};

// The engine draws with a context shared with the application's. Asking Qt
// for that at the application's start would load the GL driver and its
// threads (gigabytes of address space) into every start of the program, so
// the context is made here, when the first web view is: Qt's own function
// for it, which its start calls when asked, is public in its library.
bool ShareContextReady()
{
    static const bool ready = [] {
        if (qt_gl_global_share_context())
            return true;
        auto* context = new QOpenGLContext;
        if (!context->create()) {
            delete context;
            return false;
        }
        qt_gl_set_global_share_context(context);
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        return true;
    }();
    return ready;
}

} // namespace

} // namespace host

extern "C" __attribute__((visibility("default"))) host::WebView* QuarroCreateWebView(
    const host::WebViewModuleRequest* request)
{
    // Web views are widgets: they need the desktop application.
    if (!request || !request->screen || !request->normalise ||
        !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return nullptr;
    if (!host::ShareContextReady())
        return nullptr;
    const QRect geometry(request->x, request->y, request->width, request->height);
    auto* view = new QWebEngineView;
    auto* webView = new host::QtWebView(view, request->screen, geometry, request->normalise);
    view->setAttribute(Qt::WA_NativeWindow);
    view->winId();
    // Shown first: showing a top-level widget would take its native window
    // back out of the desktop window. The desktop window may not be on the
    // desktop yet (the page shows before the main window): its native
    // window is made now, or the web view would land on the desktop itself.
    view->show();
    if (!request->screen->handle())
        request->screen->create();
    webView->Place();
    return webView;
}
