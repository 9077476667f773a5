// The page view's camera and picture hooks: the camera window over a camera
// element, the composite-video placeholder, string variables that hold a
// picture or camera address, and fetched pictures going into the main
// window's cache. UI thread only.
#include "panel/view/remote_view.h"
#include "panel/view/remote_view_internal.h"

#include "host/text.h"
#include "media/http_image_fetcher.h"
#include "media/video_window_composite.h"
#include "media/video_window_mjpeg.h"
#include "network/clients/tw_sv_db.h"
#include "network/transports/remote_xports.h"
#include "panel/model/data_file.h"
#include "panel/model/display_button.h"
#include "panel/model/display_page.h"

#include <cstdlib>
#include <memory>
#include <new>

using host::RECT;

// Frees with std::free, so pixels must come from the malloc family. Null is allowed:
// OnImageFetched clears the pointer once the cache has the buffer.
FetchedImageMsg::~FetchedImageMsg()
{
    std::free(pixels);
}

RECT CRemoteView::CameraRect(const CDisplayButton& element) const
{
    RECT rect{element.x, element.y, element.x + element.width, element.y + element.height};
    // Each edge is halved, not the width, so elements that touch still touch at half scale. An
    // element at x 101 with width 51 spans 101 to 152 and becomes 50 to 76.
    if (HalfScale())
        rect = RECT{rect.left / 2, rect.top / 2, rect.right / 2, rect.bottom / 2};
    return rect;
}

bool CRemoteView::CameraWindowExists() const
{
    // The object outlives its window and is reused, so a non-null camera_ alone does not mean that
    // a camera is showing.
    return camera_ && host::IsWindow(camera_->m_hWnd);
}

void CRemoteView::DestroyCameraWindow()
{
    if (CameraWindowExists())
        camera_->DestroyWindow();
}

// Rewrites the caller's text in place when a relay prefix is replaced. True means the request was
// accepted; the window may still be waiting for the reopen timer.
bool CRemoteView::OpenCameraView(const CDisplayButton* element, std::u16string* text)
{
    if (!element || !text)
        return false;
    const RECT rect = CameraRect(*element);
    uint32_t flags = 0;
    if (IsTunnelTransportEnabled(program_ ? program_->Connection() : nullptr)) {
        if (text->starts_with(kCameraTunnelPrefix)) {
            flags = kCameraThroughRelay;
            text->replace(0, kCameraTunnelPrefix.size(), kCameraDirectPrefix);
        } else if (text->starts_with(kCameraEncryptedPrefix)) {
            flags = kCameraThroughRelay | kCameraEncrypted;
            text->replace(0, kCameraEncryptedPrefix.size(), kCameraDirectPrefix);
        }
    }
    if (!camera_)
        camera_ = std::make_unique<CVideoWindowMJPEG>();
    // Assigned even when 0, because the reused object would otherwise keep the previous camera's
    // flags.
    camera_->cameraFlags = flags;
    // The size test keeps substr from throwing on a text shorter than the prefix; such a text
    // gives an empty address.
    std::u16string url = text->size() > kCameraDirectPrefix.size() ? text->substr(kCameraDirectPrefix.size()) : u"";
    if (!CameraWindowExists()) {
        camera_->Create(m_hWnd, rect, u"", kCameraWindowStyle, 0, url.data());
    } else {
        // The old window goes first; timer 12 opens this one after it.
        pendingCameraUrl_ = std::move(url);
        // Kept with the address because the timer handler has no element to measure. A later call
        // overwrites both, so the last request wins.
        pendingCameraRect_ = rect;
        host::SetTimer(m_hWnd, kTimerCameraReopen, ViewTimerPeriod(kTimerCameraReopen));
    }
    return true;
}

void CRemoteView::OnCameraReopenTimer()
{
    // An empty address means nothing is pending; OnStringVariableUrl cancels a reopen by clearing
    // it.
    if (pendingCameraUrl_.empty()) {
        host::KillTimer(m_hWnd, kTimerCameraReopen);
        return;
    }
    // The timer keeps running, so the next tick tests again.
    if (CameraWindowExists())
        return;
    host::KillTimer(m_hWnd, kTimerCameraReopen);
    // The address goes as the creation parameter, where the camera window
    // reads it.
    std::u16string url = std::move(pendingCameraUrl_);
    // A moved-from string has no guaranteed content, and the test above relies on it being empty.
    pendingCameraUrl_.clear();
    camera_->Create(m_hWnd, pendingCameraRect_, u"", kCameraWindowStyle, 0, url.data());
}

void CRemoteView::OpenCompositeVideoView(const CDisplayButton* element)
{
    if (!element)
        return;
    if (!composite_)
        composite_ = std::make_unique<CVideoWindowComposite>();
    // A composite window that still exists is left as it is, neither moved nor given the new text.
    if (host::IsWindow(composite_->m_hWnd))
        return;
    std::u16string text = element->GetCommandText();
    composite_->Create(m_hWnd, CameraRect(*element), u"", kCameraWindowStyle, 0, text.data());
}

// Reads the variable's value and starts a picture fetch or opens a camera. False means the value
// could not be read or used, or that a camera address has no bound element.
bool CRemoteView::OnStringVariableUrl(uint16_t id)
{
    uint16_t length = 0;
    if (TwSvDbGetLength(id, 0, &length) != 0 || length == 0)
        return false;
    std::unique_ptr<uint8_t[]> value(new (std::nothrow) uint8_t[length]);
    if (!value)
        return false;
    uint32_t type = 0;
    TwSvDbReadReq request{id, &type, &length, value.get()};
    if (TwSvDbReadValue(&request) != 0)
        return false;
    // Only a value with a leading zero byte goes on as an address; the text is the rest, so a
    // length of 11 leaves 10 bytes of UTF-8.
    if (value[0] != 0)
        return true;
    const std::u16string text =
        host::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(value.get()) + 1, length - 1u));
    if (text.empty() || text.size() > kViewUrlChars)
        return false;
    if (!text.starts_with(kCameraVariablePrefix)) {
        // Only the variable that opened the camera closes it when its value turns into a picture
        // address; 0xFFFF marks that no variable owns the camera.
        if (cameraVariable_ == id) {
            host::KillTimer(m_hWnd, kTimerCameraReopen);
            pendingCameraUrl_.clear();
            DestroyCameraWindow();
            cameraVariable_ = 0xFFFF;
        }
        fetcher_->Start(id, text.c_str(), ImageFetchedCB, this);
        return true;
    }
    // Checked before the old camera is closed, so an unbound variable leaves it running.
    const auto bound = bindings_.find(id);
    if (bound == bindings_.end() || bound->second.empty())
        return false;
    // The pending reopen is cancelled and the old window destroyed first, so that OpenCameraView
    // finds no window and creates the new one at once.
    host::KillTimer(m_hWnd, kTimerCameraReopen);
    pendingCameraUrl_.clear();
    DestroyCameraWindow();
    std::u16string camera = std::u16string(kCameraDirectPrefix) + text.substr(kCameraVariablePrefix.size());
    OpenCameraView(bound->second.front().element, &camera);
    cameraVariable_ = id;
    return true;
}

void CRemoteView::OnImageFetched(FetchedImageMsg* record)
{
    if (!record)
        return;
    // Takes ownership, so every return below frees the record and any pixels it still holds.
    std::unique_ptr<FetchedImageMsg> message(record);
    const auto bound = bindings_.find(message->id);
    if (bound == bindings_.end() || bound->second.empty())
        return;
    CMainWindow* main = MainWindow();
    if (main) {
        CFetchedImageCache& cache = main->FetchedImages();
        // Frame 0 begins a new picture, so the frames of the previous one go first.
        if (message->frameIndex == 0)
            cache.RemoveFetchedFrames(message->id, kAllFetchedFrames);
        if (message->pixels) {
            cache.AddFetchedFrame(message->id, message->format, message->width, message->height, message->pixels,
                                  message->size, message->topDown, message->frameIndex, message->delay);
            // The buffer now belongs to the cache; without this the record's destructor would free
            // it too.
            message->pixels = nullptr;
        }
    }
    // Repaints once the picture is complete: with 3 frames, index 2 passes and 0 and 1 do not. A
    // count of 0 repaints on every frame.
    if (message->frameCount == 0 || message->frameIndex + 1 == message->frameCount) {
        bool invalidated = false;
        for (const ViewBinding& binding : bound->second) {
            if (binding.page != program_->Page(currentPage_))
                continue;
            const CDisplayButton& e = *binding.element;
            const RECT rect{e.x, e.y, e.x + e.width, e.y + e.height};
            RedrawArea(true, &rect, nullptr, 0);
            invalidated = true;
        }
        // One update after the loop paints all the invalidated elements together.
        if (invalidated)
            host::UpdateWindow(m_hWnd);
    }
    // Goes back through the variable, so the next fetch uses its current value, which may by then
    // be a camera address.
    if (message->again)
        OnStringVariableUrl(message->id);
}
