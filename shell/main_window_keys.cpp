// The main window's hard keys: PC keys and presses on the skin's keys
// become device keys, which activate the current page's hard-key element
// as a touch would; the shaped window is dragged by its housing.
#include "shell/main_window.h"

#include "panel/model/data_file.h"
#include "shell/hard_keys.h"

namespace {

bool RightButtonDown()
{
    return (host::GetAsyncKeyState(host::VK_RBUTTON) & 0x8000) != 0;
}

} // namespace

// The view counts the activation as a press and marks the backlight busy,
// so its FinishPress takes both back; a key without an element still
// counts as held, and its release ends nothing but the hold.
void CMainWindow::ActivateKey(uint16_t code)
{
    const CDisplayPage* page = displayProgram_->Page(view_.CurrentPage());
    if (CDisplayButton* element = page ? page->FindKeyButton(code) : nullptr)
        view_.ActivateKeyElement(element);
    keyDown_ = true;
}

// A held key's auto-repeat activates nothing more: the view repeats what
// the element asks for while the key is held, and each activation must
// meet its own release.
void CMainWindow::OnKeyDown(uint8_t virtualKey)
{
    if (!displayProgram_ || externalProgramRunning_ || keyDown_ || !host::IsWindow(view_.m_hWnd) ||
        view_.IsPressActive())
        return;
    if (const uint16_t code = DeviceKeyOf(virtualKey))
        ActivateKey(code);
}

void CMainWindow::OnKeyUp()
{
    if (!displayProgram_ || !keyDown_)
        return;
    view_.FinishPress();
    keyDown_ = false;
}

bool CMainWindow::OnLButtonDown(int32_t x, int32_t y)
{
    if (!displayProgram_ || !skinned_ || !host::IsWindow(view_.m_hWnd) || view_.IsPressActive())
        return false;
    const uint16_t code = SkinKeyAt(x, y);
    if (code == 0)
        return false;
    host::SetCapture(m_hWnd);
    ActivateKey(code);
    return true;
}

bool CMainWindow::OnLButtonUp()
{
    if (!displayProgram_ || !skinned_)
        return false;
    if (host::GetCapture() == m_hWnd)
        host::ReleaseCapture();
    if (keyDown_) {
        view_.FinishPress();
        keyDown_ = false;
    }
    return true;
}

host::LRESULT CMainWindow::OnNcHitTest(int32_t screenX, int32_t screenY)
{
    if (!skinned_ || kind_ != WindowKind::Shaped)
        return host::DefWindowProc(m_hWnd, host::WM_NCHITTEST, 0, host::MAKELPARAM(screenX, screenY));
    host::POINT point{screenX, screenY};
    host::ScreenToClient(m_hWnd, &point);
    return RightButtonDown() || SkinKeyAt(point.x, point.y) != 0 ? host::HTCLIENT : host::HTCAPTION;
}

uint16_t CMainWindow::SkinKeyAt(int32_t x, int32_t y) const
{
    if (!displayProgram_ || !skinned_ || x < 0 || y < 0 || x >= keyMapWidth_ || y >= keyMapHeight_ ||
        keyMapPixels_.empty())
        return 0;
    return KeyCodeOfColour(model_->model, keyMapPixels_[size_t(y) * size_t(keyMapWidth_) + size_t(x)]);
}
