/*
 * Runs the tunnel client against a scripted peer and records what the client reports. PeerTunnel
 * starts the services and the peer, then StartTunnel gives the client its keys and addresses and
 * hooks up the recorder. The client's callbacks append to the recorder's lists under a mutex and
 * wake the waiting test, which checks events and codes from its own thread.
 */
#include "tests/support/tunnel_harness.h"

#include "network/tunnel/tun_frame.h"
#include "network/tunnel/tw_tun.h"
#include "platform/win_sockets.h"
#include "platform/win_timer.h"

#include <chrono>

namespace quarro::test {

void TunnelRecorder::ChannelCB(void* context, uint32_t event, uint16_t channel, uint32_t connection, uint8_t* data,
                               uint32_t length)
{
    auto* self = static_cast<TunnelRecorder*>(context);
    std::lock_guard lock(self->mutex_);
    // The data is copied, so an event stays valid after the callback returns; null data is stored
    // as empty.
    self->events_.push_back({event, channel, connection, data ? Bytes(data, data + length) : Bytes{}});
    self->changed_.notify_all();
}

void TunnelRecorder::StateCB(void* context, uint32_t code)
{
    auto* self = static_cast<TunnelRecorder*>(context);
    std::lock_guard lock(self->mutex_);
    self->codes_.push_back(code);
    self->changed_.notify_all();
}

std::vector<ChannelEvent> TunnelRecorder::Events() const
{
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<ChannelEvent> TunnelRecorder::Events(uint32_t event) const
{
    std::lock_guard lock(mutex_);
    std::vector<ChannelEvent> matching;
    for (const ChannelEvent& e : events_) {
        if (e.event == event)
            matching.push_back(e);
    }
    return matching;
}

std::vector<uint32_t> TunnelRecorder::Codes() const
{
    std::lock_guard lock(mutex_);
    return codes_;
}

size_t TunnelRecorder::Count(uint32_t event) const
{
    // Events takes the lock itself, so none is taken here.
    return Events(event).size();
}

bool TunnelRecorder::WaitEvents(uint32_t event, size_t count, uint32_t realTimeoutMs) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(realTimeoutMs), [&] {
        // Counted afresh at each wake over everything since the last Clear, so events from before
        // the call count too.
        size_t seen = 0;
        for (const ChannelEvent& e : events_)
            seen += e.event == event ? 1 : 0;
        return seen >= count;
    });
}

bool TunnelRecorder::WaitCode(uint32_t code, uint32_t realTimeoutMs) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(realTimeoutMs), [&] {
        for (uint32_t c : codes_) {
            if (c == code)
                return true;
        }
        return false;
    });
}

void TunnelRecorder::Clear()
{
    // Clear before repeating a step, or an old code would satisfy WaitCode at once.
    std::lock_guard lock(mutex_);
    events_.clear();
    codes_.clear();
}

bool StartTunnel(const TunnelSetup& setup, TunnelRecorder* recorder)
{
    const TunnelKeys& keys = SharedTunnelKeys();
    TwTunHelloKeys hello{};
    // The client encrypts its hello with a public key and decrypts the reply with the private half
    // of a different pair.
    hello.helloEncryptKey = keys.hello.publicBlock.data();
    hello.helloReplyDecryptKey = keys.helloReply.privateBlock.data();
    if (TwTunInit(&hello, setup.primaryHost.c_str(), setup.primaryPort, setup.relayHost.c_str(), setup.relayPort,
                  setup.systemPassword.data(), setup.uid.c_str(), setup.jsonHello ? 1 : 0) != 0)
        return false;
    TwTunSetServerInfo(keys.processor.publicBlock.data(), nullptr, nullptr, nullptr, nullptr, 0, keys.salt.data());
    TwTunSetServerPasswords(keys.panel.publicBlock.data(), keys.panel.privateBlock.data(), nullptr, 0, nullptr,
                            nullptr);
    // The recorder is handed over as a bare pointer, so it has to outlive the tunnel's callbacks;
    // without one the callback is cleared.
    TwTunSetStateCB(recorder ? TunnelRecorder::StateCB : nullptr, recorder);
    return true;
}

PeerTunnel::~PeerTunnel()
{
    // The client goes down first, while its peer and the services still run. The services then
    // stop in the reverse of their starting order.
    TwTunShutdown();
    peer_.Stop();
    if (servicesStarted_) {
        WinSocketsShutdown();
        WinTimerShutdown();
        TunFrameShutdown();
    }
}

bool PeerTunnel::Start(const TunnelPeerScript& script, uint16_t primaryPort)
{
    SharedTunnelKeys();
    // Set before the first init, so a start that fails halfway is still shut down by the
    // destructor.
    servicesStarted_ = true;
    // TunFrameInit reports success as 0, the others as true. The chain stops at the first failure,
    // so the peer starts only once the services run.
    if (TunFrameInit() != 0 || !WinTimerInit() || !WinSocketsInit() || !peer_.Start(script))
        return false;
    TunnelSetup setup;
    // Port 0 stands for the peer's own port, which is known only after it has started; another
    // value sends the primary connection elsewhere.
    setup.primaryPort = primaryPort ? primaryPort : peer_.Port();
    return StartTunnel(setup, &recorder_);
}

} // namespace quarro::test
