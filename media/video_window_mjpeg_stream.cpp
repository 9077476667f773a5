// The camera thread of the camera window: one HTTP/1.0 GET for the camera
// URL, directly over TCP or through the TCP relay over the tunnel; Digest
// (or Basic, when that is all the camera asks for) in answer to a 401; the
// multipart/x-mixed-replace response cut into JPEG pictures that go to the
// window through the five frame buffers. A failure shows its status text
// and, while attempts are left, a new attempt follows after 1000 ms.
//
// Everything the camera sends is bounded: a head, a part head or a picture
// that does not fit the 262144-byte buffer ends the attempt, and so does a
// connection that brings nothing for kCameraStallMs. Every pause is a wait
// on the stop event, so the window closes at once.
#include "media/video_window_mjpeg.h"

#include "host/net.h"
#include "media/camera_http.h"
#include "network/clients/url.h"
#include "network/tunnel/tcp_proxy.h"
#include "network/tunnel/tw_tun.h"
#include "panel/decoders/jpeg_decoder.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr int kAttempts = 5;
constexpr uint32_t kRetryPauseMs = 1000;
constexpr uint32_t kDropPauseMs = 20;
constexpr uint32_t kBusyPauseMs = 1;
// A camera that sends nothing for this long has stalled.
constexpr uint32_t kCameraStallMs = 10000;
// Stale-nonce answers in a row that do not count as a failed attempt.
constexpr int kStaleRetries = 3;

enum class Received { Data, Empty, Closed, Failed };

// A direct connection or the relay, with the events of a socket.
class CameraLink {
public:
    virtual ~CameraLink() = default;
    // Null when the connect has started; otherwise the status text.
    virtual const char16_t* Open(const CUrl& url) = 0;
    virtual const host::Event& Event() const = 0;
    virtual bool ReadEvents(uint32_t* events, int32_t* connectError) = 0;
    virtual bool Send(const std::string& bytes) = 0;
    virtual Received Receive(uint8_t* buffer, uint32_t size, uint32_t* got) = 0;
    virtual void Close() = 0;
};

class DirectLink final : public CameraLink {
public:
    ~DirectLink() override { Close(); }
    const char16_t* Open(const CUrl& url) override
    {
        host::NetAddress address;
        if (!host::NetResolve(url.host, &address))
            return kCameraNotFound;
        address.port = url.port;
        socket_ = host::NetCreate(host::NetProtocol::Tcp);
        if (socket_ == host::kNoSocket ||
            host::NetEventSelect(socket_, event_, host::kNetEventRead | host::kNetEventConnect | host::kNetEventClose) != 0)
            return kCameraUnableToConnect;
        if (host::NetConnect(socket_, address) != 0 && host::NetLastError() != host::kNetWouldBlock)
            return kCameraUnableToConnect;
        return nullptr;
    }
    const host::Event& Event() const override { return event_; }
    bool ReadEvents(uint32_t* events, int32_t* connectError) override
    {
        host::NetNetworkEvents network;
        if (host::NetEnumNetworkEvents(socket_, &network) != 0)
            return false;
        *events = network.events;
        *connectError = network.errors[host::kNetConnectBit];
        return true;
    }
    bool Send(const std::string& bytes) override
    {
        return host::NetSend(socket_, bytes.data(), bytes.size()) == int(bytes.size());
    }
    Received Receive(uint8_t* buffer, uint32_t size, uint32_t* got) override
    {
        const int count = host::NetRecv(socket_, buffer, size);
        if (count > 0) {
            *got = uint32_t(count);
            return Received::Data;
        }
        if (count == 0)
            return Received::Closed;
        return host::NetLastError() == host::kNetWouldBlock ? Received::Empty : Received::Failed;
    }
    void Close() override
    {
        if (socket_ == host::kNoSocket)
            return;
        host::NetShutdown(socket_);
        host::NetClose(socket_);
        socket_ = host::kNoSocket;
        event_.Reset();
    }

private:
    host::NetSocket socket_ = host::kNoSocket;
    host::Event event_ = host::Event::Create(true, false);
};

class RelayLink final : public CameraLink {
public:
    explicit RelayLink(uint32_t level) : proxy_(level) {}
    ~RelayLink() override { proxy_.Close(); }
    // The far end resolves the host.
    const char16_t* Open(const CUrl& url) override
    {
        return proxy_.Connect(url.port, url.host) ? nullptr : kCameraUnableToConnect;
    }
    const host::Event& Event() const override { return proxy_.StatusEvent(); }
    bool ReadEvents(uint32_t* events, int32_t* connectError) override
    {
        uint32_t status[kTcpProxyStatusWords];
        if (!proxy_.GetStatus(status))
            return false;
        *events = status[0];
        *connectError = int32_t(status[1 + kTcpProxyConnectCode]);
        return true;
    }
    bool Send(const std::string& bytes) override
    {
        return proxy_.Send(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()));
    }
    Received Receive(uint8_t* buffer, uint32_t size, uint32_t* got) override
    {
        const int32_t count = proxy_.Receive(buffer, int32_t(size));
        if (count <= 0)
            return Received::Empty;
        *got = uint32_t(count);
        return Received::Data;
    }
    void Close() override { proxy_.Close(); }

private:
    TCPProxy proxy_;
};

enum RequestState { kSendPlain = 0, kSendAuth = 1, kReconnectAuth = 2, kAwaitHead = 3, kStreaming = 4 };

// How processing the received bytes went.
enum class Step { More, Failed, Reconnect, Stopped };

} // namespace

struct CVideoWindowMJPEG::Stream {
    CVideoWindowMJPEG& window;
    CUrl url;
    std::unique_ptr<CameraLink> link;
    int requestState = kSendPlain;
    int attemptsLeft = kAttempts;
    uint32_t current = 0;
    uint32_t fill[kMjpegBufferCount] = {};
    int64_t expected = -1;
    bool scanForEnd = false;
    JpegEndScanner scanner;
    bool digest = false;
    CameraChallenge challenge;
    bool credentialsSent = false;
    int staleAnswers = 0;
    uint64_t skip = 0;
    std::string boundary;
    const char16_t* failure = nullptr;

    Stream(CVideoWindowMJPEG& w, const std::u16string& text) : window(w), url(text.c_str()) {}

    uint8_t* Buffer() { return window.frameBuffer_[current]; }

    bool Pause(uint32_t ms) { return window.stopEvent.Wait(ms) == host::WaitResult::TimedOut; }

    void Drop(uint32_t count)
    {
        uint32_t& bytes = fill[current];
        count = std::min(count, bytes);
        std::memmove(Buffer(), Buffer() + count, bytes - count);
        bytes -= count;
    }

    Step Fail(const char16_t* text)
    {
        failure = text;
        return Step::Failed;
    }

    bool SendRequest(bool authenticated)
    {
        std::string request;
        bool built = false;
        if (!authenticated) {
            built = BuildCameraPlainRequest(url, &request);
        } else if (digest) {
            char cnonce[17];
            built = MakeCameraCnonce(cnonce) && BuildCameraDigestRequest(url, challenge, cnonce, &request);
        } else {
            built = BuildCameraBasicRequest(url, &request);
        }
        const bool sent = built && link->Send(request);
        // The request may carry credentials.
        std::fill(request.begin(), request.end(), '\0');
        if (sent) {
            credentialsSent = authenticated;
            requestState = kAwaitHead;
        }
        return sent;
    }

    Step OnUnauthorized(const CameraResponse& response)
    {
        const bool stale = response.digestOffered && response.digest.stale;
        // Credentials that were refused are not sent again on this
        // connection, unless the camera only asks for a fresh nonce.
        if (credentialsSent && !(stale && staleAnswers < kStaleRetries))
            return Fail(kCameraUnableToConnect);
        staleAnswers = stale ? staleAnswers + 1 : 0;
        if (!response.challengeUsable)
            return Fail(kCameraUnableToConnect);
        if (response.digestOffered) {
            digest = true;
            challenge = response.digest;
        } else if (response.basicOffered && (url.user[0] || url.password[0])) {
            digest = false;
        } else {
            return Fail(kCameraUnableToConnect);
        }
        if (response.closeAfter401 || response.contentLength < 0) {
            requestState = kReconnectAuth;
            return Step::Reconnect;
        }
        Drop(response.headerLength);
        skip = uint64_t(response.contentLength);
        requestState = kSendAuth;
        return Step::More;
    }

    Step ProcessHead()
    {
        if (skip) {
            const uint32_t dropped = uint32_t(std::min<uint64_t>(skip, fill[current]));
            Drop(dropped);
            skip -= dropped;
            if (fill[current] == 0)
                return Step::More;
        }
        CameraResponse response;
        switch (ParseCameraResponse(Buffer(), fill[current], &response)) {
        case CameraParse::NeedMore:
            return fill[current] >= kCameraPictureBytes ? Fail(kCameraLostConnection) : Step::More;
        case CameraParse::Bad: return Fail(kCameraUnableToConnect);
        case CameraParse::Done: break;
        }
        if (response.status == 401)
            return OnUnauthorized(response);
        if (response.status != 200 || !response.boundaryFound)
            return Fail(kCameraUnableToConnect);
        boundary = response.boundary;
        requestState = kStreaming;
        window.streaming_ = true;
        attemptsLeft = kAttempts;
        staleAnswers = 0;
        Drop(response.headerLength);
        return ProcessStream();
    }

    enum class PictureEnd { Found, Wait, Resync, TooLong };

    // Where the picture of a part without a length ends: at its end marker,
    // or, for data that is no JPEG, the bytes before the next boundary are
    // dropped and the part is read again from there.
    PictureEnd FindPictureEnd(uint32_t* length)
    {
        size_t end = 0;
        switch (scanner.Scan(Buffer(), fill[current], &end)) {
        case JpegEndScanner::Result::Complete: *length = uint32_t(end); return PictureEnd::Found;
        case JpegEndScanner::Result::NeedMore:
            return fill[current] >= kCameraPictureBytes ? PictureEnd::TooLong : PictureEnd::Wait;
        case JpegEndScanner::Result::Invalid: break;
        }
        const std::string_view text(reinterpret_cast<const char*>(Buffer()), fill[current]);
        const size_t at = boundary.empty() ? std::string_view::npos : text.find(boundary);
        if (at != std::string_view::npos && at > 0) {
            Drop(uint32_t(at));
            expected = -1;
            return PictureEnd::Resync;
        }
        return fill[current] >= kCameraPictureBytes ? PictureEnd::TooLong : PictureEnd::Wait;
    }

    Step ProcessStream()
    {
        for (;;) {
            while (window.busy_[current]) {
                if (!Pause(kBusyPauseMs))
                    return Step::Stopped;
            }
            if (expected == -1) {
                CameraPartHeader part;
                if (ParseCameraPartHeader(Buffer(), fill[current], &part) == CameraParse::NeedMore)
                    return fill[current] >= kCameraPictureBytes ? Fail(kCameraLostConnection) : Step::More;
                if (part.tooLarge)
                    return Fail(kCameraLostConnection);
                scanForEnd = part.length < 0;
                expected = scanForEnd ? int64_t(kCameraPictureBytes) : part.length;
                scanner.Reset();
                Drop(part.headerLength);
            }
            uint32_t length = 0;
            if (scanForEnd) {
                switch (FindPictureEnd(&length)) {
                case PictureEnd::Found: break;
                case PictureEnd::Wait: return Step::More;
                case PictureEnd::Resync: continue;
                case PictureEnd::TooLong: return Fail(kCameraLostConnection);
                }
            } else {
                if (fill[current] < expected)
                    return Step::More;
                length = uint32_t(expected);
            }
            HandOver(length);
            if (window.stopEvent.IsSet())
                return Step::Stopped;
            if (fill[current] == 0)
                return Step::More;
        }
    }

    void HandOver(uint32_t length)
    {
        ++window.picturesReceived_;
        const uint32_t next = (current + 1) % kMjpegBufferCount;
        if (window.busy_[next] || window.paintPending_) {
            ++window.picturesDropped_;
            Pause(kDropPauseMs);
            Drop(length);
            expected = -1;
            return;
        }
        const uint32_t rest = fill[current] - length;
        std::memcpy(window.frameBuffer_[next], Buffer() + length, rest);
        fill[next] = rest;
        fill[current] = 0;
        window.busy_[current] = 1;
        if (g_platform && g_platform->platformCode == kPlatformQM27)
            window.paintPending_ = true;
        // Only the window gives a buffer back; one it never hears of is
        // given back here.
        if (!host::PostMessage(window.window_, WM_MJPEG_FRAME_READY, current, host::LPARAM(length)))
            window.busy_[current] = 0;
        expected = -1;
        current = next;
    }

    Step Process()
    {
        const Step step = requestState == kStreaming ? ProcessStream() : ProcessHead();
        if (step == Step::More && requestState == kSendAuth && !SendRequest(true))
            return Fail(kCameraUnableToConnect);
        return step;
    }

    // Reads what is there, all of it, before a close is looked at.
    Step ReadAll(bool* closed)
    {
        for (;;) {
            // After a new attempt's reset the window may still hold buffer 0.
            while (window.busy_[current]) {
                if (!Pause(kBusyPauseMs))
                    return Step::Stopped;
            }
            uint32_t room = kCameraPictureBytes - fill[current];
            if (requestState == kStreaming && expected >= 0 && !scanForEnd)
                room = std::min<uint32_t>(room, uint32_t(expected - fill[current]));
            if (room == 0)
                return Fail(kCameraLostConnection);
            uint32_t got = 0;
            switch (link->Receive(Buffer() + fill[current], room, &got)) {
            case Received::Empty: return Step::More;
            case Received::Closed: *closed = true; return Step::More;
            case Received::Failed: return Fail(kCameraUnableToConnect);
            case Received::Data: break;
            }
            fill[current] += got;
            const Step step = Process();
            if (step != Step::More)
                return step;
        }
    }

    // One connection, until it fails, the stop event fires or the camera
    // closes.
    Step Attempt()
    {
        failure = nullptr;
        credentialsSent = false;
        skip = 0;
        if (const char16_t* text = link->Open(url))
            return Fail(text);
        const host::Event* events[] = {&window.stopEvent, &link->Event()};
        for (;;) {
            const int which = host::Event::WaitAny(events, kCameraStallMs);
            if (which == 0)
                return Step::Stopped;
            if (which < 0)
                return Fail(requestState == kStreaming ? kCameraLostConnection : kCameraUnableToConnect);
            uint32_t bits = 0;
            int32_t connectError = 0;
            if (!link->ReadEvents(&bits, &connectError))
                return Fail(kCameraUnableToConnect);
            if (bits & host::kNetEventConnect) {
                if (connectError != 0)
                    return Fail(kCameraUnableToConnect);
                if (!SendRequest(requestState == kReconnectAuth))
                    return Fail(kCameraUnableToConnect);
            }
            bool closed = false;
            if (bits & (host::kNetEventRead | host::kNetEventClose)) {
                const Step step = ReadAll(&closed);
                if (step != Step::More)
                    return step;
            }
            if (closed || (bits & host::kNetEventClose))
                return Fail(kCameraClosedConnection);
        }
    }
};

// A buffer handed over stays the window's until it has decoded it: its
// message may still wait in the queue, and the new attempt must not write
// into it meanwhile.
void CVideoWindowMJPEG::ResetBuffers()
{
    CritSectGuard guard(&lock_);
    if (decoder_)
        decoder_->Init();
}

void CVideoWindowMJPEG::RequestRepaint()
{
    host::PostMessage(window_, WM_MJPEG_REPAINT, 0, 0);
}

uint32_t CVideoWindowMJPEG::Run()
{
    ResetBuffers();
    Stream stream(*this, url_);
    if (!stream.url.IsWebUrl(false)) {
        SetStatus(kCameraInvalidUrl);
        RequestRepaint();
        return 0;
    }
    // The route is taken once; credentials never go over the clear channel.
    const uint32_t flags = cameraFlags.load();
    if (flags & kCameraThroughRelay) {
        const bool credentials = stream.url.user[0] || stream.url.password[0];
        const uint32_t level = (flags & kCameraEncrypted) || credentials ? kTwTunLevelAes : kTwTunLevelClear;
        stream.link = std::make_unique<RelayLink>(level);
    } else {
        stream.link = std::make_unique<DirectLink>();
    }
    for (;;) {
        const Step outcome = stream.Attempt();
        stream.link->Close();
        streaming_ = false;
        if (outcome == Step::Stopped) {
            SetStatus(kCameraConnectionClosed);
            break;
        }
        if (outcome == Step::Failed && stream.failure) {
            SetStatus(stream.failure);
            RequestRepaint();
        }
        if (outcome != Step::Reconnect)
            stream.requestState = kSendPlain;
        if (stream.attemptsLeft == 0)
            break;
        if (!stream.Pause(kRetryPauseMs)) {
            SetStatus(kCameraConnectionClosed);
            break;
        }
        ResetBuffers();
        std::fill(std::begin(stream.fill), std::end(stream.fill), 0);
        stream.current = 0;
        stream.expected = -1;
        --stream.attemptsLeft;
    }
    RequestRepaint();
    return 0;
}
