// The device's suspend and resume handshake with its power manager: before
// a suspend the panel quiets the network and acknowledges; after a resume
// it wakes the network again.
//
// The power manager's events ("SuspendImminent", "SuspendAck", "Resume",
// "ResumeAck") are only opened, never created; a PC has none, so the
// handler creates nothing and its thread is never started. Built with the
// platform context.
#pragma once

#include "host/sync.h"
#include "host/window.h"
#include "platform/background_thread.h"

inline constexpr uint32_t kSuspendWaitSteps = 90;
inline constexpr uint32_t kSuspendWaitStepMs = 100;
inline constexpr host::WPARAM kBacklightOff = 0;
inline constexpr host::WPARAM kBacklightOn = 100;

class SuspendResume : public CBackgroundThread {
public:
    SuspendResume();
    ~SuspendResume() override;

    uint32_t Run() override;
    const char16_t* GetName() override { return u"SuspendResume"; }

    void Suspend();
    void Resume();

    // Whether the four power-manager events were found and the rest made.
    bool IsSetUp() const { return deviceEventsFound_; }

private:
    void BroadcastBacklight(host::WPARAM level);

    host::Event suspendImminent_;
    host::Event suspendAck_;
    host::Event resume_;
    host::Event resumeAck_;
    host::Event slowPollAck_;
    host::Event wifiRequestOn_;
    host::Event wifiRequestOff_;
    host::UINT backlightMessage_ = 0;
    bool deviceEventsFound_ = false;
    bool wifiSwitchedOff_ = false;
};
