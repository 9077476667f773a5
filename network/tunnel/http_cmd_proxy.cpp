/*
 * Sends one-shot HTTP GET requests, either over a direct TCP connection or wrapped in a tunnel
 * message for the far end to deliver. SendHttpGet parses the URL, builds the request on the stack
 * and picks the way; the tunnel way goes through SendCommand. On a proxy in server mode
 * ProcessRXData unwraps such a message and SendToHost delivers it with the same connect and send
 * helpers as the direct way. Register must come first, and SendCommand refuses until TunnelCB has
 * stored the channel and connection of an opened event.
 */
#include "network/tunnel/http_cmd_proxy.h"

#include "host/net.h"
#include "network/clients/url.h"
#include "network/tunnel/tw_tun.h"
#include "platform/base64.h"
#include "platform/debug_trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

constexpr char kAccept[] =
    "text/xml,application/xml,application/xhtml+xml,text/html,text/plain,image/jpeg,image/pjpeg,image/gif,image/png,*/*";

// Releases the text from Base64Encode with free, where unique_ptr would otherwise use delete.
struct FreeText {
    void operator()(char* text) const { std::free(text); }
};

// Appends a formatted piece; false when it does not fit.
bool Append(char* out, uint32_t capacity, uint32_t* used, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

bool Append(char* out, uint32_t capacity, uint32_t* used, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vsnprintf(out + *used, capacity - *used, format, arguments);
    va_end(arguments);
    // vsnprintf returns the length it wanted without the terminator, so a result equal to the
    // space left means the text was cut. With 10 bytes left, 9 characters fit and 10 fail. This
    // also keeps *used below capacity, so the subtraction never reaches zero.
    if (written < 0 || uint32_t(written) >= capacity - *used)
        return false;
    *used += uint32_t(written);
    return true;
}

// A blocking TCP connection to host:port, bounded in time; kNoSocket when it
// could not be made.
host::NetSocket ConnectTo(const char* host, uint16_t port)
{
    host::NetAddress address;
    if (!host::NetResolve(host, &address))
        return host::kNoSocket;
    // The lookup is given only the name, so the port is filled in after it.
    address.port = port;
    const host::NetSocket socket = host::NetCreate(host::NetProtocol::Tcp);
    if (socket == host::kNoSocket)
        return host::kNoSocket;
    // The caller gets no handle after a failure or timeout, so the socket has to be released here.
    if (host::NetConnectWithin(socket, address, kHttpConnectTimeoutMs) != 0) {
        host::NetShutdown(socket);
        host::NetClose(socket);
        return host::kNoSocket;
    }
    return socket;
}

// Takes over the socket: it is closed whether or not the send worked, so the caller must not use
// it again.
bool SendOnceAndClose(host::NetSocket socket, const void* data, size_t length)
{
    const bool sent = host::NetSend(socket, data, length) >= 0;
    host::NetShutdown(socket);
    host::NetClose(socket);
    return sent;
}

// High byte first, matching what SendCommand writes: 0x1F 0x90 gives 8080.
uint16_t ReadU16(const uint8_t* bytes)
{
    return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

} // namespace

// Builds the text piece by piece in out. *length is written only on success; after a failure out
// may hold part of a request, credentials included, so the caller has to clear it in both cases.
bool BuildHttpGetRequest(const CUrl& url, char* out, uint32_t capacity, uint32_t* length)
{
    uint32_t used = 0;
    if (!Append(out, capacity, &used, "GET %s HTTP/1.0\r\nUser-Agent: Tamsel 1.0\r\nHost: %s\r\nAccept: %s\r\n",
                url.path, url.host, kAccept))
        return false;
    if (url.user[0] || url.password[0]) {
        char credentials[CUrl::kUserBytes + CUrl::kPasswordBytes];
        const int count = std::snprintf(credentials, sizeof credentials, "%s:%s", url.user, url.password);
        std::unique_ptr<char, FreeText> encoded(
            Base64Encode(reinterpret_cast<const uint8_t*>(credentials), uint32_t(count)));
        // Cleared before the result is checked, so a failed encode leaves no plain copy behind
        // either.
        std::memset(credentials, 0, sizeof credentials);
        if (!encoded || !Append(out, capacity, &used, "Authorization: Basic %s\r\n", encoded.get()))
            return false;
    }
    // The empty line ends the headers; without it the host would keep waiting for more.
    if (!Append(out, capacity, &used, "\r\n"))
        return false;
    *length = used;
    return true;
}

bool SendHttpGet(const char16_t* url, bool viaTunnel, HTTPCmdProxy* proxy)
{
    if (!url)
        return false;
    CUrl parsed(url);
    if (!parsed.IsWebUrl(false))
        return false;
    char request[kHttpRequestBytes];
    uint32_t length = 0;
    const bool built = BuildHttpGetRequest(parsed, request, sizeof request, &length);
    bool sent = false;
    if (built && viaTunnel) {
        // The cast loses nothing, because a built request is shorter than kHttpRequestBytes, 4096.
        sent = proxy && proxy->SendCommand(parsed.port, parsed.host, reinterpret_cast<const uint8_t*>(request),
                                           uint16_t(length));
    } else if (built) {
        const host::NetSocket socket = ConnectTo(parsed.host, parsed.port);
        sent = socket != host::kNoSocket && SendOnceAndClose(socket, request, length);
    }
    // The request may carry credentials.
    std::memset(request, 0, sizeof request);
    return sent;
}

bool HTTPCmdProxy::Register(uint32_t mode)
{
    // A registered proxy keeps its mode: a call with another mode changes nothing until Shutdown
    // has run.
    if (registered_.load())
        return true;
    // Stored before the open, since TunnelCB runs on the tunnel's thread and reads the mode,
    // possibly before the open returns.
    mode_.store(mode);
    uint16_t channel;
    if (mode == kHttpCmdProxyModeServer)
        channel = TwTunOpenServerChannel(kTwTunPortHttpProxy, TunnelCB, this);
    else
        channel = TwTunOpenClientChannel(kTwTunLevelAes, kTwTunPortHttpProxy, TunnelCB, this);
    // The returned number only decides whether the proxy counts as registered; channel_ is set by
    // the opened event.
    registered_.store(channel != kTwTunNoChannel);
    return true;
}

void HTTPCmdProxy::Shutdown()
{
    const uint16_t channel = channel_.load();
    if (registered_.load() && channel != kTwTunNoChannel && connection_.load() != kTwTunNoConnection)
        TwTunCloseChannel(channel);
    channel_.store(kTwTunNoChannel);
    connection_.store(kTwTunNoConnection);
    registered_.store(false);
}

bool HTTPCmdProxy::SendCommand(uint16_t port, const char* host, const uint8_t* request, uint16_t length)
{
    DebugPrintf("HTTPCmdProxy::Send Command\r\n");
    // Each word is read once, so the check and the send use the same values even if the tunnel
    // thread changes them in between.
    const uint16_t channel = channel_.load();
    const uint32_t connection = connection_.load();
    if (channel == kTwTunNoChannel || connection == kTwTunNoConnection || !host)
        return false;
    const size_t hostLength = std::strlen(host);
    const size_t total = kHttpCmdHeaderBytes + length + hostLength;
    if (total > kTwTunMaxDataPayload)
        return false;
    std::unique_ptr<uint8_t[]> message(new (std::nothrow) uint8_t[total]);
    if (!message)
        return false;
    // The host length is not sent; the receiver works it out from the total. A 120-byte request
    // for an 8-character host makes 5 + 120 + 8 = 133 bytes.
    message[0] = HTTPCP_MSG_TYPE_REQUEST_CMD;
    message[1] = uint8_t(port >> 8);
    message[2] = uint8_t(port);
    message[3] = uint8_t(length >> 8);
    message[4] = uint8_t(length);
    std::memcpy(message.get() + kHttpCmdHeaderBytes, request, length);
    std::memcpy(message.get() + kHttpCmdHeaderBytes + length, host, hostLength);
    const bool sent = TwTunSendData(channel, connection, uint32_t(total), message.get()) == 0;
    // The copy may hold the same credentials as the request it was made from.
    std::memset(message.get(), 0, total);
    return sent;
}

void HTTPCmdProxy::OpenClientChannel()
{
    const uint16_t channel = TwTunOpenClientChannel(kTwTunLevelAes, kTwTunPortHttpProxy, TunnelCB, this);
    // Without a channel the next page that wants one registers again.
    if (channel == kTwTunNoChannel)
        registered_.store(false);
}

void HTTPCmdProxy::TunnelCB(void* context, uint32_t event, uint16_t channel, uint32_t connection, uint8_t* data,
                            uint32_t length)
{
    auto* proxy = static_cast<HTTPCmdProxy*>(context);
    if (!proxy)
        return;
    switch (event) {
    case kTwTunEventOpened:
        DebugPrintf("HTTPCmdProxy:  Connection opened! CONN: %x  CHAN: %x\r\n", unsigned(channel),
                    unsigned(connection));
        proxy->channel_.store(channel);
        proxy->connection_.store(connection);
        break;
    case kTwTunEventClosed:
        DebugPrintf("HTTPCmdProxy:  Connection closed! CONN: %x  CHAN: %x\r\n", unsigned(channel),
                    unsigned(connection));
        // Both words are cleared before the reopen; clearing them afterwards could erase the
        // values of a new opened event.
        proxy->connection_.store(kTwTunNoConnection);
        proxy->channel_.store(kTwTunNoChannel);
        if (proxy->mode_.load() != kHttpCmdProxyModeServer)
            proxy->OpenClientChannel();
        break;
    case kTwTunEventData: proxy->ProcessRXData(channel, connection, data, length); break;
    default: break;
    }
}

void HTTPCmdProxy::ProcessRXData(uint16_t channel, uint32_t connection, const uint8_t* data, uint32_t length)
{
    if (length == 0 || !data) {
        DebugPrintf("HTTPCmdProxy:  ProcessRXData - UNDERFLOW !! bytes %d\r\n", int(length));
        return;
    }
    if (data[0] != HTTPCP_MSG_TYPE_REQUEST_CMD)
        return;
    // Besides guarding the header reads, this keeps the subtractions of kHttpCmdHeaderBytes below
    // from wrapping around.
    if (length < kHttpCmdHeaderBytes) {
        DebugPrintf("HTTPCmdProxy:  ProcessRXData - UNDERFLOW - HTTPCP_MSG_TYPE_REQUEST_CMD !! bytes %d\r\n",
                    int(length));
        return;
    }
    if (mode_.load() != kHttpCmdProxyModeServer) {
        DebugPrintf("HTTPCmdProxy:  ProcessRXData - request dropped: not serving requests\r\n");
        return;
    }
    const uint16_t port = ReadU16(data + 1);
    const uint16_t requestLength = ReadU16(data + 3);
    if (requestLength > length - kHttpCmdHeaderBytes)
        return;
    // What follows the request is the host: of 133 bytes, 5 are header and 120 request, which
    // leaves 8.
    const uint32_t hostLength = length - kHttpCmdHeaderBytes - requestLength;
    if (hostLength > kHttpCmdMaxHostBytes)
        return;
    char host[kHttpCmdMaxHostBytes + 1];
    std::memcpy(host, data + kHttpCmdHeaderBytes + requestLength, hostLength);
    // The message carries the host without a terminator; the limit above leaves room for this one.
    host[hostLength] = '\0';
    DebugPrintf("HTTPCmdProxy:  ProcessRXData - HTTPCP_MSG_TYPE_REQUEST_CMD CONN: %x  CHAN: %x  port %d  hostlen %d\r\n",
                unsigned(channel), unsigned(connection), int(port), int(hostLength));
    SendToHost(host, port, data + kHttpCmdHeaderBytes, requestLength);
}

// The connect blocks the thread that delivered the message, for up to kHttpConnectTimeoutMs.
void HTTPCmdProxy::SendToHost(const char* host, uint16_t port, const uint8_t* data, uint16_t length)
{
    const host::NetSocket socket = ConnectTo(host, port);
    if (socket != host::kNoSocket)
        SendOnceAndClose(socket, data, length);
}
