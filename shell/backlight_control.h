// The device's backlight keeper: counts what keeps the panel busy (presses,
// keys, macros) and, while anything is, resets the device's backlight timer
// at once and then every second, so the screen does not dim under the
// user's hand.
//
// On a PC only platform code 13 has the reset event's listener in mind; the
// named events are the contract with the device's other processes, and the
// level is kept for the keyword that sets it. Owned by the platform
// context; SetBusy and ClearBusy may be called from any thread.
#pragma once

#include "host/sync.h"
#include "platform/background_thread.h"

#include <cstdint>
#include <mutex>

inline constexpr const char16_t* kBacklightBusyEventName = u"BACKLIGHT_CONTROL_SET_BUSY";
inline constexpr const char16_t* kBacklightDockEventName = u"NOTIFY_APP_BKL_DOCK_EVENT";
inline constexpr const char16_t* kBacklightResetEventName = u"BackLightResetEvent";
inline constexpr uint32_t kBacklightResetPeriodMs = 1000;
inline constexpr int kIdlePriority = -15;

class CBacklightControl : public CBackgroundThread {
public:
    CBacklightControl();
    ~CBacklightControl() override;

    void SetBusy();
    // Never below zero.
    void ClearBusy();
    // The level clamped to 0..100.
    void SetLevel(int newLevel);
    // On platform code 13 sets "BackLightResetEvent"; elsewhere nothing.
    static void SignalReset();

    uint32_t Run() override;
    const char16_t* GetName() override { return u"CBacklightControl"; }

    int Level() const { return level; }
    int BusyCount();

private:
    int level = 100;
    int busyCount = 0;
    std::mutex lock;
    host::Event busyEvent;
    host::Event dockEvent;
};
