// A simulated ZigBee radio module on a pseudo-terminal, for the radio
// transport's tests.
//
// The code under test opens TerminalPath() as its radio port. The module
// decodes every frame the host writes (the host's wake-up bytes fall away as
// they do at a real module), answers the requests the way the settings say,
// and answers the named reset event "ZigBeeResetEvent" with its reset
// message, as whatever holds the module's reset line would. Data requests
// are recorded; the test plays the far node by sending data indications.
// Everything runs on one thread of its own, in real time.
#pragma once

#include "tests/support/serial_wire.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quarro::test {

struct ZigBeeModuleSettings {
    uint8_t networkId[8] = {};  // the module's current network; zeros: none
    uint8_t configStatus = 0;   // answer to 0x20, 0x21, 0x26, 0x90
    uint8_t formStatus = 0;
    uint8_t joinStatus = 0;
    uint8_t joinExtra = 2;      // 2: joined
    uint8_t leaveStatus = 0;
    bool answerData = true;     // answer data requests at all
    uint8_t dataStatus = 0;     // the command response's status
    uint8_t dataExtra = 0;
    bool confirmData = true;    // send 0x41 after an accepted request
    uint8_t confirmStatus = 0;
    uint32_t dataDelayMs = 0;   // real time before a data request is answered
    bool answerReset = true;
    uint8_t resetReason = 0;
    uint8_t statusByte0 = 2;    // of the status record: 2 joined
    uint8_t transmitPower = 3;  // status record byte 3
    uint8_t power433 = 0x20;    // status record byte 13
    bool answerModes = true;    // command responses to normal and slow poll
};

class ZigBeeModule {
public:
    ZigBeeModule();
    ~ZigBeeModule();
    ZigBeeModule(const ZigBeeModule&) = delete;
    ZigBeeModule& operator=(const ZigBeeModule&) = delete;

    bool Start(const ZigBeeModuleSettings& settings = {});
    void Stop();
    const std::string& TerminalPath() const;

    void Update(const std::function<void(ZigBeeModuleSettings&)>& change);

    // Every message the host wrote, in order.
    std::vector<Bytes> Requests() const;
    int Count(uint8_t id) const;
    // Waits for a request of the id that no earlier wait returned.
    std::optional<Bytes> WaitForRequest(uint8_t id, uint32_t realTimeoutMs = 5000);
    int ResetsAnswered() const;

    // Any message to the host.
    bool Send(const Bytes& message);
    bool SendData(uint8_t source, uint8_t rssi, uint8_t lqi, const Bytes& frame);
    bool SendStackStatus(uint8_t status);

private:
    struct Inner;
    std::unique_ptr<Inner> inner_;
};

} // namespace quarro::test
