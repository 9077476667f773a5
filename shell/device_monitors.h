// The device services that stay idle on a PC: the status LEDs, the battery
// monitor and the WiFi adapter with its LED. They exist so that the code
// that asks them works as on the device; the WiFi adapter answers what the
// built-in WiFi variables show.
#pragma once

#include "platform/background_thread.h"

#include <cstdint>
#include <string>

// Both do nothing on a PC.
class CStatusLeds {
public:
    void SetLed(uint32_t led, uint32_t on);
    void SetPattern(uint8_t value);
};

class CBatteryMonitor {
public:
    virtual ~CBatteryMonitor() = default;
};

inline constexpr uint32_t kWiFiLedPeriodMs = 500;
inline constexpr uint32_t kWiFiPollPeriodMs = 2000;

// Blinks the WiFi LED on devices with capability bit 7, which a PC never has.
class CWiFiLED : public CBackgroundThread {
public:
    CWiFiLED();
    ~CWiFiLED() override;
    uint32_t Run() override;
    const char16_t* GetName() override { return u"CWiFiLED"; }
};

class CWiFiAdapter : public CBackgroundThread {
public:
    CWiFiAdapter();
    ~CWiFiAdapter() override;

    uint32_t GetSignalLevel() const { return 5; }
    bool IsConnected() const { return true; }
    std::u16string GetSSID() const { return u"Unknown"; }

    // Never started here.
    uint32_t Run() override;
    const char16_t* GetName() override { return u"CWiFiAdapter"; }

    static CWiFiLED* Led();
};
