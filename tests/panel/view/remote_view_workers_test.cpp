/*
 * Feeds a live remote view with the records the network side would deliver and checks what reaches
 * its window, the sound sink and, in the later tests, a simulated processor. The first fixture
 * calls the view's static callbacks by hand; they turn a record into a window message, which the
 * helpers take from the queue before the view's own handler can. The second runs the whole panel
 * against the simulator, so a request travels over the transport and the report comes back. Both
 * fixtures share a recording sink whose history shows what played. Views, sounds and workers must
 * end before the sink and tables are removed.
 */
#include "host/clock.h"
#include "host/resources.h"
#include "host/sound.h"
#include "host/thread.h"
#include "network/clients/tw_page_sound.h"
#include "network/clients/tw_sv_db.h"
#include "network/clients/tw_sv_db_internal.h"
#include "panel/view/remote_view.h"
#include "platform/platform.h"
#include "resources/resource_table.h"
#include "tests/support/display_program_writer.h"
#include "tests/support/panel_on_simulator.h"
#include "tests/support/process_threads.h"
#include "tests/support/temp_home.h"
#include "tests/support/timer_settle.h"
#include "tests/support/view_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace {

using host::RECT;
using quarro::test::ButtonFields;
using quarro::test::DisplayProgramWriter;
using quarro::test::MakeWav;
using quarro::test::SimMessage;
using quarro::test::ThreadsNamed;
using quarro::test::ViewHost;
using quarro::test::WaitUntil;

// The first message of a kind posted to hwnd, taken out of the queue; the
// other messages are handled.
template <class Record>
std::optional<Record> TakePosted(host::HWND hwnd, host::UINT message)
{
    // Dispatching the messages that don't match keeps the queue moving, so a search for one kind
    // also runs the handlers of everything queued before it. Messages queued after the match stay
    // for the next call.
    host::MSG msg;
    while (host::PeekMessage(&msg)) {
        if (msg.hwnd == hwnd && msg.message == message) {
            // The lParam is a pointer to a heap record that belongs to whoever takes the message.
            // It is copied and deleted here, and the message is not dispatched, or the view's
            // handler would get the same pointer. The cast is unchecked, so Record must be the
            // type that goes with the message number.
            auto* record = reinterpret_cast<Record*>(msg.lParam);
            const Record copy = *record;
            delete record;
            return copy;
        }
        host::DispatchMessage(&msg);
    }
    // An empty result means the whole queue was drained, so callers can use it both to show that
    // nothing was posted and to end a loop over all records of a kind.
    return std::nullopt;
}

// Whether no message of these kinds waits (the rest is handled).
bool NonePosted(std::initializer_list<host::UINT> messages)
{
    // Only the message number is compared, not the window, so the check also works once the view
    // and its handle are gone. A match ends the search at once and leaves later messages in the
    // queue.
    host::MSG msg;
    while (host::PeekMessage(&msg)) {
        for (host::UINT message : messages) {
            if (msg.message == message)
                return false;
        }
        host::DispatchMessage(&msg);
    }
    return true;
}

// Sound 0 lasts 200 ms, sound 1 a tenth of that.
std::vector<uint8_t> Program(bool withSubWindow = false)
{
    // The lengths are chosen so that the sink's byte counts tell the sounds apart: 1600 samples of
    // two bytes are 3200 bytes, 160 samples are 320. At 8000 samples a second that is 200 ms and
    // 20 ms. Sound 1 is also the default click, so a default click shows up as 320 bytes.
    DisplayProgramWriter writer;
    writer.SetScreen(100, 60);
    writer.Settings().defaultClickSound = 1;
    writer.AddSound(MakeWav(1600));
    writer.AddSound(MakeWav(160));
    // The command text is what turns this button into a nested view; without it the page has no
    // elements at all.
    ButtonFields sub{.x = 10, .y = 10, .width = 20, .height = 20, .commandText = u"%SUBWINDOW%"};
    writer.AddPage({.elements = withSubWindow ? std::vector<uint32_t>{writer.AddButton(sub)}
                                              : std::vector<uint32_t>{}});
    return writer.Bytes();
}

// Each ViewHost is a local of its test body, so the view is destroyed before TearDown resets the
// variable store and removes the sink.
class ViewWorkers : public quarro::test::WindowTest {
protected:
    void SetUp() override
    {
        // The store has to be up before a test creates its view, which registers for changes in
        // it.
        ASSERT_EQ(TwSvDbInit(), 0);
        host::SetResourceTable(QuarroResourceTable());
        host::SetSoundSink(sink_);
        // The records built in these tests carry transport 2 to match this setting; a page request
        // from any other transport is dropped.
        platform_.processorTransport = 2;
    }

    void TearDown() override
    {
        // Playing is stopped while the recording sink is still installed; the sink and resource
        // table go only after that.
        host::StopSound();
        host::SetSoundSink(nullptr);
        host::SetResourceTable({});
        TwSvDbResetForTests();
        WindowTest::TearDown();
    }

    // The view's address travels as the context, which the callback compares with the views that
    // exist. Tests that send several requests pass their own tags, since the tag is what links a
    // done report to its request.
    static TwSoundCmd Sound(CRemoteView* view, uint8_t sound, uint8_t flags, uint8_t tag = 9)
    {
        return TwSoundCmd{.transport = 2, .node = 4, .sound = sound, .tag = tag, .flags = flags, .context = view};
    }

    quarro::test::TempHome home_;
    CPlatform platform_;
    std::shared_ptr<host::RecordingSoundSink> sink_ = std::make_shared<host::RecordingSoundSink>();
};

TEST_F(ViewWorkers, StoreChangesArePostedToTheView)
{
    // The program with the nested view is used on purpose: creating a second view inside the first
    // must not take over the store's callbacks, so changes still have to arrive at the outer
    // window.
    ViewHost host(Program(true));
    ASSERT_TRUE(host.Create());
    // The nested view of page 0 leaves the callbacks with the outer view.
    ASSERT_EQ(host.view->NestedViewCount(), 1u);
    ASSERT_EQ(TwSvDbSetInt(100, 7), 0);
    const auto change = TakePosted<ViewVariableChange>(host.view->m_hWnd, WM_VIEW_VARIABLE_CHANGED);
    ASSERT_TRUE(change);
    EXPECT_EQ(change->id, 100);
    EXPECT_EQ(change->index, 0);

    // A change outside a list's window is not shown anywhere.
    const uint8_t value = 1;
    const TwSvDbValue bytes{101, kTwSvTypeUInt8, 1, &value};
    // The last two numbers of the options come out as flags and index: the write below with {0, 2,
    // 4} arrives as flags 2, index 4. This one therefore has index 3 and flags 4, which marks it
    // as outside the window.
    const TwSvDbWriteOpt outside{0, 4, 3};
    ASSERT_EQ(TwSvDbWriteValueOpt(&bytes, &outside), 0);
    const TwSvDbWriteOpt inside{0, 2, 4};
    ASSERT_EQ(TwSvDbWriteValueOpt(&bytes, &inside), 0);
    // TakePosted returns the first change in the queue, so finding index 4 here instead of 3 also
    // proves that the outside write posted nothing.
    const auto listed = TakePosted<ViewVariableChange>(host.view->m_hWnd, WM_VIEW_VARIABLE_CHANGED);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->id, 101);
    EXPECT_EQ(listed->index, 4);
    EXPECT_EQ(listed->flags, 2);
}

TEST_F(ViewWorkers, PageRequestsComeOnlyFromTheConfiguredProcessor)
{
    ViewHost host(Program());
    ASSERT_TRUE(host.Create());
    // The context is the live view, so the transport alone is the reason this jump is dropped.
    TwPageJump other{.transport = 4, .page = 2, .layer = 1, .flags = 1, .context = host.view.get()};
    CRemoteView::PageRequestCB(&other);
    EXPECT_FALSE(TakePosted<ViewPageRequest>(host.view->m_hWnd, WM_VIEW_PAGE_REQUEST));
    // Page 65534 is -2 in 16 bits, the value for going back. The callback posts it unchanged and
    // leaves its meaning to the message handler, so the record must still hold 65534 and not a
    // page index.
    TwPageJump jump{.transport = 2, .page = 65534, .layer = 1, .flags = 3, .context = host.view.get()};
    CRemoteView::PageRequestCB(&jump);
    const auto request = TakePosted<ViewPageRequest>(host.view->m_hWnd, WM_VIEW_PAGE_REQUEST);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->transport, 2u);
    EXPECT_EQ(request->page, 65534);
    EXPECT_EQ(request->layer, 1);
    EXPECT_EQ(request->flags, 3);
}

TEST_F(ViewWorkers, TunnelAndConnectionNoticesCarryNoRecord)
{
    ViewHost host(Program());
    ASSERT_TRUE(host.Create());
    CRemoteView::TunnelNotifyCB(host.view.get(), 6);
    CRemoteView::ConnectionStateCB(1, host.view.get()); // closed: nothing
    CRemoteView::ConnectionStateCB(0, host.view.get());
    // The messages are collected without being dispatched, because the view's handler would use
    // them up. Nothing has to be freed: the whole content is in wParam, 6 for the tunnel notice
    // and 0 for the opened connection.
    host::MSG msg;
    std::vector<std::pair<host::UINT, host::WPARAM>> posted;
    while (host::PeekMessage(&msg)) {
        if (msg.hwnd == host.view->m_hWnd && IsViewMessage(msg.message))
            posted.emplace_back(msg.message, msg.wParam);
    }
    // The comparison covers order and number too, so a message posted for the closed state would
    // make the lists differ.
    const std::vector<std::pair<host::UINT, host::WPARAM>> expected = {{WM_VIEW_TUNNEL_NOTIFY, 6},
                                                                       {WM_VIEW_CONNECTION_OPENED, 0}};
    EXPECT_EQ(posted, expected);
}

TEST_F(ViewWorkers, CallbacksThatOutliveTheViewDropTheirRecords)
{
    ViewHost host(Program());
    ASSERT_TRUE(host.Create());
    // The address is kept only as a value to put into the records. After the reset below it points
    // to nothing and must not be dereferenced.
    CRemoteView* gone = host.view.get();
    host.view.reset();
    // The context is compared, never followed: the leak and address
    // checkers see every record freed and no access to the old object.
    TwPageJump jump{.transport = 2, .page = 1, .context = gone};
    CRemoteView::PageRequestCB(&jump);
    TwSvDbChange change{.id = 5, .index = 0, .ctx = gone, .flag = 0};
    CRemoteView::VariableChangedCB(&change);
    TwSoundCmd sound = Sound(gone, 0, 0);
    CRemoteView::PlaySoundRequestCB(&sound);
    CRemoteView::TunnelNotifyCB(gone, 2);
    CRemoteView::ConnectionStateCB(0, gone);
    CRemoteView::CommandSentCB(gone);
    // Writing to the store after the view has gone must still succeed, and must not lead to a
    // message for the old window.
    EXPECT_EQ(TwSvDbSetInt(100, 1), 0);
    EXPECT_TRUE(NonePosted({WM_VIEW_PAGE_REQUEST, WM_VIEW_VARIABLE_CHANGED, WM_VIEW_SOUND_DONE,
                            WM_VIEW_TUNNEL_NOTIFY, WM_VIEW_CONNECTION_OPENED, WM_VIEW_SEND_DONE}));
    // Sound 0 would leave an entry here if the request had been played, so the empty history shows
    // that it was dropped whole, not just its report.
    EXPECT_TRUE(sink_->History().empty());
}

TEST_F(ViewWorkers, SoundRequestsPlayAndReportTheirEnd)
{
    ViewHost host(Program());
    ASSERT_TRUE(host.Create());
    CRemoteView* view = host.view.get();
    // The byte count has three meanings: a size names one of the program's sounds, 0 means nothing
    // may play, and no value means something plays that is neither of the two sounds.
    const struct {
        uint8_t sound;
        uint8_t flags;
        std::optional<uint32_t> bytes; // what plays: a sound's samples, or nothing
    } cases[] = {
        {0, 0, 3200},                // sound 0, to its end
        {1, kSoundRequestNoReport, 320}, // played without a wait; still posted
        {7, 0, std::nullopt},        // past the table: the built-in click
        {0, kSoundRequestDefaultClick, 320},
        {0, kSoundRequestSilent, 0},
        {0, kSoundRequestStop, 0},
    };
    // Each case gets a new tag, so a report left over from an earlier case cannot pass for the
    // current one.
    uint8_t tag = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.sound) << " flags " << int(c.flags));
        // A sound of the previous case may still be playing, since one is started without a wait.
        // Stopping it and waiting for the workers gives the count taken next a steady starting
        // point.
        host::StopSound();
        ASSERT_TRUE(WaitUntil([&] { return view->PendingSounds() == 0; }));
        const size_t before = sink_->History().size();
        TwSoundCmd command = Sound(view, c.sound, c.flags, ++tag);
        CRemoteView::PlaySoundRequestCB(&command);
        // Once no sound is pending the report has already been posted, so the queue can be
        // searched without a further wait.
        ASSERT_TRUE(WaitUntil([&] { return view->PendingSounds() == 0; }));
        const auto done = TakePosted<ViewSoundRequest>(view->m_hWnd, WM_VIEW_SOUND_DONE);
        ASSERT_TRUE(done);
        EXPECT_EQ(done->tag, tag);
        EXPECT_EQ(done->node, 4);
        EXPECT_EQ(done->transport, 2u);
        EXPECT_EQ(done->view, view);
        // An empty optional is not equal to 0, so the built-in click case goes on to the checks
        // below and only a real 0 stops here.
        if (c.bytes == 0u) {
            EXPECT_EQ(sink_->History().size(), before);
            continue;
        }
        // The history may grow after the report for the sound that is played without a wait, so
        // the new entry is waited for and not read at once.
        ASSERT_TRUE(WaitUntil([&] { return sink_->History().size() == before + 1; }));
        if (c.bytes) {
            ASSERT_TRUE(WaitUntil([&] { return sink_->History().back().finished; }));
            EXPECT_EQ(sink_->History().back().samples.size(), *c.bytes);
        } else {
            // The built-in click's size is not fixed here; it only has to differ from both of the
            // program's sounds.
            EXPECT_NE(sink_->History().back().samples.size(), 3200u);
            EXPECT_NE(sink_->History().back().samples.size(), 320u);
        }
    }
}

TEST_F(ViewWorkers, DestructionWaitsForEverySoundThread)
{
    ViewHost host(Program());
    ASSERT_TRUE(host.Create());
    CRemoteView* view = host.view.get();
    for (uint8_t tag = 1; tag <= 3; ++tag) {
        TwSoundCmd command = Sound(view, 0, 0, tag);
        CRemoteView::PlaySoundRequestCB(&command);
    }
    // Requests count as pending from the moment the callback takes them. The last one alone needs
    // 200 ms, so some must be left here, and the destruction below really has something to wait
    // for.
    EXPECT_GT(view->PendingSounds(), 0);
    view->DestroyWindow();
    // No worker may still be busy for this view when the window is gone, because every request
    // carries the view's address.
    EXPECT_EQ(view->PendingSounds(), 0);
    // Each synchronous sound stopped the one before; the last played out
    // before the window was gone.
    const auto history = sink_->History();
    ASSERT_FALSE(history.empty());
    for (const auto& played : history)
        EXPECT_TRUE(played.finished);
    EXPECT_FALSE(history.back().stopped);
    EXPECT_EQ(history.back().samples.size(), 3200u);
    EXPECT_TRUE(NonePosted({WM_VIEW_SOUND_DONE})); // the done reports went nowhere
}

TEST_F(ViewWorkers, ManySoundRequestsAreAllReportedByAFewWorkers)
{
    ViewHost host(Program());
    ASSERT_TRUE(host.Create());
    CRemoteView* view = host.view.get();
    constexpr int kRequests = 24;
    for (int tag = 1; tag <= kRequests; ++tag) {
        // Each synchronous sound stops the one before; the last plays out.
        TwSoundCmd command = Sound(view, 0, 0, uint8_t(tag));
        CRemoteView::PlaySoundRequestCB(&command);
    }
    // The number of threads is sampled on each poll of the wait, so this is the highest number
    // seen. It must lie between one and the pool's limit, although 24 requests are queued.
    int mostWorkers = 0;
    ASSERT_TRUE(WaitUntil([&] {
        mostWorkers = std::max(mostWorkers, int(ThreadsNamed("ViewSound")));
        return view->PendingSounds() == 0;
    }));
    EXPECT_GE(mostWorkers, 1);
    EXPECT_LE(mostWorkers, int(kSoundWorkers));
    // A set ignores repeats, so 24 different tags mean that each request was reported, and a
    // double report could not hide a lost one.
    std::set<uint8_t> tags;
    while (const auto done = TakePosted<ViewSoundRequest>(view->m_hWnd, WM_VIEW_SOUND_DONE))
        tags.insert(done->tag);
    EXPECT_EQ(tags.size(), size_t(kRequests));

    // Requests still waiting for a worker are waited for as well.
    for (int tag = 1; tag <= kRequests; ++tag) {
        // The short sound is used here so that waiting for the whole queue during destruction
        // stays brief.
        TwSoundCmd command = Sound(view, 1, 0, uint8_t(tag));
        CRemoteView::PlaySoundRequestCB(&command);
    }
    view->DestroyWindow();
    EXPECT_EQ(view->PendingSounds(), 0);
    EXPECT_TRUE(NonePosted({WM_VIEW_SOUND_DONE}));
}

// Page 0 has elements on layers 0 to 2; pages 1 and 2 have none.
std::vector<uint8_t> LayeredProgram()
{
    // The highest layer of an element sets how far a page can be stepped, so page 0 runs from 0 to
    // 2 while the others have layer 0 alone. The three background colours let a single pixel tell
    // which page is drawn.
    DisplayProgramWriter writer;
    writer.SetScreen(100, 60);
    std::vector<uint32_t> elements;
    for (uint8_t layer = 0; layer < 3; ++layer)
        elements.push_back(writer.AddButton({.x = 10, .y = 10, .layer = layer}));
    writer.AddPage({.backgroundColour = 0x0000FF, .elements = elements});
    writer.AddPage({.backgroundColour = 0x00FF00});
    writer.AddPage({.backgroundColour = 0xFF0000});
    return writer.Bytes();
}

TEST_F(ViewWorkers, PageCommandsStepTheLayerOrShowThePage)
{
    ViewHost host(LayeredProgram());
    ASSERT_TRUE(host.Create());
    CRemoteView& view = *host.view;
    // The rows run in order on one view, so each starts where the last one ended. Layers go 0, 1,
    // 2, 0 with 255, then back to 2 with 254. The jump from page 1 to page 2 with bit 31 stores
    // page 1, which is why the final -2 shows page 1 and takes the history back to 0.
    const struct {
        host::WPARAM page;
        uint32_t lParam;
        uint32_t shownPage;
        uint32_t shownLayer;
        uint32_t history;
    } steps[] = {
        {2, 255, 0, 1, 0},             // the next layer, whatever page is named
        {2, 255, 0, 2, 0},
        {1, 255, 0, 0, 0},             // past the last layer: the first
        {1, 254, 0, 2, 0},             // the previous layer, round to the last
        {1, 1, 1, 0, 0},               // page 1 (layers beyond its own are cut) without history
        {2, 0x80000000u, 2, 0, 1},     // bit 31 pushes history
        {uint32_t(-2), 0, 1, 0, 0},    // back
    };
    // Depths are compared with the value at the start, so the test does not depend on what
    // creation puts into the history.
    const uint32_t historyAtStart = view.HistoryCount();
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message() << step.page << " " << step.lParam);
        // Sending, unlike posting, has the handler finish before the call returns, so the view's
        // state can be read straight away.
        host::SendMessage(view.m_hWnd, WM_VIEW_PAGE_COMMAND, step.page, host::LPARAM(step.lParam));
        EXPECT_EQ(view.CurrentPage(), step.shownPage);
        EXPECT_EQ(view.CurrentLayer(), step.shownLayer);
        EXPECT_EQ(view.HistoryCount() - historyAtStart, step.history);
    }
}

// A view that notes the window timers that reach it.
class TimerNotingView : public CRemoteView {
public:
    // Holds timer ids in order of arrival; a timer that fires twice is listed twice.
    std::vector<uintptr_t> timers;

protected:
    bool ProcessWindowMessage(host::HWND hwnd, host::UINT message, host::WPARAM wParam, host::LPARAM lParam,
                              host::LRESULT* result) override
    {
        if (message == host::WM_TIMER)
            timers.push_back(wParam);
        // The message is passed on after it is noted, so the view's own timer handling runs as
        // usual.
        return CRemoteView::ProcessWindowMessage(hwnd, message, wParam, lParam, result);
    }
};

TEST_F(ViewWorkers, NetworkStatusAndResumeArmTheResubscription)
{
    ViewHost host(Program());
    // The view has to be swapped before Create, while there is no window yet. The raw pointer
    // stays valid because the host owns the new view until the test ends.
    auto noting = std::make_unique<TimerNotingView>();
    TimerNotingView* view = noting.get();
    host.view = std::move(noting);
    ASSERT_TRUE(host.Create());
    // Other timers reach the view too, so only the resubscription id is counted.
    auto resubscriptions = [&] { return std::count(view->timers.begin(), view->timers.end(), kTimerResubscribe); };
    auto waitMs = [](uint32_t ms) {
        const uint32_t end = host::TickCount() + ms;
        // The signed difference keeps working when the tick count wraps: from 0xFFFFFFF0, 350 ms
        // later is 334, and 334 minus the start is still 350. Messages must be dispatched during
        // the wait, or no timer would reach the view.
        while (int32_t(end - host::TickCount()) > 0) {
            host::DispatchPendingMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    // Both triggers must behave alike: nothing after 350 ms, exactly one timer by 750 ms. The
    // second check therefore also catches a timer that keeps repeating within that time.
    for (const bool resume : {false, true}) {
        SCOPED_TRACE(resume);
        view->timers.clear();
        if (resume) {
            view->SuspendNetwork(false);
            EXPECT_EQ(view->ResumeCount(), 1u);
        } else {
            ASSERT_TRUE(host::PostMessage(view->m_hWnd, WM_VIEW_NETWORK_STATUS, 0, 0));
        }
        waitMs(350);
        EXPECT_EQ(resubscriptions(), 0);
        waitMs(400);
        EXPECT_EQ(resubscriptions(), 1);
    }
    // A suspend leaves the timer alone.
    view->timers.clear();
    // Only a resume arms the timer and raises the count, so after 700 ms there is still no timer
    // and the count remains 1.
    view->SuspendNetwork(true);
    waitMs(700);
    EXPECT_EQ(resubscriptions(), 0);
    EXPECT_EQ(view->ResumeCount(), 1u);
}

class ViewWorkersOnSimulator : public quarro::test::WindowTest {
protected:
    void SetUp() override
    {
        host::SetResourceTable(QuarroResourceTable());
        host::SetSoundSink(sink_);
    }

    void TearDown() override
    {
        // The panel goes first, since its view and workers use the sink and the resource table
        // that are removed below.
        panel_.Stop();
        host::StopSound();
        host::SetSoundSink(nullptr);
        host::SetResourceTable({});
        WindowTest::TearDown();
    }

    bool DoneReported(uint8_t tag)
    {
        // The whole list of received messages is searched on each call, so a tag must be used only
        // once in a test. The payload has to be exactly the message kind and the tag.
        for (const SimMessage& message : panel_.sim.Messages()) {
            if (message.payload == quarro::test::Bytes{kTwMsgSoundDone, tag})
                return true;
        }
        return false;
    }

    quarro::test::PanelOnSimulator panel_;
    std::shared_ptr<host::RecordingSoundSink> sink_ = std::make_shared<host::RecordingSoundSink>();
};

TEST_F(ViewWorkersOnSimulator, ProcessorPageJumpsShowTheirPage)
{
    ASSERT_TRUE(panel_.Start(LayeredProgram()));
    CRemoteView& view = panel_.View();
    // The rows build on each other. Page 2 shows index 1 and stores one entry; page 3 shows index
    // 2 and stores none; 65534 goes back to index 0 and uses up the entry.
    const struct {
        uint16_t page;
        uint8_t flags;
        uint32_t shown;
        uint32_t history;
        uint32_t colour;
    } jumps[] = {
        {2, 0, 1, 1, 0x00FF00},     // processor pages count from 1
        {3, 1, 2, 1, 0xFF0000},     // bit 0: no history
        {65534, 2, 0, 0, 0x0000FF}, // back
        {0, 0, 0, 1, 0x0000FF},     // no page shown; the jump is still recorded
    };
    const uint32_t historyAtStart = view.HistoryCount();
    for (const auto& jump : jumps) {
        SCOPED_TRACE(jump.page);
        ASSERT_TRUE(panel_.sim.SendPageJump(jump.page, 0, jump.flags));
        // The jump crosses the transport and the message queue, so page and history are awaited
        // together. For the last row the page does not change, and the history alone shows that
        // the jump has arrived.
        ASSERT_TRUE(panel_.PumpUntil([&] {
            return view.CurrentPage() == jump.shown && view.HistoryCount() - historyAtStart == jump.history;
        }));
        EXPECT_EQ(panel_.host->BackPixel(90, 50), quarro::test::Pack565(jump.colour));
    }
    // A processor on another transport than the configured one is not heard.
    panel_.platform.processorTransport = 4;
    ASSERT_TRUE(panel_.sim.SendPageJump(2, 0, 0));
    // A dropped jump gives no sign to wait for, so a fixed time is pumped. Had it been heard, page
    // index 1 and a second history entry would show.
    panel_.Pump(300);
    EXPECT_EQ(view.CurrentPage(), 0u);
    EXPECT_EQ(view.HistoryCount() - historyAtStart, 1u);
}

TEST_F(ViewWorkersOnSimulator, ProcessorSoundsPlayAndAreReportedUnlessAskedNot)
{
    ASSERT_TRUE(panel_.Start(Program()));
    const struct {
        uint8_t sound;
        uint8_t flags;
        bool reported;
        std::optional<size_t> played; // bytes of a sound, or the built-in click
    } requests[] = {
        {0, 0, true, 3200},
        {1, kSoundRequestNoReport, false, 320},
        {0, kSoundRequestSilent, true, 0},
        {7, 0, true, std::nullopt},
        {0, kSoundRequestStop, true, 0},
    };
    uint8_t tag = 40;
    for (const auto& request : requests) {
        SCOPED_TRACE(testing::Message() << int(request.sound) << " flags " << int(request.flags));
        host::StopSound();
        const size_t before = sink_->History().size();
        ASSERT_TRUE(panel_.sim.SendSound(request.sound, request.flags, ++tag));
        if (request.reported) {
            ASSERT_TRUE(panel_.PumpUntil([&] { return DoneReported(tag); }));
        } else {
            // A missing report can only be shown by waiting: first until no sound is pending, then
            // for another 300 ms in which a report could still arrive.
            ASSERT_TRUE(panel_.PumpUntil([&] { return panel_.View().PendingSounds() == 0; }));
            panel_.Pump(300);
            EXPECT_FALSE(DoneReported(tag));
        }
        if (request.played == 0u) {
            EXPECT_EQ(sink_->History().size(), before);
            continue;
        }
        ASSERT_TRUE(WaitUntil([&] { return sink_->History().size() == before + 1; }));
        // Both sounds of the program have 8000 samples a second, so a different rate identifies
        // the built-in click without knowing its length.
        if (request.played)
            EXPECT_EQ(sink_->History().back().samples.size(), *request.played);
        else
            EXPECT_NE(sink_->History().back().format.sampleRate, 8000u); // not one of the program's
    }
}

} // namespace
