/*
 * Carries one TCP connection through a tunnel client channel and presents it much like a polled
 * socket. Connect opens the channel; once it is open, TunnelCB sends the far end the host and port
 * to connect to. Arriving data is queued in chunks that Receive drains, while events and their
 * codes collect until GetStatus takes them, with statusEvent_ as the wake-up. lock_ guards the
 * queue, host, events and codes; the channel and connection words are atomic, so Send reads them
 * without it. Only one relay at a time may own the tunnel port.
 */
#include "network/tunnel/tcp_proxy.h"

#include "network/tunnel/tw_tun.h"
#include "platform/debug_trace.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// The relay that holds the tunnel's port 5150. A leaf lock: nothing is
// called while it is held.
CritSect g_portLock;
TCPProxy* g_portOwner = nullptr;

// Does not wait: it fails at once when another relay owns the port, and succeeds again for the
// present owner.
bool TakePort(TCPProxy* proxy)
{
    CritSectGuard guard(&g_portLock);
    if (g_portOwner && g_portOwner != proxy)
        return false;
    g_portOwner = proxy;
    return true;
}

// One message of a type byte and a body, sent in a heap block of its own.
bool SendMessage(uint16_t channel, uint32_t connection, uint8_t type, const uint8_t* body, uint32_t length)
{
    std::unique_ptr<uint8_t[]> message(new (std::nothrow) uint8_t[length + 1]);
    if (!message)
        return false;
    message[0] = type;
    // The body may be null when length is 0, and memcpy must not be given a null pointer even for
    // no bytes.
    if (length)
        std::memcpy(message.get() + 1, body, length);
    return TwTunSendData(channel, connection, length + 1, message.get()) == 0;
}

} // namespace

TCPProxy::TCPProxy(uint32_t level) : level_(level), statusEvent_(host::Event::Create(false, false))
{
    CritSectInit(&lock_);
}

TCPProxy::~TCPProxy()
{
    // The owner closes first; a channel left open would call back into a
    // freed object.
    if (channel_.load() != kTwTunNoChannel)
        Close();
    ReleasePort();
    CritSectDelete(&lock_);
}

// Acts only for the present owner, so a repeated or late call cannot free a port that another
// relay has taken since.
void TCPProxy::ReleasePort()
{
    CritSectGuard guard(&g_portLock);
    if (g_portOwner == this)
        g_portOwner = nullptr;
}

size_t TCPProxy::QueuedBytes()
{
    CritSectGuard guard(&lock_);
    return queuedBytes_;
}

bool TCPProxy::Connect(uint16_t port, const char* host)
{
    DebugPrintf("TCPProxy::Connect\r\n");
    if (!host || channel_.load() != kTwTunNoChannel)
        return false;
    if (!TakePort(this)) {
        DebugPrintf("TCPProxy:  Port 5150 is in use by another relay\r\n");
        return false;
    }
    {
        CritSectGuard guard(&lock_);
        port_ = port;
        // The cut at kTcpProxyMaxHostBytes is what lets SendConnectCmd copy the host into its
        // fixed buffer without a check of its own.
        host_.assign(host, strnlen(host, kTcpProxyMaxHostBytes));
        // Set before the open, because the tunnel's thread may report the end of the channel
        // before the open returns.
        opening_ = true;
        endedWhileOpening_ = false;
        failedWhileOpening_ = false;
    }
    // Called without lock_, which TunnelCB needs on the tunnel's thread.
    const uint16_t channel = TwTunOpenClientChannel(level_, kTwTunPortTcpRelay, TunnelCB, this);
    CritSectGuard guard(&lock_);
    opening_ = false;
    if (channel == kTwTunNoChannel) {
        ReleasePort();
        host_.clear();
        return false;
    }
    // The tunnel may have reported the channel's end (on its own thread)
    // before the open returned: the user has the event already, and a
    // channel whose open failed is still the tunnel's to free.
    if (endedWhileOpening_) {
        if (failedWhileOpening_) {
            // The lock is given up for the tunnel call and taken again because the guard leaves it
            // at the end of the scope.
            CritSectLeave(&lock_);
            TwTunCloseChannel(channel);
            CritSectEnter(&lock_);
        }
        // Still true although the channel is gone: the caller learns the outcome from GetStatus,
        // and channel_ stays empty so that a new Connect is possible.
        return true;
    }
    // The opened event may have stored this already; for a channel still opening, this store is
    // what lets Close find it.
    channel_.store(channel);
    return true;
}

bool TCPProxy::Send(const uint8_t* data, uint32_t length)
{
    return SendDataInd(channel_.load(), connection_.load(), data, length);
}

// Returns -1 when nothing is queued, else the bytes copied, which may span several chunks. With
// chunks of 10 and 6 bytes and a size of 12, it takes 10 and then 2, leaving 4 queued at offset 2
// of the second chunk. Queued data stays readable after the far end has closed.
int32_t TCPProxy::Receive(uint8_t* buffer, int32_t size)
{
    CritSectGuard guard(&lock_);
    if (queue_.empty())
        return -1;
    int32_t copied = 0;
    while (copied < size && !queue_.empty()) {
        Chunk& chunk = queue_.front();
        const uint32_t take = std::min<uint32_t>(chunk.length - chunk.offset, uint32_t(size - copied));
        std::memcpy(buffer + copied, chunk.data.get() + chunk.offset, take);
        chunk.offset += take;
        copied += int32_t(take);
        queuedBytes_ -= take;
        if (chunk.offset == chunk.length)
            queue_.pop_front();
    }
    if (queue_.empty()) {
        // Only the read bit is dropped. Resetting statusEvent_ as well could lose the wake-up for
        // a connect or close still waiting.
        events_ &= ~kTcpProxyEventRead;
    } else {
        // What is left must wake the reader again, as a socket's read event
        // comes back while data remain.
        events_ |= kTcpProxyEventRead;
        statusEvent_.Set();
    }
    return copied;
}

bool TCPProxy::GetStatus(uint32_t out[kTcpProxyStatusWords])
{
    CritSectGuard guard(&lock_);
    out[0] = events_;
    for (uint32_t i = 1; i < kTcpProxyStatusWords; ++i)
        out[i] = uint32_t(codes_[i - 1]);
    // Reading and clearing happen under one hold of the lock, so an event raised later sets its
    // bit and the wake-up anew.
    events_ = 0;
    std::fill(std::begin(codes_), std::end(codes_), 0);
    statusEvent_.Reset();
    return true;
}

// Expects lock_ to be held and returns with it held. keepQueue is for closes that the user did not
// ask for: bytes received before them can still be read.
void TCPProxy::CloseChannel(bool keepQueue)
{
    // The number is swapped out before the lock is given up, so another close running meanwhile
    // finds no channel and does not close it twice.
    const uint16_t channel = channel_.exchange(kTwTunNoChannel);
    connection_.store(kTwTunNoConnection);
    if (channel != kTwTunNoChannel) {
        CritSectLeave(&lock_);
        TwTunCloseChannel(channel);
        CritSectEnter(&lock_);
    }
    ReleasePort();
    host_.clear();
    if (!keepQueue) {
        queue_.clear();
        queuedBytes_ = 0;
    }
}

bool TCPProxy::Close()
{
    DebugPrintf("TCPProxy::Close\r\n");
    CritSectGuard guard(&lock_);
    CloseChannel(false);
    // Cleared after the channel is closed, so events raised during that call are dropped too.
    events_ = 0;
    std::fill(std::begin(codes_), std::end(codes_), 0);
    statusEvent_.Reset();
    return true;
}

// The caller holds lock_. Bits add up but a code is overwritten, so two data messages before one
// GetStatus show as a single read event.
void TCPProxy::Raise(uint32_t event, int codeIndex, uint32_t code)
{
    events_ |= event;
    codes_[codeIndex] = int32_t(code);
    statusEvent_.Set();
}

bool TCPProxy::SendConnectCmd()
{
    uint8_t body[2 + kTcpProxyMaxHostBytes];
    uint32_t length = 0;
    {
        CritSectGuard guard(&lock_);
        if (host_.empty())
            return false;
        // Port high byte first, then the host without a terminator. Port 8080 and an 8-character
        // host make a body of 10 bytes: 0x1F, 0x90 and the name.
        body[0] = uint8_t(port_ >> 8);
        body[1] = uint8_t(port_);
        std::memcpy(body + 2, host_.data(), host_.size());
        length = uint32_t(2 + host_.size());
    }
    return SendMessage(channel_.load(), connection_.load(), TP_MSG_TYPE_CONNECT_CMD, body, length);
}

bool TCPProxy::SendDataInd(uint16_t channel, uint32_t connection, const uint8_t* data, uint32_t length)
{
    if (channel == kTwTunNoChannel || connection == kTwTunNoConnection)
        return false;
    // Larger sends go as several messages, each within the tunnel's bound.
    constexpr uint32_t kPiece = kTwTunMaxDataPayload - 1;
    uint32_t offset = 0;
    // The body runs at least once, so a length of 0 sends a lone type byte, which ProcessRXData
    // ignores. A length of 2 * kPiece + 1 goes as three messages, the last with one byte of data.
    do {
        const uint32_t piece = std::min(kPiece, length - offset);
        // Pieces already sent are not taken back, so false does not mean that nothing went out.
        if (!SendMessage(channel, connection, TP_MSG_TYPE_DATA_IND, data + offset, piece))
            return false;
        offset += piece;
    } while (offset < length);
    return true;
}

void TCPProxy::TunnelCB(void* context, uint32_t event, uint16_t channel, uint32_t connection, uint8_t* data,
                        uint32_t length)
{
    auto* proxy = static_cast<TCPProxy*>(context);
    if (!proxy)
        return;
    // SendConnectCmd and ProcessRXData enter lock_ again below, so it has to allow repeated entry
    // by the thread that holds it.
    CritSectGuard guard(&proxy->lock_);
    switch (event) {
    case kTwTunEventOpened:
        DebugPrintf("TCPProxy:  Connection opened! CONN: %x  CHAN: %x\r\n", unsigned(channel), unsigned(connection));
        proxy->channel_.store(channel);
        proxy->connection_.store(connection);
        // Comes after both stores because SendConnectCmd reads the channel and connection from the
        // members.
        proxy->SendConnectCmd();
        break;
    case kTwTunEventOpenFailed:
        DebugPrintf("TCPProxy:  Connection open failed! CONN: %x  CHAN: %x\r\n", unsigned(channel),
                    unsigned(connection));
        if (proxy->opening_) {
            proxy->endedWhileOpening_ = true;
            proxy->failedWhileOpening_ = true;
        }
        // Closes only a channel whose number is stored; when Connect is still waiting for the
        // number, it does the close itself.
        proxy->CloseChannel(false);
        proxy->Raise(kTcpProxyEventConnect, kTcpProxyConnectCode, kTcpProxyOpenFailedCode);
        break;
    case kTwTunEventClosed:
        DebugPrintf("TCPProxy:  Connection closed! CONN: %x  CHAN: %x\r\n", unsigned(channel), unsigned(connection));
        // The tunnel has freed the channel already.
        if (proxy->opening_)
            proxy->endedWhileOpening_ = true;
        // The queue is left alone, so Receive can still drain what came before the close.
        proxy->channel_.store(kTwTunNoChannel);
        proxy->connection_.store(kTwTunNoConnection);
        proxy->ReleasePort();
        proxy->host_.clear();
        proxy->Raise(kTcpProxyEventClose, kTcpProxyCloseCode, 0);
        break;
    case kTwTunEventData: proxy->ProcessRXData(channel, connection, data, length); break;
    default: break;
    }
}

void TCPProxy::ProcessRXData(uint16_t channel, uint32_t connection, const uint8_t* data, uint32_t length)
{
    CritSectGuard guard(&lock_);
    if (length == 0 || !data) {
        DebugPrintf("TCPProxy:  ProcessRXData - UNDERFLOW !! bytes %d\r\n", int(length));
        return;
    }
    switch (data[0]) {
    case TP_MSG_TYPE_CONNECT_CMD:
        // Connect commands are for the accepting side, which this program
        // does not have.
        DebugPrintf("TCPProxy:  ProcessRXData - TP_MSG_TYPE_CONNECT_CMD refused CONN: %x  CHAN: %x\r\n",
                    unsigned(channel), unsigned(connection));
        break;
    case TP_MSG_TYPE_CONNECT_IND:
        if (length < 2) {
            DebugPrintf("TCPProxy:  ProcessRXData - UNDERFLOW - TP_MSG_TYPE_CONNECT_IND !! bytes %d\r\n",
                        int(length));
            break;
        }
        DebugPrintf("TCPProxy:  ProcessRXData - TP_MSG_TYPE_CONNECT_IND status %d\r\n", int(data[1]));
        // The far end's status byte becomes the connect code that GetStatus hands out.
        Raise(kTcpProxyEventConnect, kTcpProxyConnectCode, data[1]);
        break;
    case TP_MSG_TYPE_CLOSE_IND:
        DebugPrintf("TCPProxy:  ProcessRXData - TP_MSG_TYPE_CLOSE_IND\r\n");
        CloseChannel(true);
        Raise(kTcpProxyEventClose, kTcpProxyCloseCode, 0);
        break;
    case TP_MSG_TYPE_DATA_IND: {
        const uint32_t count = length - 1;
        if (count == 0)
            break;
        // Filling the queue exactly to the limit is allowed. Beyond it the connection ends, since
        // leaving out one message would put a gap in the byte stream; what was queued before stays
        // readable.
        if (queuedBytes_ + count > kTcpProxyQueueLimit) {
            DebugPrintf("TCPProxy:  ProcessRXData - receive queue full, closing\r\n");
            CloseChannel(true);
            Raise(kTcpProxyEventClose, kTcpProxyCloseCode, kTcpProxyErrorNoBuffers);
            break;
        }
        Chunk chunk;
        chunk.data.reset(new (std::nothrow) uint8_t[count]);
        if (!chunk.data)
            break;
        std::memcpy(chunk.data.get(), data + 1, count);
        chunk.length = count;
        queue_.push_back(std::move(chunk));
        queuedBytes_ += count;
        Raise(kTcpProxyEventRead, kTcpProxyReadCode, 0);
        break;
    }
    default: break;
    }
}
