#include "tests/support/panel_on_simulator.h"

#include "host/clock.h"
#include "host/window.h"
#include "network/clients/tw_page_sound.h"
#include "network/clients/tw_page_sound_internal.h"
#include "network/clients/tw_sv_client.h"
#include "network/clients/tw_sv_client_internal.h"
#include "network/clients/tw_sv_db.h"
#include "network/clients/tw_sv_db_internal.h"
#include "network/clients/tw_tc_clnt.h"
#include "network/clients/tw_tc_clnt_internal.h"
#include "network/twt/twt.h"
#include "network/twt/twt_internal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace quarro::test {

namespace {

constexpr uint8_t kLoopbackIp[4] = {127, 0, 0, 1};

} // namespace

PanelOnSimulator::PanelOnSimulator() = default;

PanelOnSimulator::~PanelOnSimulator()
{
    Stop();
}

bool PanelOnSimulator::Start(std::vector<uint8_t> programBytes)
{
    EXPECT_EQ(TwSvDbInit(), 0);
    EXPECT_EQ(TwtInit(), kTwtOk);
    networkStarted_ = true;
    const auto ports = PickFreeUdpPorts(2, kLoopbackIp);
    if (ports.size() != 2) {
        ADD_FAILURE() << "no free UDP ports";
        return false;
    }
    ports_.role1Port = ports[0];
    ports_.role2Port = ports[1];
    EthLoopxSetPorts(&ports_);
    SimulatorConfig config;
    config.link = SimLink::Loopback;
    config.node = kSimProcessorNode;
    config.plainPort = ports_.role2Port;
    config.panelPlainPort = ports_.role1Port;
    if (!sim.Start(config)) {
        ADD_FAILURE() << "the simulator did not start";
        return false;
    }
    const TwtTransportReg reg{kTwtTransportEthernet, 1500, 500, EthLoopxSendCB};
    const bool linked = EthLoopxInit(kSimPanelNode, receiveBuffer_, sendBuffer_, 1) == kEthLoopxOk &&
                        TwtRegisterTransport(&reg) == kTwtOk && TwSvClientInit() == 0 && TwTcClntInit() == 0 &&
                        TwPageSoundInit() == 0;
    if (!linked) {
        ADD_FAILURE() << "the network modules did not start";
        return false;
    }
    // The platform context's network object sends the view's commands to
    // the modules started here; it is not initialised, which would start
    // the transports of the platform's own policy.
    host = std::make_unique<ViewHost>(std::move(programBytes));
    platform.CopySettingsBlock(host->program.Settings());
    platform.processorTransport = kTwtTransportEthernet;
    return host->Create();
}

void PanelOnSimulator::Stop()
{
    host.reset();
    StopNetwork();
}

void PanelOnSimulator::StopNetwork()
{
    if (!networkStarted_)
        return;
    networkStarted_ = false;
    EthLoopxStop();
    EthLoopxCloseSocket();
    sim.Stop();
    TwPageSoundResetForTests();
    TwTcClntResetForTests();
    TwSvClientResetForTests();
    TwtResetForTests();
    TwSvDbResetForTests();
    EthLoopxSetPorts(nullptr);
}

void PanelOnSimulator::Press(int32_t x, int32_t y)
{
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
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool PanelOnSimulator::PumpUntil(const std::function<bool()>& condition, uint32_t realTimeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realTimeoutMs);
    for (;;) {
        host::DispatchPendingMessages();
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace quarro::test
