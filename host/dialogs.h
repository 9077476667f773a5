// Modal dialogs and property sheets built from templates of controls, as
// the panel's dialog resources describe them: each control has the id the
// program drives it by.
//
// A dialog's state (texts, check marks, enabled flags) lives in a
// DialogPage; the handler reads and changes it there, and with the screen
// on a desktop dialog shows it and feeds the user's edits back. Enter
// presses the default button (OK), Escape cancels, Tab moves between the
// controls. Headless, no dialog can be shown: the dialog is initialised,
// its title goes to standard error and it ends as cancelled. Tests install
// a hook that plays the user on the initialised dialog.
#pragma once

#include "host/window.h"

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace host {

inline constexpr int IDCANCEL = 2;

enum class DialogControlKind { Label, Edit, Password, CheckBox, Button, Icon };

struct DialogControl {
    int id = 0; // 0 for labels that nothing drives
    DialogControlKind kind = DialogControlKind::Label;
    std::u16string text;
    uint32_t maxLength = 0; // edits; 0 no limit
    bool digitsOnly = false;
    uint32_t iconId = 0; // the ICON resource an icon shows
};

struct DialogTemplate {
    std::u16string title;
    std::vector<DialogControl> controls;
    bool cancelButton = true; // OK alone closes an About box
};

// One dialog's or one sheet page's controls.
// Texts are wiped when they are replaced and when the page goes, since a
// password edit holds a secret.
class DialogPage {
public:
    explicit DialogPage(const DialogTemplate& page);
    ~DialogPage();
    DialogPage(const DialogPage& other) = default;
    DialogPage(DialogPage&& other) noexcept = default;
    DialogPage& operator=(const DialogPage& other) = default;

    std::u16string Text(int id) const;
    // Cut to the control's maximum length.
    void SetText(int id, std::u16string_view text);
    bool Checked(int id) const;
    void SetChecked(int id, bool checked);
    bool Enabled(int id) const;
    void Enable(int id, bool enabled);
    bool Has(int id) const;

    const DialogTemplate& Template() const { return template_; }
    bool initialised = false;

private:
    struct State {
        std::u16string text;
        bool checked = false;
        bool enabled = true;
        uint32_t maxLength = 0;
    };
    DialogTemplate template_;
    std::map<int, State> states_;
};

class DialogHandler {
public:
    virtual ~DialogHandler() = default;
    virtual void OnInit(DialogPage&) {}
    // A check box (after its mark changed) or a push button other than OK
    // and Cancel.
    virtual void OnClicked(DialogPage&, int) {}
    // OK: false keeps the dialog open.
    virtual bool OnOk(DialogPage&) { return true; }
};

struct SheetPage {
    DialogTemplate page;
    DialogHandler* handler;
};

// A running dialog or sheet, as the desktop dialog and a test hook see it.
class DialogSession {
public:
    DialogSession(HWND owner, std::u16string_view caption, std::span<SheetPage> pages, int startPage);

    HWND Owner() const { return owner_; }
    const std::u16string& Caption() const { return caption_; }
    size_t PageCount() const { return pages_.size(); }
    size_t CurrentPage() const { return current_; }
    DialogPage& Page(size_t index) { return pages_[index]; }
    DialogPage& Current() { return pages_[current_]; }
    // Shows another page, initialising it the first time.
    void SelectPage(size_t index);

    // What a user does on the current page: typing replaces an enabled
    // edit's text; a click toggles an enabled check box and tells the
    // handler. IDOK asks every initialised page, the current one last, and
    // ends the session when all agree (a page that refuses becomes the
    // current one); IDCANCEL ends it.
    void Type(int id, std::u16string_view text);
    void Click(int id);

    bool Ended() const { return result_ != 0; }
    int Result() const { return result_; }

private:
    HWND owner_;
    std::u16string caption_;
    std::vector<DialogPage> pages_;
    std::vector<DialogHandler*> handlers_;
    size_t current_ = 0;
    int result_ = 0;
};

// IDOK or IDCANCEL.
int RunDialog(HWND owner, const DialogTemplate& dialog, DialogHandler& handler);
// A tabbed sheet without an Apply button; the pages in order, starting at
// startPage (clamped to the pages there are). *endPage (may be null) is the
// page shown at the end.
int RunPropertySheet(HWND owner, std::u16string_view caption, std::span<SheetPage> pages, int startPage,
                     size_t* endPage = nullptr);

// The hook plays the user on the initialised session; one that returns
// without ending it cancels it. Null removes the hook.
using DialogHook = void (*)(DialogSession& session, void* context);
void SetDialogHook(DialogHook hook, void* context);

} // namespace host
