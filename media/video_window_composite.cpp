#include "media/video_window_composite.h"

#include "host/gdi.h"

bool CVideoWindowComposite::ProcessWindowMessage(host::HWND, host::UINT message, host::WPARAM, host::LPARAM,
                                                 host::LRESULT* result)
{
    if (message != host::WM_PAINT)
        return false;
    OnPaint();
    *result = 0;
    return true;
}

void CVideoWindowComposite::OnPaint()
{
    host::RECT client;
    host::GetClientRect(m_hWnd, &client);
    host::PAINTSTRUCT paint;
    const host::HDC dc = host::BeginPaint(m_hWnd, &paint);
    host::SetBkColor(dc, host::RGB(0, 0, 0));
    host::SetTextColor(dc, host::RGB(255, 255, 255));
    host::SetBkMode(dc, host::OPAQUE);
    host::ExtTextOut(dc, 0, 0, host::ETO_OPAQUE, &client, u"", 0);
    host::DrawText(dc, kCompositeVideoText.data(), int(kCompositeVideoText.size()), &client,
                   host::DT_CENTER | host::DT_VCENTER | host::DT_SINGLELINE);
    host::EndPaint(m_hWnd, &paint);
}
