// A page view on the processor simulator: the platform context, the value
// store, the transaction layer with the loopback transport on real UDP, the
// variable, command and page-and-sound clients behind the platform
// context's network object, and a view of a program from the writer; the
// simulator is the processor at the other end of the loopback link.
//
//     PanelOnSimulator panel;
//     ASSERT_TRUE(panel.Start(writer.Bytes()));
//     panel.Press(15, 15);
//     auto command = panel.sim.WaitForMessageType(kTwMsgTcCommand);
//
// The test thread is the UI thread: Pump and PumpUntil run the view's
// messages while the network threads work.
#pragma once

#include "platform/platform.h"
#include "tests/support/loopback_link.h"
#include "tests/support/processor_simulator.h"
#include "tests/support/temp_home.h"
#include "tests/support/view_host.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace quarro::test {

inline constexpr uint8_t kSimPanelNode = 20;
inline constexpr uint8_t kSimProcessorNode = 7;

class PanelOnSimulator {
public:
    PanelOnSimulator();
    ~PanelOnSimulator();
    PanelOnSimulator(const PanelOnSimulator&) = delete;
    PanelOnSimulator& operator=(const PanelOnSimulator&) = delete;

    // Starts the network and the simulator, then the view of the program;
    // false (with test failures) when a step failed.
    bool Start(std::vector<uint8_t> programBytes);
    // The view goes first, then the network and the simulator.
    void Stop();

    // The left button pressed or let go at (x, y) of the main window, as the
    // screen delivers it, and the messages that follow handled.
    void Press(int32_t x, int32_t y);
    void Release(int32_t x, int32_t y);
    // Handles the UI thread's messages for about ms of real time.
    void Pump(uint32_t ms);
    // Handles them until condition holds; false after realTimeoutMs.
    bool PumpUntil(const std::function<bool()>& condition, uint32_t realTimeoutMs = 5000);

    CRemoteView& View() { return *host->view; }

    TempHome home;
    CPlatform platform;
    LoopbackLink network;
    ProcessorSimulator& sim = network.sim;
    std::unique_ptr<ViewHost> host;
};

} // namespace quarro::test
