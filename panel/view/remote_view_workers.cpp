// The worker side of the page view: the callbacks it registers with the
// network modules, which run on the workers' threads, and the threads that
// play the processor's sounds.
//
// The modules keep one callback and one context each, and may call it at
// any moment from their own threads, even while the view goes away. So the
// registering view also enters itself in the link below; a callback whose
// context is not the linked view drops its record, and the link's lock is
// held while a callback posts or starts a sound, so once the view has left
// the link (in WM_DESTROY) no worker reaches it again. The lock is a leaf:
// nothing is called under it but PostMessage, which never calls back, and
// the start of a sound thread.
#include "panel/view/remote_view.h"

#include "host/thread.h"
#include "host/window.h"
#include "network/clients/tw_page_sound.h"
#include "network/clients/tw_sv_db.h"
#include "network/transports/eth_tcpx.h"
#include "network/tunnel/tw_tun.h"
#include "panel/model/data_file.h"
#include "panel/view/sounds.h"
#include "platform/platform.h"

#include <new>

using host::HWND;
using host::LPARAM;
using host::UINT;

namespace {

// Change flags of the store: the element lies outside the list window, so
// nothing on the screen shows it.
constexpr uint8_t kChangeOutsideListWindow = 1u << 2;
constexpr uint32_t kDefaultClickSoundOffset = 28;
constexpr int32_t kBuiltInClick = -1;

struct WorkerLink {
    CritSect lock;
    CRemoteView* view = nullptr;
    HWND window;
};

WorkerLink g_link;

// The posting rule of every callback: the record goes to the view's window
// when context is the linked view and its window exists; otherwise, or when
// the post fails, it is freed here.
template <class Record>
void PostRecord(void* context, UINT message, Record* record)
{
    bool posted = false;
    {
        CritSectGuard guard(&g_link.lock);
        posted = context && context == g_link.view && host::IsWindow(g_link.window) &&
                 host::PostMessage(g_link.window, message, 0, reinterpret_cast<LPARAM>(record),
                                   host::DeletePostedRecord<Record>);
    }
    if (!posted)
        delete record;
}

// The same for the messages without a record.
void PostNotice(void* context, UINT message, host::WPARAM wParam)
{
    CritSectGuard guard(&g_link.lock);
    if (context && context == g_link.view && host::IsWindow(g_link.window))
        host::PostMessage(g_link.window, message, wParam, 0);
}

int32_t DefaultClickSound(const CDataFile& program)
{
    const std::span<const uint8_t> settings = program.Settings();
    if (settings.size() < kDefaultClickSoundOffset + 4)
        return kBuiltInClick;
    const uint8_t* at = settings.data() + kDefaultClickSoundOffset;
    return static_cast<int32_t>(uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 |
                                uint32_t(at[3]) << 24);
}

// The sound a request plays: a sound record, or -1 for the built-in click.
int64_t RequestedSound(const ViewSoundRequest& request, const CDataFile& program)
{
    if (request.flags & kSoundRequestDefaultClick) {
        const int32_t sound = DefaultClickSound(program);
        return sound != kBuiltInClick && uint32_t(sound) < program.SoundCount() ? sound : -1;
    }
    return request.sound < program.SoundCount() ? int64_t{request.sound} : -1;
}

} // namespace

void CRemoteView::RegisterWorkerCallbacks(HWND hwnd)
{
    {
        CritSectGuard guard(&g_link.lock);
        g_link.view = this;
        g_link.window = hwnd;
    }
    TwSvDbSetChangeCallback(VariableChangedCB, this);
    TwPageSoundSetPageCallback(PageRequestCB, this);
    TwPageSoundSetSoundCallback(PlaySoundRequestCB, this);
    TwTunSetStateCB(TunnelNotifyCB, this);
    EthTCPxSetConnStateCB(ConnectionStateCB, this);
}

void CRemoteView::UnregisterWorkerCallbacks()
{
    {
        CritSectGuard guard(&g_link.lock);
        if (g_link.view != this)
            return;
        g_link.view = nullptr;
        g_link.window = HWND{};
    }
    // The page-and-sound service, the tunnel and the routing transport keep
    // their callbacks (the first has no way to drop them, the tunnel takes
    // its own only at start); the link makes them harmless.
    TwSvDbSetChangeCallback(nullptr, nullptr);
    EthTCPxSetConnStateCB(nullptr, nullptr);
}

void CRemoteView::TunnelNotifyCB(void* context, uint32_t code)
{
    PostNotice(context, WM_VIEW_TUNNEL_NOTIFY, code);
}

void CRemoteView::ConnectionStateCB(uint32_t state, void* context)
{
    if (state == 0)
        PostNotice(context, WM_VIEW_CONNECTION_OPENED, 0);
}

void CRemoteView::VariableChangedCB(TwSvDbChange* change)
{
    if (!change || (change->flag & kChangeOutsideListWindow))
        return;
    if (auto* record = new (std::nothrow) ViewVariableChange{change->id, change->index, change->flag})
        PostRecord(change->ctx, WM_VIEW_VARIABLE_CHANGED, record);
}

void CRemoteView::PageRequestCB(TwPageJump* jump)
{
    // Only the configured processor may change the page.
    if (!jump || !g_platform || jump->transport != g_platform->processorTransport)
        return;
    if (auto* record = new (std::nothrow) ViewPageRequest{jump->transport, jump->page, jump->layer, jump->flags})
        PostRecord(jump->context, WM_VIEW_PAGE_REQUEST, record);
}

void CRemoteView::PlaySoundRequestCB(TwSoundCmd* command)
{
    if (!command)
        return;
    auto* request = new (std::nothrow) ViewSoundRequest{command->sound, command->transport, command->node,
                                                        command->flags, command->tag,
                                                        static_cast<CRemoteView*>(command->context)};
    if (!request)
        return;
    CritSectGuard guard(&g_link.lock);
    if (!request->view || request->view != g_link.view || !request->view->StartSoundThread(request))
        delete request;
}

// Under the link's lock, so the view is alive and cannot leave meanwhile.
bool CRemoteView::StartSoundThread(ViewSoundRequest* request)
{
    CritSectGuard guard(&soundLock_);
    soundThreads_.remove_if([](const std::unique_ptr<host::Thread>& thread) { return thread->HasEnded(); });
    auto thread = std::make_unique<host::Thread>();
    ++pendingSounds_;
    if (!thread->Start([request] { return SoundThreadProc(request); }, "ViewSound")) {
        --pendingSounds_;
        return false;
    }
    soundThreads_.push_back(std::move(thread));
    return true;
}

// Plays (or stops) what the request asks for and reports its end to the
// view. The view waits for the pending count in WM_DESTROY, so it is alive
// until the count is taken back, which is the thread's last touch of it.
uint32_t CRemoteView::SoundThreadProc(ViewSoundRequest* request)
{
    CRemoteView* view = request->view;
    const bool async = (request->flags & kSoundRequestNoReport) != 0;
    if (request->flags & kSoundRequestStop) {
        StopSound();
    } else if (!(request->flags & kSoundRequestSilent)) {
        const int64_t sound = RequestedSound(*request, *view->program_);
        if (sound >= 0)
            PlayDataFileSound(view->program_->Sound(sound), async);
        else
            CSoundPlayer::PlayClick(async);
    }
    PostRecord(view, WM_VIEW_SOUND_DONE, request);
    CritSectGuard guard(&view->soundLock_);
    --view->pendingSounds_;
    return 0;
}
