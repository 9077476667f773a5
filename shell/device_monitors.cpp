/*
 * The WiFi adapter owns the process-wide LED object, which starts its own thread only where
 * g_platform has kCapWifiLed, and either Run just waits out its periods until stopEvent ends it,
 * since the LED calls do nothing.
 */
#include "shell/device_monitors.h"

#include "platform/platform.h"

namespace {

// The process-wide LED, made by the adapter.
CWiFiLED* g_wifiLed = nullptr;

bool HasWiFiLed()
{
    return g_platform && (g_platform->capabilityFlags & kCapWifiLed);
}

} // namespace

void CStatusLeds::SetLed(uint32_t, uint32_t) {}

void CStatusLeds::SetPattern(uint8_t) {}

CWiFiLED::CWiFiLED()
{
    if (HasWiFiLed())
        Start(-15, -1);
}

CWiFiLED::~CWiFiLED()
{
    // Stopped here and not left to the base class, because the thread runs this class's Run.
    if (HasWiFiLed())
        Stop();
}

uint32_t CWiFiLED::Run()
{
    CStatusLeds leds;
    while (stopEvent.Wait(kWiFiLedPeriodMs) == host::WaitResult::TimedOut)
        leds.SetLed(1, 0);
    leds.SetLed(1, 0);
    return 0;
}

CWiFiAdapter::CWiFiAdapter()
{
    g_wifiLed = new CWiFiLED;
}

CWiFiAdapter::~CWiFiAdapter()
{
    Stop();
    delete g_wifiLed;
    g_wifiLed = nullptr;
}

CWiFiLED* CWiFiAdapter::Led()
{
    return g_wifiLed;
}

uint32_t CWiFiAdapter::Run()
{
    while (stopEvent.Wait(kWiFiPollPeriodMs) == host::WaitResult::TimedOut) {
    }
    return 0;
}
