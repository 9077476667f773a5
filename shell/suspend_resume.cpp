/*
 * Answers the power manager on a thread of its own. Run waits for a stop, suspend or resume event,
 * does the matching work to its end and then sets the acknowledgement, so that the device goes on
 * only when the network has been dealt with. Suspend and Resume share wifiSwitchedOff_, which
 * records that there is Wi-Fi to switch on again.
 */
#include "shell/suspend_resume.h"

#include "host/clock.h"
#include "network/clients/tw_sv_client.h"
#include "network/transports/remote_xports.h"
#include "platform/platform.h"
#include "shell/main_window.h"

SuspendResume::SuspendResume()
{
    suspendImminent_ = host::Event::OpenNamed(u"SuspendImminent");
    suspendAck_ = host::Event::OpenNamed(u"SuspendAck");
    resume_ = host::Event::OpenNamed(u"Resume");
    resumeAck_ = host::Event::OpenNamed(u"ResumeAck");
    deviceEventsFound_ = suspendImminent_ && suspendAck_ && resume_ && resumeAck_;
    if (!deviceEventsFound_)
        return;
    backlightMessage_ = host::RegisterWindowMessage(u"BacklightMessages");
    slowPollAck_ = host::Event::CreateNamed(kSlowPollAckEventName, true, false);
    wifiRequestOn_ = host::Event::CreateNamed(u"WifiRequestOn", false, false);
    wifiRequestOff_ = host::Event::CreateNamed(u"WifiRequestOff", false, false);
}

SuspendResume::~SuspendResume()
{
    // Stops here, while the events Run waits on still exist; they are destroyed before the base
    // class's destructor runs.
    Stop();
}

uint32_t SuspendResume::Run()
{
    // The order fixes the case numbers below: 1 is suspend, 2 is resume, and index 0, the stop
    // event, falls to default.
    const host::Event* events[] = {&stopEvent, &suspendImminent_, &resume_};
    for (;;) {
        switch (host::Event::WaitAny(events, host::kInfinite)) {
        case 1:
            Suspend();
            suspendAck_.Set();
            break;
        case 2:
            Resume();
            resumeAck_.Set();
            break;
        default: return 0;
        }
    }
}

// The program's one top-level window stands for all of them.
void SuspendResume::BroadcastBacklight(host::WPARAM level)
{
    if (g_platform && g_platform->mainWindow && backlightMessage_)
        host::PostMessage(g_platform->mainWindow->m_hWnd, backlightMessage_, level, 0);
}

void SuspendResume::Suspend()
{
    if (!g_platform)
        return;
    const bool network = g_platform->suspendNetworkSwitch != 0;
    if (network && g_platform->mainWindow)
        g_platform->mainWindow->View().SuspendNetwork(true);
    // Both waits draw on this one counter, so together they sleep at most 90 * 100 ms = 9 s. If
    // the requests take 30 steps, 60 remain for the slow-poll answer.
    uint32_t step = 0;
    for (; step < kSuspendWaitSteps && TwSvClientTrackedRequests(0) != 0; ++step)
        host::Sleep(kSuspendWaitStepMs);
    BroadcastBacklight(kBacklightOff);
    // Cleared before slow polling is asked for, so that an acknowledgement left from an earlier
    // suspend is not taken for this one.
    slowPollAck_.Reset();
    if (network && g_platform->network)
        g_platform->network->SetSlowPoll(true);
    wifiRequestOff_.Set();
    wifiSwitchedOff_ = true;
    for (; step < kSuspendWaitSteps && !slowPollAck_.IsSet(); ++step)
        host::Sleep(kSuspendWaitStepMs);
}

void SuspendResume::Resume()
{
    BroadcastBacklight(kBacklightOn);
    // Comes before the network checks, so Wi-Fi that Suspend switched off returns even when
    // suspendNetworkSwitch has been cleared since.
    if (wifiSwitchedOff_) {
        wifiRequestOn_.Set();
        wifiSwitchedOff_ = false;
    }
    if (!g_platform || !g_platform->suspendNetworkSwitch)
        return;
    if (g_platform->network)
        g_platform->network->SetSlowPoll(false);
    if (g_platform->mainWindow)
        g_platform->mainWindow->View().SuspendNetwork(false);
}
