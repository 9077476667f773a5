/*
 * Shows a list of items as a modal Qt menu and returns the chosen id, unless an installed hook
 * answers instead. The hook is tested first, so it works without a screen.
 */
#include "host/popup_menu.h"

#include "host/qt_string.h"

#include <QAction>
#include <QApplication>
#include <QMenu>

namespace host {

namespace {

struct PopupMenuHookState {
    PopupMenuHook hook = nullptr;
    void* context = nullptr;
};
PopupMenuHookState g_menuHook;

} // namespace

uint32_t TrackPopupMenu(HWND owner, int32_t screenX, int32_t screenY, std::span<const MenuItem> items)
{
    if (g_menuHook.hook)
        return g_menuHook.hook(owner, screenX, screenY, items, g_menuHook.context);
    // Widgets need a QApplication; a plain QCoreApplication fails the cast.
    if (!ScreenEnabled() || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return 0;
    QMenu menu;
    for (const MenuItem& item : items) {
        if (item.id == 0) {
            menu.addSeparator();
            continue;
        }
        QString text = ToQString(item.text);
        const qsizetype tab = text.indexOf('\t');
        QAction* action = menu.addAction(tab < 0 ? text : text.left(tab));
        // An item text of Cut, tab, Ctrl-X becomes the label Cut with the shortcut Ctrl+X, the
        // form QKeySequence parses.
        if (tab >= 0)
            action->setShortcut(QKeySequence(text.mid(tab + 1).replace('-', '+')));
        action->setData(item.id);
    }
    const QAction* chosen = menu.exec(QPoint(screenX, screenY));
    // A dismissed menu gives null, hence 0.
    return chosen ? chosen->data().toUInt() : 0;
}

void SetPopupMenuHook(PopupMenuHook hook, void* context)
{
    g_menuHook.hook = hook;
    g_menuHook.context = context;
}

} // namespace host
