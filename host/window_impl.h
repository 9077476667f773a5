// The base of window classes with a message map.
//
// A class derives from CWindowImpl, names its window class and answers
// ProcessWindowMessage; what it leaves unhandled gets DefWindowProc. The
// object is not the window: Create makes the window, which lives until it is
// destroyed; OnFinalMessage runs after the last message (WM_NCDESTROY), when
// the handle is already gone, and may delete the object. An object destroyed
// while its window still exists destroys the window without calling back
// into the object's (already destroyed) derived part.
#pragma once

#include "host/window.h"

#include <string_view>

namespace host {

class CWindowImpl {
public:
    CWindowImpl() = default;
    virtual ~CWindowImpl();
    CWindowImpl(const CWindowImpl&) = delete;
    CWindowImpl& operator=(const CWindowImpl&) = delete;

    // rect is in the parent's client coordinates (screen coordinates for a
    // top-level window). Null when the window exists already or WM_CREATE
    // refused.
    HWND Create(HWND parent, const RECT& rect, std::u16string_view windowName, uint32_t style,
                uint32_t exStyle = 0, void* createParam = nullptr);
    bool DestroyWindow();

    HWND m_hWnd;

protected:
    virtual std::u16string_view GetWindowClassName() const { return u"QuarroWindow"; }

    // Returns true with *result set when the message was handled; false
    // gives the default processing.
    virtual bool ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                      LRESULT* result) = 0;
    virtual void OnFinalMessage(HWND hwnd);

    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);

private:
    friend LRESULT CallWindowImpl(CWindowImpl* impl, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    friend void FinishWindowImpl(CWindowImpl* impl, HWND hwnd);
};

} // namespace host
