// HTTP GET commands: fire-and-forget requests that elements and macros send
// to devices on the network, directly or through the tunnel.
//
// SendHttpGet builds the request from a URL and either connects to the host
// itself or hands the request to the main window's HTTPCmdProxy, which
// carries it on tunnel service port 5151 to the far end; that end connects,
// sends and closes. No reply is read either way.
//
// The proxy executes requests that arrive from the tunnel only when it was
// registered as the server (mode 2): the far end of a panel's tunnel must not
// be able to make the panel connect anywhere on its network. The panel
// registers as a client (mode 1), so what it receives is dropped.
//
// Threads: SendHttpGet and SendCommand run on the UI thread; the tunnel
// callback, and with it SendToHost, on the tunnel's socket thread. The
// channel and connection are single words written there and read by the UI
// thread.
#pragma once

#include <atomic>
#include <cstdint>

inline constexpr uint8_t HTTPCP_MSG_TYPE_REQUEST_CMD = 0;
inline constexpr uint32_t kHttpCmdProxyModeNone = 0;
inline constexpr uint32_t kHttpCmdProxyModeClient = 1;
inline constexpr uint32_t kHttpCmdProxyModeServer = 2;
inline constexpr uint32_t kHttpRequestBytes = 4096;
// Message layout: [type][u16 port][u16 request length][request][host].
inline constexpr uint32_t kHttpCmdHeaderBytes = 5;
inline constexpr uint32_t kHttpCmdMaxHostBytes = 255;
// A direct connect gives up after this instead of the system's two minutes.
inline constexpr uint32_t kHttpConnectTimeoutMs = 20000;

class HTTPCmdProxy {
public:
    HTTPCmdProxy() = default;
    HTTPCmdProxy(const HTTPCmdProxy&) = delete;
    HTTPCmdProxy& operator=(const HTTPCmdProxy&) = delete;

    // Opens the tunnel channel for port 5151 once: a server channel in mode
    // 2, else a client channel at level 2. Counts as registered only when
    // the tunnel gave a channel (it is running and had a free record);
    // otherwise a later call tries again. Always true.
    bool Register(uint32_t mode);
    // Closes the channel when one is open.
    void Shutdown();
    // Sends one request for host:port over the open channel; false without
    // an open channel, without a host, or when the tunnel refuses it.
    bool SendCommand(uint16_t port, const char* host, const uint8_t* request, uint16_t length);

    static void TunnelCB(void* context, uint32_t event, uint16_t channel, uint32_t connection, uint8_t* data,
                         uint32_t length);
    void ProcessRXData(uint16_t channel, uint32_t connection, const uint8_t* data, uint32_t length);
    // Resolves host, connects (bounded), sends data once and closes;
    // failures end it silently.
    static void SendToHost(const char* host, uint16_t port, const uint8_t* data, uint16_t length);

    uint32_t Mode() const { return mode_.load(); }
    bool IsRegistered() const { return registered_.load(); }
    uint16_t Channel() const { return channel_.load(); }
    uint32_t Connection() const { return connection_.load(); }

private:
    void OpenClientChannel();

    std::atomic<uint32_t> mode_{kHttpCmdProxyModeNone};
    std::atomic<uint16_t> channel_{0xFFFF};
    std::atomic<uint32_t> connection_{0xFFFFFFFFu};
    std::atomic<bool> registered_{false};
};

// The request SendHttpGet sends for a parsed http URL: false when it would
// not fit kHttpRequestBytes.
class CUrl;
bool BuildHttpGetRequest(const CUrl& url, char* out, uint32_t capacity, uint32_t* length);

// The HTTP GET command of the keywords HTTPREQ (direct) and HTTPREQTUNNEL
// (through proxy). The URL must be http with a host and a path. True when
// the request went out (direct) or was handed to the tunnel.
bool SendHttpGet(const char16_t* url, bool viaTunnel, HTTPCmdProxy* proxy);
