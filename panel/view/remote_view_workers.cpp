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
#include "panel/view/remote_view_internal.h"

#include "host/thread.h"
#include "host/window.h"
#include "network/clients/tw_page_sound.h"
#include "network/clients/tw_sl_client.h"
#include "network/clients/tw_sv_client.h"
#include "network/clients/tw_sv_db.h"
#include "network/transports/eth_tcpx.h"
#include "network/transports/remote_xports.h"
#include "network/tunnel/tw_tun.h"
#include "panel/model/data_file.h"
#include "panel/view/sounds.h"
#include "platform/platform.h"

#include <cstdlib>
#include <new>

using host::HWND;
using host::LPARAM;
using host::UINT;

namespace {

// Change flags of the store: the element lies outside the list window, so
// nothing on the screen shows it.
constexpr uint8_t kChangeOutsideListWindow = 1u << 2;
constexpr int32_t kBuiltInClick = -1;
// A subscription of no items with this flag tells the processor that the
// panel sleeps.
constexpr uint8_t kSubscribeFlagSuspend = 4;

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

// The sound a request plays: a sound record, or -1 for the built-in click.
int64_t RequestedSound(const ViewSoundRequest& request, const CDataFile& program)
{
    if (request.flags & kSoundRequestDefaultClick) {
        const int32_t sound = int32_t(SettingsWord(program, kSettingsDefaultClickSound, uint32_t(kBuiltInClick)));
        return sound != kBuiltInClick && uint32_t(sound) < program.SoundCount() ? sound : -1;
    }
    return request.sound < program.SoundCount() ? int64_t{request.sound} : -1;
}

// Device families whose suspend leaves the network as it is.
constexpr uint32_t kKeepNetworkOnSuspend[] = {2, 4, 10, 17, 18, 20, 23, 24, 25, 26, 27, 28, 29};

} // namespace

void CRemoteView::RegisterWorkerCallbacks(HWND hwnd)
{
    {
        CritSectGuard guard(&g_link.lock);
        g_link.view = this;
        g_link.window = hwnd;
    }
    TwSvDbSetChangeCallback(VariableChangedCB, this);
    TwSLClient::SetCallback(ListDataCB, this);
    TwPageSoundSetPageCallback(PageRequestCB, this);
    TwPageSoundSetSoundCallback(PlaySoundRequestCB, this);
    TwTunSetStateCB(TunnelNotifyCB, this);
    EthTCPxSetConnStateCB(ConnectionStateCB, this);
    RemoteNetwork::SetStatusWindow(hwnd, WM_VIEW_NETWORK_STATUS);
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
    TwSLClient::SetCallback(nullptr, nullptr);
    EthTCPxSetConnStateCB(nullptr, nullptr);
    RemoteNetwork::SetStatusWindow(HWND{}, 0);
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

void CRemoteView::ListDataCB(TwSlEvent* event)
{
    if (!event)
        return;
    if (auto* record = new (std::nothrow) TwSlEvent(*event)) {
        record->context = nullptr;
        PostRecord(event->context, WM_VIEW_LIST_DATA, record);
    }
}

void CRemoteView::PageRequestCB(TwPageJump* jump)
{
    // Only the configured processor may change the page.
    if (!jump || !g_platform || jump->transport != g_platform->processorTransport)
        return;
    if (auto* record = new (std::nothrow) ViewPageRequest{jump->transport, jump->page, jump->layer, jump->flags})
        PostRecord(jump->context, WM_VIEW_PAGE_REQUEST, record);
}

void CRemoteView::CommandSentCB(void* context)
{
    PostNotice(context, WM_VIEW_SEND_DONE, 0);
}

void CRemoteView::ImageFetchedCB(void* ctx, uint16_t id, uint32_t format, uint32_t width, uint32_t height,
                                 void* pixels, uint32_t size, uint8_t topDown, uint32_t frameIndex,
                                 uint32_t frameCount, uint32_t delay, uint8_t again)
{
    auto* record = new (std::nothrow) FetchedImageMsg;
    if (!record) {
        std::free(pixels);
        return;
    }
    record->id = id;
    record->pixels = pixels;
    record->size = size;
    record->format = format;
    record->width = width;
    record->height = height;
    record->topDown = topDown;
    record->frameIndex = frameIndex;
    record->frameCount = frameCount;
    record->delay = delay;
    record->again = again;
    // A record that cannot be posted frees its pixels with it.
    PostRecord(ctx, WM_VIEW_IMAGE_FETCHED, record);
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
    if (!request->view || request->view != g_link.view || !request->view->QueueSoundRequest(request))
        delete request;
}

// Under the link's lock, so the view is alive and cannot leave meanwhile.
// A processor may ask for many sounds at once: at most kSoundWorkers
// threads play them, and the rest wait in the queue, each counted as
// pending until its done report is posted.
bool CRemoteView::QueueSoundRequest(ViewSoundRequest* request)
{
    CritSectGuard guard(&soundLock_);
    ++pendingSounds_;
    if (soundWorkers_ < kSoundWorkers) {
        soundThreads_.remove_if([](const std::unique_ptr<host::Thread>& thread) { return thread->HasEnded(); });
        auto thread = std::make_unique<host::Thread>();
        if (thread->Start(
                [this, request] {
                    RunSoundWorker(request);
                    return 0u;
                },
                "ViewSound")) {
            ++soundWorkers_;
            soundThreads_.push_back(std::move(thread));
            return true;
        }
    }
    // A worker that runs takes it up; without one nothing would.
    if (soundWorkers_ == 0) {
        --pendingSounds_;
        return false;
    }
    soundQueue_.push_back(request);
    return true;
}

// One sound worker: plays its first request, then the queued ones, and
// ends when the queue is empty. The view waits for the pending count in
// WM_DESTROY, so taking a request back from the count under the lock is
// the worker's last touch of the view.
void CRemoteView::RunSoundWorker(ViewSoundRequest* request)
{
    while (request) {
        SoundThreadProc(request);
        CritSectGuard guard(&soundLock_);
        --pendingSounds_;
        if (soundQueue_.empty()) {
            --soundWorkers_;
            request = nullptr;
        } else {
            request = soundQueue_.front();
            soundQueue_.pop_front();
        }
    }
}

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
    return 0;
}

void CRemoteView::OnSoundDone(ViewSoundRequest* request)
{
    if (!request)
        return;
    if (!(request->flags & kSoundRequestNoReport))
        TwPageSoundSendDone(request->transport, request->node, request->tag);
    delete request;
}

void CRemoteView::OnPageCommand(host::WPARAM wParam, LPARAM lParam)
{
    const uint32_t layer = uint32_t(lParam) & 0xFFFF;
    if (layer == kLayerNext)
        NextLayer();
    else if (layer == kLayerPrevious)
        PreviousLayer();
    else
        ShowPage(int32_t(uint32_t(wParam)), layer, (uint32_t(lParam) >> 31) != 0);
}

void CRemoteView::OnPageRequest(ViewPageRequest* request)
{
    if (!request)
        return;
    if (request->flags & kPageRequestWake) {
        // CBacklightControl::SignalReset wakes the display here once the
        // backlight control is part of the program.
        if (PlatformCode() == kPlatformDesktop) {
            const HWND main = TopLevelWindow();
            host::SetForegroundWindow(main);
            host::ShowWindow(main, host::SW_SHOWNORMAL);
            host::SetWindowPos(main, host::HWND_TOP, 0, 0, 0, 0,
                               host::SWP_NOMOVE | host::SWP_NOSIZE | host::SWP_FRAMECHANGED);
        }
    }
    RearmIdleTimer();
    const int32_t page = request->page == kProcessorPageBack ? kPageBack : int32_t(request->page) - 1;
    ShowPage(page, request->layer, !(request->flags & kPageRequestNoHistory));
    delete request;
}

void CRemoteView::OnNetworkStatus()
{
    host::KillTimer(m_hWnd, kTimerResubscribe);
    host::SetTimer(m_hWnd, kTimerResubscribe, ViewTimerPeriod(kTimerResubscribe));
}

void CRemoteView::OnSetBacklightLevel(uint32_t level)
{
    if (level >= kBacklightLevels)
        return;
    // Levels 0 to 3 go to the I/O monitor (CIOMonitor::SetBacklightLevel)
    // once it is part of the program.
}

void CRemoteView::SuspendNetwork(bool suspend)
{
    {
        const host::Event noProgram = host::Event::CreateNamed(kNoDataFileEventName, true, false);
        if (noProgram && noProgram.IsSet())
            return;
    }
    const uint32_t code = PlatformCode();
    for (uint32_t kept : kKeepNetworkOnSuspend) {
        if (kept == code)
            return;
    }
    if (suspend) {
        if (Capabilities() & kCapFastSlowPoll) {
            TwSvClientSubscribeWithFlags(nullptr, 0, kSubscribeFlagSuspend);
            TwSLClient::Unsubscribe(kTwSlAllLists, 1);
        } else {
            TwSvClientUnsubscribe();
        }
        return;
    }
    ++resumeCount_;
    // With a radio module the re-subscription waits for its status report.
    const RemoteNetwork* network = g_platform ? g_platform->network : nullptr;
    if (!network || !network->IsXportPresent(kXportZigBee))
        OnNetworkStatus();
}
