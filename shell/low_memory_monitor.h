// The monitor that lets the system and the device's other processes take
// the program down: on low memory it releases the decoded pictures, and
// when "ZYLApplicationProcessShutdown" is set (by any process of the user,
// through host/shared_event.h) it asks the main window to close in order.
//
// It belongs to the main window and runs while the window lives. Its thread
// only posts to the window: the flush and the close run on the UI thread.
#pragma once

#include "host/sync.h"
#include "host/window.h"
#include "platform/background_thread.h"

inline constexpr const char16_t* kProcessShutdownEventName = u"ZYLApplicationProcessShutdown";
// The main window's private message that flushes the decoded pictures.
inline constexpr host::UINT WM_MAIN_FLUSH_IMAGES = host::WM_APP + 0x100;
inline constexpr int kAboveNormalPriority = 1;
inline constexpr int kLowMemoryStackBytes = 4096;

class CLowMemoryMonitor : public CBackgroundThread {
public:
    CLowMemoryMonitor() = default;
    ~CLowMemoryMonitor() override;

    // Starts the thread for window; its messages go there.
    bool StartFor(host::HWND window);
    // Stands for the system's low-memory signal, which a PC never gives.
    void SignalLowMemory();

    uint32_t Run() override;
    const char16_t* GetName() override { return u"CLowMemoryMonitor"; }

    // Set once the thread listens for the shutdown event.
    bool WaitListening(uint32_t timeoutMs) const;

private:
    host::HWND window_;
    host::Event lowMemory_ = host::Event::Create(true, false);
    host::Event listening_ = host::Event::Create(true, false);
};
