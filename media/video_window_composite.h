// The placeholder child window over a composite-video element: the panel
// program does not decode composite video itself, so the window only says
// what would be shown there, in white on black.
#pragma once

#include "host/window_impl.h"

#include <string_view>

inline constexpr std::u16string_view kCompositeVideoText = u"Composite Video";

class CVideoWindowComposite : public host::CWindowImpl {
public:
    CVideoWindowComposite() = default;
    ~CVideoWindowComposite() override = default;

    void OnPaint();

protected:
    std::u16string_view GetWindowClassName() const override { return u"QuarroCompositeVideo"; }
    bool ProcessWindowMessage(host::HWND hwnd, host::UINT message, host::WPARAM wParam, host::LPARAM lParam,
                              host::LRESULT* result) override;
};
