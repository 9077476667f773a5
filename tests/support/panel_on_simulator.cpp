/*
 * Joins a view to the simulated processor and plays the user on it. Start brings up the link
 * before the view and Stop takes them down in reverse, so the view has its network for as long as
 * it exists. Input is injected into the main window and handled on the calling thread before Press
 * or Release returns.
 */
#include "tests/support/panel_on_simulator.h"

#include "host/clock.h"
#include "host/window.h"
#include "network/twt/twt.h"
#include "tests/support/timer_settle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace quarro::test {

PanelOnSimulator::PanelOnSimulator() = default;

PanelOnSimulator::~PanelOnSimulator()
{
    Stop();
}

bool PanelOnSimulator::Start(std::vector<uint8_t> programBytes)
{
    if (!network.Start(kSimPanelNode, kSimProcessorNode))
        return false;
    // The platform context's network object sends the view's commands to
    // the modules started here; it is not initialised, which would start
    // the transports of the platform's own policy.
    host = std::make_unique<ViewHost>(std::move(programBytes));
    // The program's settings have to be in the platform before Create builds the view from the
    // same program.
    platform.CopySettingsBlock(host->program.Settings());
    platform.processorTransport = kTwtTransportEthernet;
    return host->Create();
}

void PanelOnSimulator::Stop()
{
    host.reset();
    network.Stop();
}

void PanelOnSimulator::Press(int32_t x, int32_t y)
{
    // The move puts the pointer at the point before the button goes down there.
    host::InjectMouseMove(host->main.m_hWnd, x, y);
    host::InjectMouseButton(host->main.m_hWnd, x, y, host::MouseButton::Left, true);
    host::DispatchPendingMessages();
}

void PanelOnSimulator::Release(int32_t x, int32_t y)
{
    host::InjectMouseButton(host->main.m_hWnd, x, y, host::MouseButton::Left, false);
    host::DispatchPendingMessages();
}

void PanelOnSimulator::Pump(uint32_t ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        host::DispatchPendingMessages();
        // The short sleep leaves processor time to the network threads between rounds.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool PanelOnSimulator::PumpUntil(const std::function<bool()>& condition, uint32_t realTimeoutMs)
{
    // The full qualification picks the free function; the bare name would find this member and
    // recurse without end.
    return quarro::test::PumpUntil(condition, realTimeoutMs);
}

} // namespace quarro::test
