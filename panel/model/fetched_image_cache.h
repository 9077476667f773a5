// Pictures fetched over HTTP for image bindings, kept by the main window so
// that they outlast page changes.
//
// Two multimaps keyed by the picture's id (the binding's variable id): the
// frames as the fetcher delivered them (owned malloc'd pixel blocks, one
// entry per animation frame) and the drawable images made from them on
// first use. An image never owns its pixels: it points into its frame's
// block, so images always go before (or with) their frame. Releasing keeps
// every entry and only drops the images' realised forms, which are rebuilt
// at the next draw. UI thread only.
//
// Image is the drawable picture class; it needs
//   bool InitFromPixels(uint32_t width, uint32_t height, const uint8_t* data, uint32_t transparent,
//                       uint32_t format, uint32_t size, uint8_t topDown, uint8_t wantAlpha);
//   void Release();
#pragma once

#include "panel/model/display_image.h"

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <new>

inline constexpr uint32_t kAllFetchedFrames = 0xFFFFFFFFu;
inline constexpr uint32_t kNoTransparentKey = 0xFFFFFFFFu;

struct FetchedFrame {
    struct FreeBlock {
        void operator()(void* block) const { std::free(block); }
    };
    uint32_t format = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t size = 0; // bytes of the pixel block: for the zlib formats its compressed length
    uint8_t topDown = 0;
    std::unique_ptr<void, FreeBlock> pixels;
    uint32_t frameIndex = 0;
    uint32_t delay = 0; // milliseconds
};

template <class Image>
struct FetchedImage {
    uint32_t width = 0;  // as the first caller asked for it
    uint32_t height = 0;
    uint32_t owner = 0;  // opaque value of that caller
    std::unique_ptr<Image> image;
    uint32_t frameIndex = 0;
};

template <class Image>
class FetchedImageCache {
public:
    FetchedImageCache() = default;
    ~FetchedImageCache() { DestroyFetchedCache(); }
    FetchedImageCache(const FetchedImageCache&) = delete;
    FetchedImageCache& operator=(const FetchedImageCache&) = delete;

    // Replaces the frame (id, frameIndex) and its images; the cache takes
    // ownership of pixels, a malloc'd block of size bytes.
    void AddFetchedFrame(uint16_t id, uint32_t format, uint32_t width, uint32_t height, void* pixels, uint32_t size,
                         uint8_t topDown, uint32_t frameIndex, uint32_t delay)
    {
        RemoveFetchedFrames(id, frameIndex);
        FetchedFrame frame;
        frame.format = format;
        frame.width = width;
        frame.height = height;
        frame.size = size;
        frame.topDown = topDown;
        frame.pixels.reset(pixels);
        frame.frameIndex = frameIndex;
        frame.delay = delay;
        frames_.emplace(id, std::move(frame));
    }

    // The image of (id, frameIndex), made from its frame on first use; null
    // when there is no such frame (and nothing is stored). Owner, width and
    // height are kept with a new image and never compared.
    Image* GetFetchedImage(uint16_t id, uint32_t owner, int32_t width, int32_t height, uint32_t frameIndex)
    {
        if (Image* found = FindFetchedImage(id, owner, width, height, frameIndex))
            return found;
        const FetchedFrame* frame = FindFrame(id, frameIndex);
        if (!frame)
            return nullptr;
        std::unique_ptr<Image> image(new (std::nothrow) Image);
        if (!image)
            return nullptr;
        image->InitFromPixels(frame->width, frame->height, static_cast<const uint8_t*>(frame->pixels.get()),
                              kNoTransparentKey, frame->format, frame->size, frame->topDown, 0);
        Image* result = image.get();
        FetchedImage<Image> entry;
        entry.width = uint32_t(width);
        entry.height = uint32_t(height);
        entry.owner = owner;
        entry.image = std::move(image);
        entry.frameIndex = frameIndex;
        images_.emplace(id, std::move(entry));
        return result;
    }

    Image* FindFetchedImage(uint16_t id, uint32_t, int32_t, int32_t, uint32_t frameIndex) const
    {
        const auto [first, last] = images_.equal_range(id);
        for (auto entry = first; entry != last; ++entry) {
            if (entry->second.frameIndex == frameIndex)
                return entry->second.image.get();
        }
        return nullptr;
    }

    uint32_t GetFetchedFrameCount(uint16_t id) const { return uint32_t(frames_.count(id)); }

    uint32_t GetFetchedFrameDelay(uint16_t id, uint32_t frameIndex) const
    {
        const FetchedFrame* frame = FindFrame(id, frameIndex);
        return frame ? frame->delay : 0;
    }

    // frameIndex kAllFetchedFrames removes every frame of id. The images
    // go first: they point into the frames' blocks.
    void RemoveFetchedFrames(uint16_t id, uint32_t frameIndex)
    {
        RemoveFetchedImages(id, frameIndex);
        const auto [first, last] = frames_.equal_range(id);
        for (auto entry = first; entry != last;) {
            if (Matches(entry->second.frameIndex, frameIndex))
                entry = frames_.erase(entry);
            else
                ++entry;
        }
    }

    void RemoveFetchedImages(uint16_t id, uint32_t frameIndex)
    {
        const auto [first, last] = images_.equal_range(id);
        for (auto entry = first; entry != last;) {
            if (Matches(entry->second.frameIndex, frameIndex))
                entry = images_.erase(entry);
            else
                ++entry;
        }
    }

    // Releases the realised forms of the matching images; they stay.
    void ResetFetchedImages(uint16_t id, uint32_t frameIndex)
    {
        const auto [first, last] = images_.equal_range(id);
        for (auto entry = first; entry != last; ++entry) {
            if (Matches(entry->second.frameIndex, frameIndex))
                entry->second.image->Release();
        }
    }

    void ResetAllFetchedImages()
    {
        for (auto& [id, frame] : frames_)
            ResetFetchedImages(id, frame.frameIndex);
    }

    void DestroyFetchedCache()
    {
        images_.clear();
        frames_.clear();
    }

private:
    static bool Matches(uint32_t frameIndex, uint32_t wanted)
    {
        return wanted == kAllFetchedFrames || frameIndex == wanted;
    }

    const FetchedFrame* FindFrame(uint16_t id, uint32_t frameIndex) const
    {
        const auto [first, last] = frames_.equal_range(id);
        for (auto entry = first; entry != last; ++entry) {
            if (entry->second.frameIndex == frameIndex)
                return &entry->second;
        }
        return nullptr;
    }

    std::multimap<uint16_t, FetchedFrame> frames_;
    std::multimap<uint16_t, FetchedImage<Image>> images_;
};

// The cache the main window owns.
using CFetchedImageCache = FetchedImageCache<CDisplayImage>;
