/*
 * Answers only WM_PAINT and reports every other message as unhandled; each paint redraws the whole
 * client area from constants, so the window keeps no state.
 */
#include "media/video_window_composite.h"

#include "host/gdi.h"

bool CVideoWindowComposite::ProcessWindowMessage(host::HWND, host::UINT message, host::WPARAM, host::LPARAM,
                                                 host::LRESULT* result)
{
    *result = 0;
    if (message != host::WM_PAINT)
        return false;
    OnPaint();
    return true;
}

void CVideoWindowComposite::OnPaint()
{
    host::RECT client;
    host::GetClientRect(m_hWnd, &client);
    host::PAINTSTRUCT paint;
    host::HDC dc = host::BeginPaint(m_hWnd, &paint);
    if (!dc)
        return;
    host::SetBkColor(dc, 0x000000);
    host::SetTextColor(dc, 0xFFFFFF);
    host::SetBkMode(dc, host::OPAQUE);
    // With zero characters, ETO_OPAQUE only fills the rectangle with the background colour, which
    // lays the black under the caption.
    host::ExtTextOut(dc, 0, 0, host::ETO_OPAQUE, &client, u"", 0);
    host::DrawText(dc, kCompositeVideoText, -1, &client, host::DT_CENTER | host::DT_VCENTER | host::DT_SINGLELINE);
    host::EndPaint(m_hWnd, &paint);
}
