/*
 * Runs each picture request on its own thread, from a claimed slot to the last report. Start fills
 * a slot and launches FetchThread, which copies the slot, downloads into a private buffer and
 * passes the bytes to the decoder; frames come back through DeliverFrame, and FinishEmpty reports
 * when there were none. slots_ and threads_ share an index, slotLock_ guards the slots and inUse_,
 * and idle_ follows whether inUse_ is zero. Where both locks are held, decodeLock_ is taken first,
 * and that order must stay. Request threads read the settings without a lock, so Initialize and
 * SetCertificateAuthorities belong before the first Start.
 */
#include "media/http_image_fetcher.h"

#include "host/clock.h"
#include "host/registry.h"
#include "host/text.h"
#include "host/thread.h"
#include "network/clients/url.h"
#include "platform/platform.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Borrows the request's buffer for one transfer; length counts the bytes stored so far and stays
// at or below kFetchBufferBytes.
struct DownloadTarget {
    uint8_t* buffer;
    uint32_t length;
};

size_t WriteCallback(char* data, size_t itemSize, size_t itemCount, void* context)
{
    auto* target = static_cast<DownloadTarget*>(context);
    if (!data || !target)
        return 0;
    // Added up in 64 bits so the sum cannot wrap. With 2,097,000 bytes stored, a further 200 would
    // make 2,097,200, past the limit of 2,097,152, and the whole piece is refused.
    const uint64_t bytes = uint64_t(itemSize) * itemCount;
    // Refusing the bytes makes the library end the transfer with an error.
    if (uint64_t(target->length) + bytes > kFetchBufferBytes)
        return 0;
    std::memcpy(target->buffer + target->length, data, size_t(bytes));
    target->length += uint32_t(bytes);
    return size_t(bytes);
}

uint32_t ReadSetting(std::u16string_view name)
{
    uint32_t value = 0;
    host::RegistryReadDword(host::RegistryRoot::LocalMachine, kZylKey, name, &value);
    return value;
}

} // namespace

// What a request thread keeps of its slot.
struct HTTPImageFetcher::Request {
    uint16_t id = kFetchFreeId;
    ImageFetchCallback callback = nullptr;
    void* ctx = nullptr;
    std::u16string url;
};

// Carries the request through the decoder's plain context pointer. request points at FetchThread's
// local copy, which is valid because the frames are delivered before the decode call returns.
struct HTTPImageFetcher::Delivery {
    HTTPImageFetcher* fetcher;
    uint32_t index;
    const Request* request;
};

// The event begins set because no slot is in use; otherwise destroying a fetcher that never
// started a request would wait forever.
HTTPImageFetcher::HTTPImageFetcher() : idle_(host::Event::Create(true, true))
{
    CritSectInit(&slotLock_);
    CritSectInit(&decodeLock_);
    for (HTTPImageFetchSlot& slot : slots_)
        slot = HTTPImageFetchSlot{};
}

HTTPImageFetcher::~HTTPImageFetcher()
{
    // Request threads use both locks, so they must have ended before either lock is deleted.
    WaitIdle();
    CritSectDelete(&decodeLock_);
    CritSectDelete(&slotLock_);
}

bool HTTPImageFetcher::Initialize(bool output32)
{
    // Read as the device reads them; the fetch itself uses none of them.
    fetchTries_ = ReadSetting(u"HTTPFetchTries");
    fetchSleep_ = ReadSetting(u"HTTPFetchSleep");
    ignoreCryptNotFound_ = ReadSetting(u"HTTPFetchIgnoreCryptNotFound") == 1;
    output32_ = output32;
    return true;
}

void HTTPImageFetcher::SetCertificateAuthorities(const std::string& pemFile)
{
    certificateAuthorities_ = pemFile;
}

// The caller holds slotLock_. At most one slot can match an id in flight, since Start refuses an
// id that already has one.
HTTPImageFetchSlot* HTTPImageFetcher::FindSlot(uint16_t id)
{
    for (HTTPImageFetchSlot& slot : slots_) {
        if (slot.id == id)
            return &slot;
    }
    return nullptr;
}

void HTTPImageFetcher::ClearSlot(HTTPImageFetchSlot* slot)
{
    // Only a slot that was taken lowers the count, so clearing a free slot cannot take inUse_
    // below zero. The step from 1 to 0 sets idle_.
    if (slot->id != kFetchFreeId && --inUse_ == 0)
        idle_.Set();
    slot->id = kFetchFreeId;
    slot->callback = nullptr;
    slot->ctx = nullptr;
    slot->url.clear();
    slot->again = 0;
}

uint32_t HTTPImageFetcher::SlotsInUse()
{
    CritSectGuard guard(&slotLock_);
    return inUse_;
}

bool HTTPImageFetcher::Start(uint16_t id, const char16_t* url, ImageFetchCallback callback, void* ctx)
{
    if (!url || id == kFetchFreeId)
        return false;
    CritSectGuard guard(&slotLock_);
    if (HTTPImageFetchSlot* busy = FindSlot(id)) {
        busy->again = 1;
        return false;
    }
    // A request thread that starts a request from its own last report
    // cannot wait for itself: its slot is left to others.
    HTTPImageFetchSlot* slot = nullptr;
    for (uint32_t i = 0; i < kFetchSlots && !slot; ++i) {
        const bool own = threads_[i] && threads_[i]->IsStarted() && threads_[i]->Id() == host::CurrentThreadId();
        if (slots_[i].id == kFetchFreeId && !own)
            slot = &slots_[i];
    }
    if (!slot)
        return false;
    const uint32_t index = uint32_t(slot - slots_);
    // A thread that freed this slot may still be handing on its last
    // report; it ends without touching the slot again.
    if (threads_[index] && threads_[index]->IsStarted())
        threads_[index]->Join();
    else
        threads_[index].reset(new (std::nothrow) host::Thread);
    if (!threads_[index])
        return false;
    // The slot is filled before the thread starts. FetchThread begins by taking slotLock_, which
    // Start still holds, so it cannot see a half-written slot.
    slot->id = id;
    if (inUse_++ == 0)
        idle_.Reset();
    slot->callback = callback;
    slot->ctx = ctx;
    slot->url = url;
    slot->again = 0;
    const bool started = threads_[index]->Start(
        [this, index] {
            FetchThread(index);
            return 0u;
        },
        "ImageFetch", -1);
    // Undoes the claim, which also sets idle_ again if this was the only request.
    if (!started)
        ClearSlot(slot);
    return started;
}

void HTTPImageFetcher::WaitIdle()
{
    // Waiting for the event is not enough: a slot is freed before its last callback runs, so a
    // thread may still be inside that callback. The joins below cover this. Called from a
    // request's own callback, this would wait for itself.
    idle_.Wait(host::kInfinite);
    for (auto& thread : threads_) {
        if (thread && thread->IsStarted())
            thread->Join();
    }
}

void HTTPImageFetcher::FetchThread(uint32_t index)
{
    Request request;
    {
        CritSectGuard guard(&slotLock_);
        const HTTPImageFetchSlot& slot = slots_[index];
        // A full copy, URL included, because the download runs without the lock and the last
        // callback comes after ClearSlot has wiped the slot.
        request = Request{slot.id, slot.callback, slot.ctx, slot.url};
    }
    CUrl url(request.url.c_str());
    if (!url.IsWebUrl(true)) {
        FinishEmpty(index, request);
        return;
    }
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kFetchBufferBytes]);
    if (!buffer) {
        CritSectGuard guard(&slotLock_);
        ClearSlot(&slots_[index]);
        return;
    }
    uint32_t length = 0;
    uint8_t kind = kFetchProbe;
    bool delivered = false;
    // A completely full buffer is treated as cut short, so 2,097,151 bytes is the largest picture
    // decoded. An empty body gets as far as DecodeFetchedPicture, which refuses it.
    if (Download(request.url, buffer.get(), &length, &kind) && length != kFetchBufferBytes)
        delivered = DeliverFrames(index, request, buffer.get(), length, kind);
    // Delivered frames have blocks of their own, so the download buffer can go before the empty
    // report is made.
    buffer.reset();
    // After a successful delivery the last frame has already freed the slot; calling FinishEmpty
    // then would send a second final report.
    if (!delivered)
        FinishEmpty(index, request);
}

bool HTTPImageFetcher::Download(const std::u16string& url, uint8_t* buffer, uint32_t* length, uint8_t* kind)
{
    *kind = kFetchProbe;
    *length = 0;
    const std::string narrow = host::Utf16ToUtf8(url);
    // The limit counts UTF-8 bytes, not UTF-16 units, so a character such as é counts as two.
    if (narrow.size() > kFetchMaxUrlBytes)
        return false;
    CURL* curl = curl_easy_init();
    if (!curl)
        return false;
    DownloadTarget target{buffer, 0};
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &target);
    curl_easy_setopt(curl, CURLOPT_URL, narrow.c_str());
    // Limits the whole transfer, connecting included, not just the gaps between pieces.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, long(kFetchTimeoutSeconds));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kFetchUserAgent);
    // The URL comes from the processor: web schemes only, no redirects, no
    // more than the buffer holds, and a failed HTTP status is a failure.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Stops a transfer whose announced size is too large; WriteCallback catches one that announces
    // no size.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE, long(kFetchBufferBytes));
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    // Keeps the library from using signals for its timeouts, which is needed when transfers run on
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!certificateAuthorities_.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, certificateAuthorities_.c_str());
    const CURLcode result = curl_easy_perform(curl);
    bool ok = result == CURLE_OK;
    if (!ok) {
        std::fprintf(stderr, "curl_easy_perform() failed: %s\n", curl_easy_strerror(result));
    } else {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        // The string belongs to the curl handle, so it is used before curl_easy_cleanup. It stays
        // null when the response has no content type, which leads to probing.
        char* contentType = nullptr;
        if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK)
            *kind = FetchKindFromContentType(contentType);
        // FAILONERROR only fails statuses from 400 up. With redirects off, a 302 arrives here as a
        // completed transfer and is turned down by this range.
        ok = status >= 200 && status < 300;
    }
    curl_easy_cleanup(curl);
    *length = target.length;
    return ok;
}

bool HTTPImageFetcher::DeliverFrames(uint32_t index, const Request& request, const uint8_t* data, uint32_t length,
                                     uint8_t kind)
{
    Delivery context{this, index, &request};
    // Held through decoding and all callbacks of the request, so one picture is decoded at a time
    // and a slow callback holds up the other requests' decodes.
    CritSectGuard guard(&decodeLock_);
    return DecodeFetchedPicture(data, length, kind, output32_, DeliverFrame, &context);
}

void HTTPImageFetcher::DeliverFrame(void* contextPointer, const FetchedFrameOut& frame)
{
    auto* context = static_cast<Delivery*>(contextPointer);
    HTTPImageFetcher* self = context->fetcher;
    uint8_t again = 0;
    {
        CritSectGuard guard(&self->slotLock_);
        HTTPImageFetchSlot& slot = self->slots_[context->index];
        // Read for each frame, so a GIF may report 0 with its early frames and 1 with a later one.
        // With three frames, index 2 gives 2 + 1 >= 3, and the slot is freed along with that
        // reading.
        again = slot.again;
        // The slot is freed with the last frame, under the same lock as the
        // mark is read, so a repeat request is either seen here or starts
        // a request of its own.
        if (frame.frameIndex + 1 >= frame.frameCount)
            self->ClearSlot(&slot);
    }
    const Request& request = *context->request;
    // The callback takes over the pixels; without one nobody would, so they are freed here.
    if (request.callback)
        request.callback(request.ctx, request.id, frame.format, frame.width, frame.height, frame.pixels, frame.size,
                         frame.topDown, frame.frameIndex, frame.frameCount, frame.delay, again);
    else
        std::free(frame.pixels);
}

void HTTPImageFetcher::FinishEmpty(uint32_t index, const Request& request)
{
    uint8_t again = 0;
    {
        CritSectGuard guard(&slotLock_);
        // Must be read before ClearSlot, which resets the mark to 0.
        again = slots_[index].again;
        ClearSlot(&slots_[index]);
    }
    if (request.callback)
        request.callback(request.ctx, request.id, 0, 0, 0, nullptr, 0, 0, 0, 0, 0, again);
}
