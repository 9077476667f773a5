// CVideoWindowComposite: the placeholder child window of a composite-video
// element, which this program cannot show: black with the words
// "Composite Video" in white.
#pragma once

#include "host/window_impl.h"

inline constexpr char16_t kCompositeVideoText[] = u"Composite Video";

class CVideoWindowComposite : public host::CWindowImpl {
protected:
    bool ProcessWindowMessage(host::HWND hwnd, host::UINT message, host::WPARAM wParam, host::LPARAM lParam,
                              host::LRESULT* result) override;

private:
    void OnPaint();
};
