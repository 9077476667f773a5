// HTTPImageFetcher: pictures downloaded by URL and turned into the pixel
// frames of the display images, for image bindings whose variable holds a
// picture URL.
//
// Each request runs on a thread of its own (at most kFetchSlots at once):
// the whole resource is downloaded over HTTP or HTTPS into a 2 MB buffer,
// its type taken from the content type (or probed), and it is decoded into
// one frame, up to ten frames of a GIF, or nothing. Frames go to the
// callback on the request's thread with the decode lock held; a request
// that delivers nothing ends in the empty report, outside both locks.
//
// URLs come from the processor, so the download is held to http and https,
// follows no redirects, stops at the buffer's size and checks certificates;
// a transfer that fails or is cut short delivers nothing. A second request
// for an id in flight is not started: it marks the running one "again", and
// whoever receives the last report of the running one starts it anew. The
// mark is read when the request's slot is freed, so a repeat that comes
// while the last frame is handed on is never lost.
#pragma once

#include "host/sync.h"
#include "platform/critsect.h"

#include <cstdint>
#include <memory>
#include <string>

namespace host {
class Thread;
}

// pixels is a malloc'd block of size bytes that the receiver owns from then
// on (for zlib formats size is the compressed length); pixels null with
// every other value 0 is the empty report.
using ImageFetchCallback = void (*)(void* ctx, uint16_t id, uint32_t format, uint32_t width, uint32_t height,
                                    void* pixels, uint32_t size, uint8_t topDown, uint32_t frameIndex,
                                    uint32_t frameCount, uint32_t delay, uint8_t again);

inline constexpr uint32_t kFetchSlots = 100;
inline constexpr uint32_t kFetchBufferBytes = 0x200000;
inline constexpr uint16_t kFetchFreeId = 0xFFFF;
inline constexpr uint32_t kFetchMaxWidth = 4096;
inline constexpr uint32_t kFetchTimeoutSeconds = 10;
inline constexpr uint32_t kFetchMaxUrlBytes = 2083;
inline constexpr char kFetchUserAgent[] =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:88.0) Gecko/20100101 Firefox/88.0";

// The picture kind a content type names: 1 JPEG, 2 GIF, 3 PNG, 0 other.
enum FetchKind : uint8_t { kFetchProbe = 0, kFetchJpeg = 1, kFetchGif = 2, kFetchPng = 3 };
uint8_t FetchKindFromContentType(const char* contentType);

// What a decode hands on per frame.
struct FetchedFrameOut {
    uint32_t format = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    void* pixels = nullptr; // malloc'd; the sink owns it
    uint32_t size = 0;
    uint8_t topDown = 0;
    uint32_t frameIndex = 0;
    uint32_t frameCount = 0;
    uint32_t delay = 0;
};
using FetchedFrameSink = void (*)(void* context, const FetchedFrameOut& frame);

// Decodes a downloaded resource of the given kind (0 probes PNG, JPEG, GIF,
// then BMP) and hands each frame to sink in order. True when frames were
// delivered. Nothing is delivered for a picture the decoders refuse.
bool DecodeFetchedPicture(const uint8_t* data, uint32_t length, uint8_t kind, bool output32, FetchedFrameSink sink,
                          void* context);
// The BMP part of it: uncompressed 24- and 32-bit files, every size checked
// against the data before anything is allocated.
bool DecodeFetchedBmp(const uint8_t* data, uint32_t length, bool output32, FetchedFrameOut* out);

struct HTTPImageFetchSlot {
    uint16_t id = kFetchFreeId;
    ImageFetchCallback callback = nullptr;
    void* ctx = nullptr;
    std::u16string url;
    uint8_t again = 0;
};

class HTTPImageFetcher {
public:
    HTTPImageFetcher();
    // Waits for every request thread.
    ~HTTPImageFetcher();
    HTTPImageFetcher(const HTTPImageFetcher&) = delete;
    HTTPImageFetcher& operator=(const HTTPImageFetcher&) = delete;

    // Reads the "HTTPFetch*" values and stores output32. Always true.
    bool Initialize(bool output32);
    // Starts a request for id; false when id is in flight (it is marked
    // again), when no slot is free, or when the thread could not start.
    bool Start(uint16_t id, const char16_t* url, ImageFetchCallback callback, void* ctx);
    // Returns once no request runs any more and their threads have ended.
    void WaitIdle();

    // Extra certificate authorities for HTTPS (a PEM file), trusted beside
    // the system's store: for a deployment with an authority of its own,
    // and for tests. Empty trusts the system's store alone.
    void SetCertificateAuthorities(const std::string& pemFile);

    bool Output32() const { return output32_; }
    uint32_t FetchTries() const { return fetchTries_; }
    uint32_t FetchSleep() const { return fetchSleep_; }
    bool IgnoreCryptNotFound() const { return ignoreCryptNotFound_; }
    uint32_t SlotsInUse();

private:
    struct Request;
    struct Delivery;
    HTTPImageFetchSlot* FindSlot(uint16_t id);
    // Under the slot lock; also counts the slots in use.
    void ClearSlot(HTTPImageFetchSlot* slot);
    void FetchThread(uint32_t index);
    bool Download(const std::u16string& url, uint8_t* buffer, uint32_t* length, uint8_t* kind);
    bool DeliverFrames(uint32_t index, const Request& request, const uint8_t* data, uint32_t length, uint8_t kind);
    void FinishEmpty(uint32_t index, const Request& request);
    static void DeliverFrame(void* context, const FetchedFrameOut& frame);

    HTTPImageFetchSlot slots_[kFetchSlots];
    std::unique_ptr<host::Thread> threads_[kFetchSlots];
    CritSect slotLock_;
    uint32_t inUse_ = 0;
    // Set while no slot is in use.
    host::Event idle_;
    CritSect decodeLock_;
    bool output32_ = false;
    uint32_t fetchTries_ = 0;
    uint32_t fetchSleep_ = 0;
    bool ignoreCryptNotFound_ = false;
    std::string certificateAuthorities_;
};
