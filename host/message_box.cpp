/*
 * Shows a message by the first way that applies: an installed hook, standard error when no dialog
 * can be shown, or a modal Qt dialog. Without a hook the answer is IDOK. CreateDesktopApplication
 * has to succeed first for dialogs to appear, since QMessageBox needs a QApplication.
 */
#include "host/message_box.h"

#include "host/qt_string.h"
#include "host/text.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>

namespace host {

namespace {

struct MessageBoxState {
    MessageBoxHook hook = nullptr;
    void* context = nullptr;
};
MessageBoxState g_messageBox;

QMessageBox::Icon IconOf(uint32_t type)
{
    // The mask drops the other flags: 0x00040030 leaves 0x30, the warning icon.
    switch (type & kMessageBoxIconMask) {
    case MB_ICONERROR: return QMessageBox::Critical;
    case MB_ICONEXCLAMATION: return QMessageBox::Warning;
    case MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

QApplication* DialogApplication()
{
    // Null when there is no application yet and also when it is a plain QCoreApplication, which
    // cannot show widgets.
    return qobject_cast<QApplication*>(QCoreApplication::instance());
}

} // namespace

bool CreateDesktopApplication()
{
    if (QCoreApplication::instance())
        return DialogApplication() != nullptr;
    // Without a platform to talk to, Qt would end the process.
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        return false;
    // Static because Qt keeps referring to argc and argv for as long as the application lives.
    static int argc = 1;
    static char name[] = "quarro";
    static char* argv[] = {name, nullptr};
    // The web view draws with contexts shared with the application's.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    new QApplication(argc, argv);
    return DialogApplication() != nullptr;
}

int MessageBox(HWND owner, std::u16string_view text, std::u16string_view caption, uint32_t type)
{
    if (g_messageBox.hook)
        return g_messageBox.hook(owner, text, caption, type, g_messageBox.context);
    if (!ScreenEnabled() || !DialogApplication()) {
        std::fprintf(stderr, "%s: %s\n", Utf16ToUtf8(caption).c_str(), Utf16ToUtf8(text).c_str());
        return IDOK;
    }
    QMessageBox box(IconOf(type), ToQString(caption), ToQString(text), QMessageBox::Ok);
    // Set before exec, because changing a window flag hides a window already shown.
    if (type & MB_TOPMOST)
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
    return IDOK;
}

void SetMessageBoxHook(MessageBoxHook hook, void* context)
{
    g_messageBox.hook = hook;
    g_messageBox.context = context;
}

} // namespace host
