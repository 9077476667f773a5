// TCPProxy: one TCP connection relayed through the tunnel on service port
// 5150, for a camera that sits on the processor's network.
//
// The panel is the requester: Connect opens a tunnel channel and, once it
// is open, asks the far end to connect to host:port; then the connection's
// bytes travel both ways as data messages. Towards its user the relay looks
// like a non-blocking socket with an event: it reports the network-event
// bits read (1), connect (16) and close (32) with error codes in the layout
// of the system's network events, so the camera code handles relayed and
// direct connections alike.
//
// The accepting side (a relay that takes connect commands from the tunnel
// and opens connections on the panel's network) is not built: it would be
// an open relay, and nothing in this program needs it.
//
// Bytes that arrived before the far end closed stay readable until they are
// read, as a socket keeps them. The receive queue is bounded; a connection
// that overruns it is closed with kTcpProxyErrorNoBuffers. Only one relay
// at a time may own the tunnel's port 5150 (the tunnel gives one channel per
// port); a second Connect is refused until the first is closed.
//
// Threads and locks: the tunnel calls TunnelCB on its socket thread with
// its own lock held; the callback then takes this relay's lock. Connect and
// Send call into the tunnel without this lock, and Close lets it go around
// the tunnel call, so the tunnel's lock always comes first. The user's
// thread calls Connect, Send, Receive, GetStatus and Close and waits on the
// status event between them.
#pragma once

#include "host/sync.h"
#include "platform/critsect.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

inline constexpr uint8_t TP_MSG_TYPE_CONNECT_CMD = 0;
inline constexpr uint8_t TP_MSG_TYPE_CONNECT_IND = 1;
inline constexpr uint8_t TP_MSG_TYPE_CLOSE_IND = 3;
inline constexpr uint8_t TP_MSG_TYPE_DATA_IND = 4;

inline constexpr uint32_t kTcpProxyEventRead = 1;
inline constexpr uint32_t kTcpProxyEventConnect = 16;
inline constexpr uint32_t kTcpProxyEventClose = 32;
// GetStatus: word 0 the event bits, words 1 to 10 the error codes by event
// bit (read at 0, connect at 4, close at 5).
inline constexpr uint32_t kTcpProxyStatusWords = 11;
inline constexpr int kTcpProxyReadCode = 0;
inline constexpr int kTcpProxyConnectCode = 4;
inline constexpr int kTcpProxyCloseCode = 5;
// The connect code when the tunnel could not open the channel.
inline constexpr uint32_t kTcpProxyOpenFailedCode = 1;
inline constexpr uint32_t kTcpProxyErrorNoBuffers = 10055;
inline constexpr uint32_t kTcpProxyQueueLimit = 4u << 20;
inline constexpr uint32_t kTcpProxyMaxHostBytes = 259;

class TCPProxy {
public:
    // level: the tunnel channel's security level, 2 encrypted or 3 clear.
    explicit TCPProxy(uint32_t level);
    // Closes a channel the owner left open.
    ~TCPProxy();
    TCPProxy(const TCPProxy&) = delete;
    TCPProxy& operator=(const TCPProxy&) = delete;

    // Stores the target and opens the channel; the connect command goes
    // when the tunnel reports it open. False when no channel could be had
    // (no tunnel, no free record, port 5150 held by another relay) or this
    // relay is connected already.
    bool Connect(uint16_t port, const char* host);
    bool Send(const uint8_t* data, uint32_t length);
    // Bytes copied from the queue in order, 0 when size is below 1, -1 when
    // nothing is queued. Bytes left behind raise the read event again.
    int32_t Receive(uint8_t* buffer, int32_t size);
    // Hands over and clears the event bits and codes, and resets the event.
    bool GetStatus(uint32_t out[kTcpProxyStatusWords]);
    // Back to the state after construction, ready for another Connect.
    bool Close();

    // Set whenever the event bits change; auto-reset.
    const host::Event& StatusEvent() const { return statusEvent_; }
    uint32_t Level() const { return level_; }
    uint16_t Channel() const { return channel_.load(); }
    uint32_t Connection() const { return connection_.load(); }
    size_t QueuedBytes();

    static void TunnelCB(void* context, uint32_t event, uint16_t channel, uint32_t connection, uint8_t* data,
                         uint32_t length);
    void ProcessRXData(uint16_t channel, uint32_t connection, const uint8_t* data, uint32_t length);
    bool SendConnectCmd();
    bool SendDataInd(uint16_t channel, uint32_t connection, const uint8_t* data, uint32_t length);

private:
    struct Chunk {
        std::unique_ptr<uint8_t[]> data;
        uint32_t length = 0;
        uint32_t offset = 0;
    };

    // Under lock_: the channel goes (the lock is let go around the tunnel
    // call); keepQueue leaves what arrived readable.
    void CloseChannel(bool keepQueue);
    void Raise(uint32_t event, int codeIndex, uint32_t code);
    void ReleasePort();

    const uint32_t level_;
    host::Event statusEvent_;
    CritSect lock_;
    uint16_t port_ = 0;
    std::string host_;
    std::atomic<uint16_t> channel_{0xFFFF};
    std::atomic<uint32_t> connection_{0xFFFFFFFFu};
    // Under lock_: Connect's open call is under way, and the tunnel ended
    // the channel (or failed to open it) before that call returned.
    bool opening_ = false;
    bool endedWhileOpening_ = false;
    bool failedWhileOpening_ = false;
    std::deque<Chunk> queue_;
    size_t queuedBytes_ = 0;
    uint32_t events_ = 0;
    int32_t codes_[kTcpProxyStatusWords - 1] = {};
};
