// The panel's network over the loopback transport: the value store, the
// transaction layer, the loopback transport on free UDP ports of 127.0.0.1
// and the variable, command and page-and-sound clients, with the processor
// simulator at the other end. The timer and socket services are the
// caller's to run.
//
//     LoopbackLink link;
//     ASSERT_TRUE(link.Start(kPanelNode, kProcessorNode));
//     TwTcClntQueueCommand(...);
//     auto command = link.sim.WaitForMessageType(kTwMsgTcCommand);
#pragma once

#include "network/transports/eth_loopx.h"
#include "tests/support/processor_simulator.h"

#include <cstdint>

namespace quarro::test {

class LoopbackLink {
public:
    LoopbackLink() = default;
    ~LoopbackLink();
    LoopbackLink(const LoopbackLink&) = delete;
    LoopbackLink& operator=(const LoopbackLink&) = delete;

    // False (with a test failure) when a step failed; what started is
    // stopped by Stop or the destructor all the same.
    bool Start(uint8_t panelNode, uint8_t processorNode, uint16_t simulatorLargestFrame = 250);
    void Stop();

    ProcessorSimulator sim;
    EthLoopxPorts ports;

private:
    uint8_t receiveBuffer_[kEthLoopxReceiveBufferBytes] = {};
    uint8_t sendBuffer_[kEthLoopxSendBufferBytes] = {};
    bool started_ = false;
};

} // namespace quarro::test
