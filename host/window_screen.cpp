// The screen: each visible top-level window as a desktop window that shows
// its surface, and the desktop's mouse and key events turned into the
// window layer's input. Qt provides the desktop windows and the event
// source; the message loop waits in Qt's event dispatcher while the screen
// is on, so desktop events, posted messages and window timers all wake it.
#include "host/window.h"

#include "host/clock.h"
#include "host/display.h"
#include "host/qt_string.h"
#include "host/window_internal.h"
#include "host/window_screen_internal.h"

#include <QAbstractEventDispatcher>
#include <QBackingStore>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <climits>
#include <vector>

namespace host {

namespace {

struct KeyMapping {
    int qtKey;
    uint8_t virtualKey;
};

// Keys by their meaning; letters and digits are mapped by range below.
constexpr KeyMapping kKeys[] = {
    {Qt::Key_Escape, VK_ESCAPE},  {Qt::Key_Tab, VK_TAB},       {Qt::Key_Backtab, VK_TAB},
    {Qt::Key_Backspace, VK_BACK}, {Qt::Key_Return, VK_RETURN}, {Qt::Key_Enter, VK_RETURN},
    {Qt::Key_Insert, VK_INSERT},  {Qt::Key_Delete, VK_DELETE}, {Qt::Key_Home, VK_HOME},
    {Qt::Key_End, VK_END},        {Qt::Key_Left, VK_LEFT},     {Qt::Key_Up, VK_UP},
    {Qt::Key_Right, VK_RIGHT},    {Qt::Key_Down, VK_DOWN},     {Qt::Key_PageUp, VK_PRIOR},
    {Qt::Key_PageDown, VK_NEXT},  {Qt::Key_Space, VK_SPACE},   {Qt::Key_Shift, VK_SHIFT},
    {Qt::Key_Control, VK_CONTROL}, {Qt::Key_Alt, VK_MENU},
};

// Keys that mean something else on the numeric keypad.
constexpr KeyMapping kKeypadKeys[] = {
    {Qt::Key_Plus, VK_ADD},           {Qt::Key_Minus, VK_SUBTRACT}, {Qt::Key_Asterisk, VK_MULTIPLY},
    {Qt::Key_Slash, VK_DIVIDE},       {Qt::Key_Period, VK_DECIMAL}, {Qt::Key_Comma, VK_DECIMAL},
};

// Outside the keypad, the keys of the main block that carry these signs.
constexpr uint8_t kPlusKey = 0xBB;
constexpr uint8_t kMinusKey = 0xBD;

uint8_t VirtualKeyFor(int qtKey, bool keypad)
{
    if (keypad) {
        if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
            return uint8_t(VK_NUMPAD0 + (qtKey - Qt::Key_0));
        for (const KeyMapping& mapping : kKeypadKeys) {
            if (mapping.qtKey == qtKey)
                return mapping.virtualKey;
        }
    }
    if ((qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) || (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9))
        return uint8_t(qtKey);
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
        return uint8_t(VK_F1 + (qtKey - Qt::Key_F1));
    if (qtKey == Qt::Key_Plus)
        return kPlusKey;
    if (qtKey == Qt::Key_Minus)
        return kMinusKey;
    for (const KeyMapping& mapping : kKeys) {
        if (mapping.qtKey == qtKey)
            return mapping.virtualKey;
    }
    return 0;
}

class ScreenWindow final : public QWindow {
public:
    explicit ScreenWindow(HWND handle) : handle_(handle), store_(this) {}

    void Present(const QRect& area, HBITMAP surface)
    {
        if (!isExposed() || !surface)
            return;
        // The surface's rows are 32-bit B, G, R, X, top line first: Qt's
        // RGB32 layout, so it is shown without a conversion.
        const QImage image(surface->storage.get(), surface->width, surface->height, qsizetype(surface->stride),
                           QImage::Format_RGB32);
        const QRegion region(area);
        store_.beginPaint(region);
        QPainter painter(store_.paintDevice());
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(area.topLeft(), image, area);
        painter.end();
        store_.endPaint();
        store_.flush(region);
    }

protected:
    void exposeEvent(QExposeEvent*) override
    {
        if (host::Window* window = FindWindowRecord(handle_); window && window->surface)
            Present(QRect(0, 0, window->Width(), window->Height()), window->surface);
    }

    void resizeEvent(QResizeEvent*) override { store_.resize(size()); }

    void moveEvent(QMoveEvent*) override
    {
        if (host::Window* window = FindWindowRecord(handle_))
            NoteScreenPosition(window, geometry().x(), geometry().y());
    }

    void mousePressEvent(QMouseEvent* event) override { Button(event, true); }
    void mouseReleaseEvent(QMouseEvent* event) override { Button(event, false); }

    void mouseDoubleClickEvent(QMouseEvent* event) override
    {
        // Some platforms send the second press of a double click only as
        // this event; the window layer has no double clicks.
        const int key = event->button() == Qt::LeftButton ? VK_LBUTTON : VK_RBUTTON;
        if (!(GetAsyncKeyState(key) & 0x8000))
            Button(event, true);
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        const QPoint point = event->position().toPoint();
        InjectMouseMove(handle_, point.x(), point.y());
    }

    void keyPressEvent(QKeyEvent* event) override { Key(event, true); }

    void keyReleaseEvent(QKeyEvent* event) override
    {
        // Auto-repeat arrives as release and press pairs; the window layer
        // repeats key-down messages only.
        if (!event->isAutoRepeat())
            Key(event, false);
    }

    void focusOutEvent(QFocusEvent*) override
    {
        // Keys released elsewhere would otherwise stay down for good.
        for (int key = 3; key < 256; ++key) {
            if (GetAsyncKeyState(key) & 0x8000)
                InjectKey(handle_, uint8_t(key), false);
        }
    }

    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::Close) {
            PostMessage(handle_, WM_CLOSE, 0, 0);
            event->ignore();
            return true;
        }
        return QWindow::event(event);
    }

private:
    void Button(QMouseEvent* event, bool down)
    {
        if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton)
            return;
        const QPoint point = event->position().toPoint();
        InjectMouseButton(handle_, point.x(), point.y(),
                          event->button() == Qt::LeftButton ? MouseButton::Left : MouseButton::Right, down);
    }

    void Key(QKeyEvent* event, bool down)
    {
        if (const uint8_t key = VirtualKeyFor(event->key(), event->modifiers() & Qt::KeypadModifier))
            InjectKey(handle_, key, down, down && event->isAutoRepeat());
    }

    HWND handle_;
    QBackingStore store_;
};

struct ScreenState {
    bool enabled = false;
    std::atomic<QAbstractEventDispatcher*> dispatcher{nullptr};
    bool cursorVisible = true;
    int cursorCount = 0;
    CursorShape cursorShape = CursorShape::Arrow;
    int32_t headlessWidth = 1920;
    int32_t headlessHeight = 1080;
};

ScreenState g_screen;

ScreenWindow* ScreenWindowOf(Window* topLevel)
{
    return static_cast<ScreenWindow*>(topLevel->screenWindow);
}

Qt::WindowFlags FlagsOf(const Window* topLevel)
{
    Qt::WindowFlags flags = Qt::Window;
    if ((topLevel->style & WS_CAPTION) != WS_CAPTION)
        flags |= Qt::FramelessWindowHint;
    if (topLevel->exStyle & WS_EX_TOPMOST)
        flags |= Qt::WindowStaysOnTopHint;
    return flags;
}

QRegion RegionOf(const std::vector<RECT>& rects)
{
    std::vector<QRect> converted;
    converted.reserve(rects.size());
    for (const RECT& rect : rects)
        converted.emplace_back(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    QRegion region;
    // Rows in order with runs left to right: the banded order setRects takes.
    region.setRects(converted.data(), int(converted.size()));
    return region;
}

// What of the window the desktop shows: its shape, and with a colour key
// only the pixels that are not of the key. An empty region means the whole
// window.
QRegion MaskOf(const Window* topLevel)
{
    QRegion mask;
    if (topLevel->hasShape) {
        for (const RECT& rect : topLevel->shape.Rects())
            mask += QRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    }
    if (!topLevel->hasColourKey)
        return mask;
    QRegion visible = RegionOf(ColourKeyVisibleRuns(topLevel->surface, topLevel->colourKey));
    if (topLevel->hasShape)
        visible &= mask;
    // A window all of the key colour would otherwise show whole.
    return visible.isEmpty() ? QRegion(-1, -1, 1, 1) : visible;
}

void ApplyVisibility(ScreenWindow* screenWindow, const Window* topLevel)
{
    if (!(topLevel->style & WS_VISIBLE) || topLevel->Width() <= 0 || topLevel->Height() <= 0) {
        screenWindow->hide();
    } else if (topLevel->style & WS_MINIMIZE) {
        screenWindow->showMinimized();
    } else if (!screenWindow->isVisible() || (screenWindow->windowStates() & Qt::WindowMinimized)) {
        screenWindow->showNormal();
    }
}

} // namespace

bool EnableScreen()
{
    if (g_screen.enabled)
        return true;
    if (!ClaimUiThread() || !EnsureQtApplication<QGuiApplication>())
        return false;
    g_screen.dispatcher.store(QAbstractEventDispatcher::instance());
    g_screen.enabled = true;
    for (Window* top : TopLevelWindows())
        ScreenSync(top);
    return true;
}

bool ScreenEnabled()
{
    return g_screen.enabled;
}

bool ScreenActive()
{
    return g_screen.enabled;
}

void SetHeadlessScreenSize(int32_t width, int32_t height)
{
    g_screen.headlessWidth = width;
    g_screen.headlessHeight = height;
}

void ScreenSync(Window* topLevel)
{
    if (!g_screen.enabled)
        return;
    ScreenWindow* screenWindow = ScreenWindowOf(topLevel);
    if (!screenWindow) {
        screenWindow = new ScreenWindow(topLevel->handle);
        topLevel->screenWindow = screenWindow;
    }
    const Qt::WindowFlags flags = FlagsOf(topLevel);
    if (screenWindow->flags() != flags)
        screenWindow->setFlags(flags);
    screenWindow->setTitle(ToQString(topLevel->text));
    const QRect geometry(topLevel->rect.left, topLevel->rect.top, topLevel->Width(), topLevel->Height());
    // A window of the program has the size its program gives it.
    screenWindow->setMinimumSize(geometry.size());
    screenWindow->setMaximumSize(geometry.size());
    if (screenWindow->geometry() != geometry)
        screenWindow->setGeometry(geometry);
    screenWindow->setMask(MaskOf(topLevel));
    screenWindow->setCursor(g_screen.cursorVisible ? Qt::ArrowCursor : Qt::BlankCursor);
    ApplyVisibility(screenWindow, topLevel);
}

void ScreenPresent(Window* topLevel, const RECT& area)
{
    ScreenWindow* screenWindow = g_screen.enabled ? ScreenWindowOf(topLevel) : nullptr;
    if (!screenWindow)
        return;
    // The colour key's pixels may have moved with what was drawn.
    if (topLevel->hasColourKey)
        screenWindow->setMask(MaskOf(topLevel));
    screenWindow->Present(QRect(area.left, area.top, area.right - area.left, area.bottom - area.top),
                          topLevel->surface);
}

QWindow* ScreenQWindow(Window* topLevel)
{
    return g_screen.enabled && topLevel ? ScreenWindowOf(topLevel) : nullptr;
}

void ScreenForget(Window* topLevel)
{
    delete ScreenWindowOf(topLevel);
    topLevel->screenWindow = nullptr;
}

void ScreenRaise(Window* topLevel)
{
    if (ScreenWindow* screenWindow = ScreenWindowOf(topLevel)) {
        screenWindow->raise();
        screenWindow->requestActivate();
    }
}

void ScreenStartMove(Window* topLevel)
{
    if (ScreenWindow* screenWindow = ScreenWindowOf(topLevel))
        screenWindow->startSystemMove();
}

void ScreenSetCursorVisible(bool visible)
{
    g_screen.cursorVisible = visible;
    for (Window* top : TopLevelWindows()) {
        if (ScreenWindow* screenWindow = ScreenWindowOf(top))
            screenWindow->setCursor(visible ? Qt::ArrowCursor : Qt::BlankCursor);
    }
}

void ScreenWait(uint32_t timeoutMs)
{
    if (!g_screen.enabled)
        return;
    if (timeoutMs == 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return;
    }
    // The timer's event ends the wait when no other event does first.
    QTimer timer;
    if (timeoutMs != kInfinite) {
        timer.setSingleShot(true);
        timer.start(int(std::min<uint32_t>(timeoutMs, INT_MAX)));
    }
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void ScreenWake()
{
    if (QAbstractEventDispatcher* dispatcher = g_screen.dispatcher.load())
        dispatcher->wakeUp();
}

bool ScreenSize(int32_t* width, int32_t* height)
{
    if (!g_screen.enabled || !QGuiApplication::primaryScreen())
        return false;
    const QSize size = QGuiApplication::primaryScreen()->size();
    *width = size.width();
    *height = size.height();
    return true;
}

int ShowCursor(bool show)
{
    g_screen.cursorCount += show ? 1 : -1;
    const bool visible = g_screen.cursorCount >= 0;
    if (visible != g_screen.cursorVisible)
        ScreenSetCursorVisible(visible);
    return g_screen.cursorCount;
}

CursorShape SetCursor(CursorShape shape)
{
    const CursorShape before = g_screen.cursorShape;
    if (shape == before)
        return before;
    g_screen.cursorShape = shape;
    // An override cursor covers every window of the program at once, also
    // those made while it is shown.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        if (shape == CursorShape::Wait)
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QGuiApplication::restoreOverrideCursor();
    }
    return before;
}

int GetSystemMetrics(int index)
{
    int32_t width = g_screen.headlessWidth, height = g_screen.headlessHeight;
    ScreenSize(&width, &height);
    switch (index) {
    case SM_CXSCREEN: return width;
    case SM_CYSCREEN: return height;
    default: return 0;
    }
}

} // namespace host
