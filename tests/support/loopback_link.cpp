#include "tests/support/loopback_link.h"

#include "network/clients/tw_dc_clnt.h"
#include "network/clients/tw_dc_clnt_internal.h"
#include "network/clients/tw_page_sound.h"
#include "network/clients/tw_page_sound_internal.h"
#include "network/clients/tw_sl_client.h"
#include "network/clients/tw_sl_client_internal.h"
#include "network/clients/tw_sv_client.h"
#include "network/clients/tw_sv_client_internal.h"
#include "network/clients/tw_sv_db.h"
#include "network/clients/tw_sv_db_internal.h"
#include "network/clients/tw_tc_clnt.h"
#include "network/clients/tw_tc_clnt_internal.h"
#include "network/twt/twt.h"
#include "network/twt/twt_internal.h"

#include <gtest/gtest.h>

namespace quarro::test {

namespace {

constexpr uint8_t kLoopbackIp[4] = {127, 0, 0, 1};

} // namespace

LoopbackLink::~LoopbackLink()
{
    Stop();
}

bool LoopbackLink::Start(uint8_t panelNode, uint8_t processorNode, uint16_t simulatorLargestFrame)
{
    // Set before the first step, so that Stop also cleans up after a Start that failed halfway.
    started_ = true;
    if (TwSvDbInit() != 0 || TwtInit() != kTwtOk) {
        ADD_FAILURE() << "the value store or the transaction layer did not start";
        return false;
    }
    // Both ports come from one call: the first is the panel's, the second the simulator's, and
    // each side is told both.
    const auto free = PickFreeUdpPorts(2, kLoopbackIp);
    if (free.size() != 2) {
        ADD_FAILURE() << "no free UDP ports";
        return false;
    }
    ports.role1Port = free[0];
    ports.role2Port = free[1];
    EthLoopxSetPorts(&ports);
    SimulatorConfig config;
    config.link = SimLink::Loopback;
    config.node = processorNode;
    config.plainPort = ports.role2Port;
    config.panelPlainPort = ports.role1Port;
    config.largestFrame = simulatorLargestFrame;
    if (!sim.Start(config)) {
        ADD_FAILURE() << "the simulator did not start";
        return false;
    }
    const TwtTransportReg reg{kTwtTransportEthernet, 1500, 500, EthLoopxSendCB};
    // The chain stops at the first failure, so its order matters: the transport is initialised
    // before it is registered, and the clients start after both.
    if (EthLoopxInit(panelNode, receiveBuffer_, sendBuffer_, 1) != kEthLoopxOk || TwtRegisterTransport(&reg) != kTwtOk ||
        TwSvClientInit() != 0 || TwTcClntInit() != 0 || TwPageSoundInit() != 0 || TwSLClient::Init() != 0 ||
        TwDcClntInit() != 0) {
        ADD_FAILURE() << "the loopback transport or the clients did not start";
        return false;
    }
    return true;
}

void LoopbackLink::Stop()
{
    // Makes a repeated Stop harmless, as when the destructor follows an explicit call.
    if (!started_)
        return;
    started_ = false;
    EthLoopxStop();
    EthLoopxCloseSocket();
    sim.Stop();
    TwPageSoundResetForTests();
    TwSLClient::ResetForTests();
    TwDcClntResetForTests();
    TwTcClntResetForTests();
    TwSvClientResetForTests();
    TwtResetForTests();
    TwSvDbResetForTests();
    // Takes back the port choice made in Start, which pointed at a member of this object.
    EthLoopxSetPorts(nullptr);
}

} // namespace quarro::test
