/*
 * Runs modal dialogs and property sheets on a DialogSession, which holds the pages, the current
 * page and the result, and knows nothing of widgets. RunDialog and RunPropertySheet build the
 * session, and RunSession hands it to an installed hook, cancels it when there is no screen, or
 * shows it through DesktopDialog. User actions reach the session first, handlers answer by
 * changing their DialogPage, and Sync then copies that state into the widgets. A result of 0 means
 * the session still runs; once it is set, further clicks, typing and page changes are ignored.
 */
#include "host/dialogs.h"

#include "host/message_box.h"
#include "host/qt_string.h"
#include "host/resources.h"
#include "host/text.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace host {

namespace {

// Both fields are replaced together by SetDialogHook. A null hook sends sessions to the desktop or
// headless path.
struct DialogHookState {
    DialogHook hook = nullptr;
    void* context = nullptr;
};
DialogHookState g_dialogHook;

// The kinds that report clicks to a handler and whose text is a fixed caption, not page state.
bool IsButtonKind(DialogControlKind kind)
{
    return kind == DialogControlKind::Button || kind == DialogControlKind::CheckBox;
}

// The desktop dialog over a session: widgets built from the templates,
// every user action passed to the session, and the session's state shown
// again after each.
class DesktopDialog {
public:
    // Widgets for all pages are built at once, although a page's OnInit runs only when it is first
    // selected. The session is held by reference and must outlive this object.
    explicit DesktopDialog(DialogSession& session) : session_(session)
    {
        dialog_.setWindowTitle(ToQString(session.Caption()));
        auto* layout = new QVBoxLayout(&dialog_);
        // A single page gets no tab bar; tabs_ then stays null, which Sync checks for.
        if (session.PageCount() == 1) {
            layout->addWidget(BuildPage(0));
        } else {
            tabs_ = new QTabWidget;
            for (size_t i = 0; i < session.PageCount(); ++i)
                tabs_->addTab(BuildPage(i), ToQString(session.Page(i).Template().title));
            // Set before the signal is connected, so that choosing the start page does not come
            // back as a user's page change.
            tabs_->setCurrentIndex(int(session.CurrentPage()));
            QObject::connect(tabs_, &QTabWidget::currentChanged, [this](int index) {
                // Qt reports -1 when no tab is current. Sync follows because the first visit to a
                // page runs its OnInit, which may change what the widgets must show.
                if (index >= 0)
                    session_.SelectPage(size_t(index));
                Sync();
            });
            layout->addWidget(tabs_);
        }
        // The first page's template decides about Cancel for the whole sheet.
        const bool cancel = session.Page(0).Template().cancelButton;
        auto* buttons = new QDialogButtonBox(cancel ? QDialogButtonBox::Ok | QDialogButtonBox::Cancel
                                                    : QDialogButtonBox::Ok);
        // Enter presses this button from anywhere in the dialog, as template buttons have
        // autoDefault turned off.
        buttons->button(QDialogButtonBox::Ok)->setDefault(true);
        QObject::connect(buttons, &QDialogButtonBox::accepted, [this] { Act(IDOK); });
        QObject::connect(buttons, &QDialogButtonBox::rejected, [this] { Act(IDCANCEL); });
        // Escape and the window's close button cancel.
        QObject::connect(&dialog_, &QDialog::rejected, [this] {
            // Act's own done() also emits rejected for a cancelled session, but by then the
            // session has ended.
            if (!session_.Ended())
                session_.Click(IDCANCEL);
        });
        layout->addWidget(buttons);
        // The start page's OnInit ran in the session's constructor, before these widgets existed,
        // so its changes are shown now.
        Sync();
    }

    // Blocks in Qt's nested event loop until the dialog closes, then returns the session's result,
    // which is no longer 0 by then.
    int Exec()
    {
        // Centred over its owner, as far as the owner is known.
        host::RECT owner;
        if (host::GetWindowRect(session_.Owner(), &owner)) {
            // The dialog takes its final size first, since centring needs it. With an owner from
            // 100 to 900 and a width of 300, left becomes (1000 - 300) / 2 = 350, which leaves 250
            // on either side.
            dialog_.adjustSize();
            dialog_.move((owner.left + owner.right - dialog_.width()) / 2,
                         (owner.top + owner.bottom - dialog_.height()) / 2);
        }
        dialog_.exec();
        // Empties the widgets' own copies of passwords. clear() does not emit textEdited, so the
        // session's text is unaffected.
        for (const Widget& w : widgets_) {
            if (w.kind == DialogControlKind::Password)
                static_cast<QLineEdit*>(w.widget)->clear();
        }
        // A dialog closed without the session having ended counts as cancelled.
        if (!session_.Ended())
            session_.Click(IDCANCEL);
        return session_.Result();
    }

private:
    // Ties a widget to the page and id whose state it shows. Qt's parent widgets own the pointer.
    struct Widget {
        size_t page;
        int id;
        QWidget* widget;
        DialogControlKind kind;
    };

    QWidget* BuildPage(size_t index)
    {
        auto* page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        for (const DialogControl& control : session_.Page(index).Template().controls) {
            QWidget* widget = BuildControl(index, control);
            layout->addWidget(widget);
            // Controls with id 0 have no state in the page. If they were listed, Sync would find
            // them not enabled and grey them out.
            if (control.id != 0)
                widgets_.push_back({index, control.id, widget, control.kind});
        }
        // Takes up spare height, so that the controls of a short page stay together at the top.
        layout->addStretch();
        return page;
    }

    // The signal handlers capture page and id by value, because the template control is only
    // borrowed for this call.
    QWidget* BuildControl(size_t page, const DialogControl& control)
    {
        const int id = control.id;
        switch (control.kind) {
        case DialogControlKind::Edit:
        case DialogControlKind::Password: {
            auto* edit = new QLineEdit;
            if (control.kind == DialogControlKind::Password)
                edit->setEchoMode(QLineEdit::Password);
            // 0 leaves Qt's own default limit in place. DialogPage::SetText cuts to the same
            // length.
            if (control.maxLength)
                edit->setMaxLength(int(control.maxLength));
            // The pattern also matches empty text, so the field can be emptied. The edit is the
            // validator's parent and frees it.
            if (control.digitsOnly)
                edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
            // textEdited fires for the user's typing but not for setText, so Sync cannot loop back
            // here. Typing updates the page without telling the handler.
            QObject::connect(edit, &QLineEdit::textEdited, [this, page, id](const QString& text) {
                session_.Page(page).SetText(id, FromQString(text));
            });
            return edit;
        }
        case DialogControlKind::CheckBox: {
            auto* box = new QCheckBox(ToQString(control.text));
            // Qt has already flipped the box here. The session flips its own mark, and Sync then
            // sets the box from the session, whose value decides.
            QObject::connect(box, &QCheckBox::clicked, [this, id] { Act(id); });
            return box;
        }
        case DialogControlKind::Button: {
            auto* button = new QPushButton(ToQString(control.text));
            // Otherwise a focused button in a QDialog would take Enter away from OK.
            button->setAutoDefault(false);
            QObject::connect(button, &QPushButton::clicked, [this, id] { Act(id); });
            return button;
        }
        case DialogControlKind::Icon: {
            auto* label = new QLabel;
            const std::span<const uint8_t> icon = FindResource("ICON", control.iconId);
            QPixmap pixmap;
            // A missing or undecodable image leaves an empty label in the layout.
            if (!icon.empty() && pixmap.loadFromData(icon.data(), uint32_t(icon.size())))
                label->setPixmap(pixmap);
            return label;
        }
        case DialogControlKind::Label: break;
        }
        auto* label = new QLabel(ToQString(control.text));
        label->setWordWrap(true);
        return label;
    }

    // Clicks go to the session's current page, which is the visible one. If the session goes on,
    // the handler may have changed several controls or refused OK, so everything is synced.
    void Act(int id)
    {
        session_.Click(id);
        if (session_.Ended()) {
            dialog_.done(session_.Result() == IDOK ? QDialog::Accepted : QDialog::Rejected);
            return;
        }
        Sync();
    }

    // The session's state into the widgets, without signals.
    void Sync()
    {
        // The session can change pages by itself: when OK is pressed on page 0 and page 2 refuses,
        // page 2 becomes current. Signals are blocked so that this is not taken for another
        // selection.
        if (tabs_ && tabs_->currentIndex() != int(session_.CurrentPage())) {
            const QSignalBlocker block(tabs_);
            tabs_->setCurrentIndex(int(session_.CurrentPage()));
        }
        for (const Widget& w : widgets_) {
            DialogPage& page = session_.Page(w.page);
            const QSignalBlocker block(w.widget);
            w.widget->setEnabled(page.Enabled(w.id));
            if (auto* edit = qobject_cast<QLineEdit*>(w.widget)) {
                const QString text = ToQString(page.Text(w.id));
                // setText moves the cursor to the end and drops the undo history, so it is called
                // only when the text really differs.
                if (edit->text() != text)
                    edit->setText(text);
            } else if (auto* box = qobject_cast<QCheckBox*>(w.widget)) {
                box->setChecked(page.Checked(w.id));
            } else if (w.kind == DialogControlKind::Label) {
                static_cast<QLabel*>(w.widget)->setText(ToQString(page.Text(w.id)));
            }
        }
    }

    DialogSession& session_;
    QDialog dialog_;
    QTabWidget* tabs_ = nullptr;
    std::vector<Widget> widgets_;
};

// The hook comes before the screen check, so it works without any display.
int RunSession(DialogSession& session)
{
    if (g_dialogHook.hook) {
        g_dialogHook.hook(session, g_dialogHook.context);
        if (!session.Ended())
            session.Click(IDCANCEL);
        return session.Result();
    }
    // Widgets need a QApplication; a plain QCoreApplication does not suffice.
    if (!ScreenEnabled() || !qobject_cast<QApplication*>(QCoreApplication::instance())) {
        std::fprintf(stderr, "%s: no display to ask on, cancelled\n", Utf16ToUtf8(session.Caption()).c_str());
        session.Click(IDCANCEL);
        return session.Result();
    }
    DesktopDialog dialog(session);
    return dialog.Exec();
}

} // namespace

DialogPage::DialogPage(const DialogTemplate& page) : template_(page)
{
    for (const DialogControl& control : page.controls) {
        if (control.id == 0)
            continue;
        // Creates the entry enabled and unchecked. Controls that share an id share one state.
        State& state = states_[control.id];
        state.maxLength = control.maxLength;
        // Labels start with the template's text so that handlers can change it later. Edits start
        // empty whatever their template says, and captions stay in the template.
        if (!IsButtonKind(control.kind) && control.kind != DialogControlKind::Edit &&
            control.kind != DialogControlKind::Password)
            state.text = control.text;
    }
}

namespace {

// Writes through a volatile pointer, because the compiler could drop plain writes to memory that
// is not read again. clear() alone would leave the characters in the buffer.
void WipeText(std::u16string* text)
{
    volatile char16_t* units = text->data();
    for (size_t i = 0; i < text->size(); ++i)
        units[i] = 0;
    text->clear();
}

} // namespace

DialogPage::~DialogPage()
{
    for (auto& [id, state] : states_)
        WipeText(&state.text);
}

// Returns a copy. An unknown id gives empty text, just as it reads as unchecked and disabled
// below; Has tells the difference.
std::u16string DialogPage::Text(int id) const
{
    const auto found = states_.find(id);
    return found == states_.end() ? std::u16string() : found->second.text;
}

void DialogPage::SetText(int id, std::u16string_view text)
{
    const auto found = states_.find(id);
    if (found == states_.end())
        return;
    const uint32_t limit = found->second.maxLength;
    // Wiped before the assignment, which may free the old buffer and so put it out of reach. With
    // a limit of 4, "12345" is stored as "1234"; 0 means no limit.
    WipeText(&found->second.text);
    found->second.text.assign(limit && text.size() > limit ? text.substr(0, limit) : text);
}

bool DialogPage::Checked(int id) const
{
    const auto found = states_.find(id);
    return found != states_.end() && found->second.checked;
}

void DialogPage::SetChecked(int id, bool checked)
{
    if (const auto found = states_.find(id); found != states_.end())
        found->second.checked = checked;
}

bool DialogPage::Enabled(int id) const
{
    const auto found = states_.find(id);
    return found != states_.end() && found->second.enabled;
}

// Handlers can also change disabled controls through the page; the check for enabled is in the
// session's Type and Click.
void DialogPage::Enable(int id, bool enabled)
{
    if (const auto found = states_.find(id); found != states_.end())
        found->second.enabled = enabled;
}

bool DialogPage::Has(int id) const
{
    return states_.count(id) != 0;
}

// Copies the templates but keeps the handler pointers, so handlers must outlive the session. A
// handler may be null.
DialogSession::DialogSession(HWND owner, std::u16string_view caption, std::span<SheetPage> pages, int startPage)
    : owner_(owner), caption_(caption)
{
    for (const SheetPage& page : pages) {
        pages_.emplace_back(page.page);
        handlers_.push_back(page.handler);
    }
    // With three pages, a start of 7 becomes 2 and -1 becomes 0. OnInit of that page runs inside
    // this constructor.
    if (!pages_.empty())
        SelectPage(size_t(std::clamp<int>(startPage, 0, int(pages_.size()) - 1)));
}

void DialogSession::SelectPage(size_t index)
{
    if (index >= pages_.size() || Ended())
        return;
    current_ = index;
    DialogPage& page = pages_[index];
    // The flag makes OnInit run once per page, and also tells Click which pages to ask on OK.
    if (!page.initialised) {
        page.initialised = true;
        if (handlers_[index])
            handlers_[index]->OnInit(page);
    }
}

void DialogSession::Type(int id, std::u16string_view text)
{
    if (!Ended() && !pages_.empty() && Current().Enabled(id))
        Current().SetText(id, text);
}

void DialogSession::Click(int id)
{
    if (Ended())
        return;
    // Cancel ends the session without asking any handler.
    if (id == IDCANCEL) {
        result_ = IDCANCEL;
        return;
    }
    if (id == IDOK) {
        // The current page answers last, as its apply comes last.
        std::vector<size_t> order;
        for (size_t i = 0; i < pages_.size(); ++i) {
            if (i != current_)
                order.push_back(i);
        }
        // With three pages and page 1 current, the order is 0, 2, 1.
        order.push_back(current_);
        for (const size_t index : order) {
            // Pages never shown or without a handler count as agreeing. After a refusal the next
            // OK asks all pages again, so OnOk can run more than once on a page that had agreed.
            if (!pages_[index].initialised || !handlers_[index] || handlers_[index]->OnOk(pages_[index]))
                continue;
            current_ = index;
            return;
        }
        result_ = IDOK;
        return;
    }
    if (pages_.empty() || !Current().Has(id) || !Current().Enabled(id))
        return;
    // The page's state does not record the kind, so it is looked up in the template; the first
    // control with this id decides.
    for (const DialogControl& control : Current().Template().controls) {
        if (control.id != id)
            continue;
        if (control.kind == DialogControlKind::CheckBox)
            Current().SetChecked(id, !Current().Checked(id));
        if (IsButtonKind(control.kind) && handlers_[current_])
            handlers_[current_]->OnClicked(Current(), id);
        return;
    }
}

// Treats the dialog as a sheet of one page, captioned with the template's title.
int RunDialog(HWND owner, const DialogTemplate& dialog, DialogHandler& handler)
{
    SheetPage page{dialog, &handler};
    DialogSession session(owner, dialog.title, std::span(&page, 1), 0);
    return RunSession(session);
}

int RunPropertySheet(HWND owner, std::u16string_view caption, std::span<SheetPage> pages, int startPage,
                     size_t* endPage)
{
    DialogSession session(owner, caption, pages, startPage);
    const int result = RunSession(session);
    // Written for a cancelled sheet as well.
    if (endPage)
        *endPage = session.CurrentPage();
    return result;
}

// The hook stays in force for all later sessions until it is replaced.
void SetDialogHook(DialogHook hook, void* context)
{
    g_dialogHook.hook = hook;
    g_dialogHook.context = context;
}

} // namespace host
