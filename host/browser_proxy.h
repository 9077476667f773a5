// The channel between the page view and the browser proxy program it starts
// on the device family that shows web pages in a program of their own.
//
// On the device the two exchange window messages (WM_COPYDATA: a code and a
// block of bytes, the sender's window in wParam). Here the program cannot
// reach another process's windows, so:
// - the view's side listens on a local socket in the user's private runtime
//   folder, and starts the proxy program with an argument vector (never a
//   command line to split) and the socket's path in the environment
//   variable QUARRO_BROWSER_CHANNEL;
// - a connection is read only when its peer runs as this user and is a
//   program this channel started and that still runs; its first message
//   must be the registration code with exactly 4 bytes, or it is dropped;
// - on registration the channel makes a hidden stand-in window for the
//   proxy's window and hands the view the registration with the stand-in's
//   handle as its 4 bytes: the view then sends WM_COPYDATA to the stand-in
//   as it would to the proxy's window, and the stand-in writes it to the
//   socket. The stand-in lives as long as the connection, so IsWindow tells
//   whether the proxy is still there.
// Every message of the proxy reaches the view as WM_COPYDATA sent on the UI
// thread, wParam the stand-in's handle.
//
// A message on the socket: u32 code, u32 sender, u32 length, then length
// bytes, little-endian; lengths above kMaxProxyFrameData end the connection.
//
// UI thread, except the channel's own reader thread.
#pragma once

#include "host/window.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace host {

inline constexpr const char* kBrowserChannelVariable = "QUARRO_BROWSER_CHANNEL";
inline constexpr size_t kProxyFrameHeader = 12;
inline constexpr uint32_t kMaxProxyFrameData = 64 * 1024;

struct ProxyFrame {
    uint32_t code = 0;
    uint32_t sender = 0;
    std::vector<uint8_t> data;
};

std::string EncodeProxyFrame(uint32_t code, uint32_t sender, std::span<const uint8_t> data);

enum class ProxyFrameResult { Taken, NeedMore, Bad };
// Takes the first whole message off the front of buffer.
ProxyFrameResult TakeProxyFrame(std::string* buffer, ProxyFrame* frame);

struct BrowserProxyChannelState;

class BrowserProxyChannel {
public:
    BrowserProxyChannel();
    ~BrowserProxyChannel(); // closes
    BrowserProxyChannel(const BrowserProxyChannel&) = delete;
    BrowserProxyChannel& operator=(const BrowserProxyChannel&) = delete;

    // Listens for the programs this channel starts; their messages go to
    // view. registrationCode is the proxy's first message. False (nothing
    // listens) on failure.
    bool Open(HWND view, uint32_t registrationCode);
    // Stops listening and ends every connection; started programs are left
    // to end on their own (they see their connection close).
    void Close();
    bool IsOpen() const;

    // Starts the program at path, which must be absolute, with arguments
    // after its name; false (nothing started) when the path is relative,
    // the channel is not open or the start fails. The process runs below
    // normal priority.
    bool Start(std::u16string_view path, const std::vector<std::string>& arguments);

private:
    std::unique_ptr<BrowserProxyChannelState> state_;
};

// The proxy program's side of the channel: the test proxy, and tests that
// play a stranger knocking at it.
class BrowserProxyClient {
public:
    BrowserProxyClient() = default;
    ~BrowserProxyClient(); // closes
    BrowserProxyClient(const BrowserProxyClient&) = delete;
    BrowserProxyClient& operator=(const BrowserProxyClient&) = delete;

    // Connects to the channel at path (the value of QUARRO_BROWSER_CHANNEL).
    bool Connect(const std::string& path);
    bool Send(uint32_t code, uint32_t sender, std::span<const uint8_t> data);
    // Waits up to timeoutMs (real time) for the next message; false on
    // time-out, on a bad message or when the channel closed the connection
    // (then Closed() is true).
    bool Receive(ProxyFrame* frame, uint32_t timeoutMs);
    bool Closed() const { return closed_; }
    void Close();

private:
    int fd_ = -1;
    bool closed_ = false;
    std::string buffer_;
};

} // namespace host
