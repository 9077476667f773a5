/*
 * Checks the cache that holds fetched frames by id and frame index and makes images from them on
 * demand. AddFetchedFrame hands over a malloc'd pixel block, GetFetchedImage builds an image that
 * points into that block, and later calls share it. An image therefore has to go before its frame.
 * RecordingImage takes the place of the real picture type and exposes the values it was given, its
 * releases and its destructions.
 */
#include "panel/model/fetched_image_cache.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A stand-in picture that records what the cache does with it. Its
// destructor reads its pixels, so destroying it after its frame's block was
// freed is a use after free that the sanitizers report.
struct RecordingImage {
    // Counts for all instances and across tests, including images destroyed when a cache goes out
    // of scope. A test has to set it to 0 just before the step it measures.
    static inline int destroyed = 0;
    const uint8_t* data = nullptr;
    uint32_t width = 0, height = 0, transparent = 0, format = 0, size = 0;
    uint8_t topDown = 0, wantAlpha = 0;
    int releases = 0;
    // Volatile, so the compiler keeps the read in the destructor although its result is not used.
    volatile uint8_t firstByte = 0;

    // Keeps the pointer and copies nothing, so the pixels must outlive this object.
    bool InitFromPixels(uint32_t w, uint32_t h, const uint8_t* pixels, uint32_t key, uint32_t f, uint32_t bytes,
                        uint8_t rowsTopDown, uint8_t alpha)
    {
        data = pixels;
        width = w;
        height = h;
        transparent = key;
        format = f;
        size = bytes;
        topDown = rowsTopDown;
        wantAlpha = alpha;
        return true;
    }
    // Only counts. The pixel pointer stays, so a released image is still read when it is
    // destroyed.
    void Release() { ++releases; }
    ~RecordingImage()
    {
        if (data)
            firstByte = data[0];
        ++destroyed;
    }
};

using Cache = FetchedImageCache<RecordingImage>;

// Makes a block of one repeated byte, by which a test can tell whose pixels an image shows.
// Ownership passes to the cache, so the tests do not free it. The size must be at least 1, because
// the recording destructor reads the first byte.
void* Block(size_t size, uint8_t fill)
{
    void* block = std::malloc(size);
    std::memset(block, fill, size);
    return block;
}

TEST(FetchedImageCache, ImagesAreMadeFromTheirFrameAndShared)
{
    Cache cache;
    void* pixels = Block(40, 1);
    // The 40 bytes are 4 x 5 pixels of two bytes each. The second argument, 3, comes back as the
    // format and the last one is the delay.
    cache.AddFetchedFrame(7, 3, 4, 5, pixels, 40, 0, 0, 70);
    RecordingImage* image = cache.GetFetchedImage(7, 11, 100, 50, 0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->data, pixels);
    // The image takes the size of its frame, 4 by 5, not the 100 by 50 asked for in the call.
    EXPECT_EQ(image->width, 4u);
    EXPECT_EQ(image->height, 5u);
    EXPECT_EQ(image->format, 3u);
    EXPECT_EQ(image->size, 40u);
    EXPECT_EQ(image->transparent, kNoTransparentKey);
    EXPECT_EQ(image->wantAlpha, 0);
    EXPECT_EQ(cache.GetFetchedImage(7, 12, 20, 20, 0), image) << "sizes and owners are not compared";
    // Find only looks up and does not create, so it returns the image made above even with zero
    // owner and sizes.
    EXPECT_EQ(cache.FindFetchedImage(7, 0, 0, 0, 0), image);
    EXPECT_EQ(cache.GetFetchedImage(7, 11, 100, 50, 1), nullptr) << "no frame 1";
    EXPECT_EQ(cache.FindFetchedImage(7, 11, 100, 50, 1), nullptr) << "and nothing stored for it";
    EXPECT_EQ(cache.GetFetchedImage(8, 11, 100, 50, 0), nullptr);
}

TEST(FetchedImageCache, FrameCountsAndDelays)
{
    Cache cache;
    EXPECT_EQ(cache.GetFetchedFrameCount(9), 0u);
    // The delays become 10, 20 and 30. Replacing frame 1 changes its 20 to 99 but adds no entry,
    // so the count stays at 3. A frame index that was not added reads as delay 0.
    for (uint32_t frame = 0; frame < 3; ++frame)
        cache.AddFetchedFrame(9, 3, 2, 2, Block(8, 0), 8, 0, frame, 10 * (frame + 1));
    cache.AddFetchedFrame(9, 3, 2, 2, Block(8, 0), 8, 0, 1, 99); // replaces frame 1
    EXPECT_EQ(cache.GetFetchedFrameCount(9), 3u);
    EXPECT_EQ(cache.GetFetchedFrameDelay(9, 1), 99u);
    EXPECT_EQ(cache.GetFetchedFrameDelay(9, 2), 30u);
    EXPECT_EQ(cache.GetFetchedFrameDelay(9, 5), 0u);
}

TEST(FetchedImageCache, RefetchDestroysImagesBeforeTheirFrames)
{
    Cache cache;
    cache.AddFetchedFrame(7, 3, 2, 2, Block(8, 0xAA), 8, 0, 0, 0);
    cache.AddFetchedFrame(7, 3, 2, 2, Block(8, 0xBB), 8, 0, 1, 0);
    cache.AddFetchedFrame(5, 2, 2, 2, Block(8, 0xCC), 8, 1, 0, 0);
    cache.GetFetchedImage(7, 0, 2, 2, 0);
    cache.GetFetchedImage(7, 0, 2, 2, 1);
    cache.GetFetchedImage(5, 0, 2, 2, 0);
    RecordingImage::destroyed = 0;
    cache.RemoveFetchedFrames(7, kAllFetchedFrames);
    // Both images of id 7 go with its frames, while the image of id 5 is left alone. Each
    // destructor reads its block, which is why the images must be destroyed before the blocks are
    // freed.
    EXPECT_EQ(RecordingImage::destroyed, 2);
    EXPECT_EQ(cache.GetFetchedFrameCount(7), 0u);
    EXPECT_EQ(cache.GetFetchedFrameCount(5), 1u);
    cache.AddFetchedFrame(7, 3, 2, 2, Block(8, 0xDD), 8, 0, 0, 0);
    RecordingImage* fresh = cache.GetFetchedImage(7, 0, 2, 2, 0);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->data[0], 0xDD) << "the next draw gets an image of the new frame";
    // Replacing one frame removes only that frame's image.
    RecordingImage::destroyed = 0;
    cache.AddFetchedFrame(5, 2, 2, 2, Block(8, 0xEE), 8, 1, 0, 0);
    EXPECT_EQ(RecordingImage::destroyed, 1);
    EXPECT_EQ(cache.FindFetchedImage(7, 0, 0, 0, 0), fresh);
}

TEST(FetchedImageCache, ResetReleasesAndKeepsEveryImage)
{
    Cache cache;
    cache.AddFetchedFrame(1, 3, 2, 2, Block(8, 0), 8, 0, 0, 0);
    cache.AddFetchedFrame(1, 3, 2, 2, Block(8, 0), 8, 0, 1, 0);
    cache.AddFetchedFrame(2, 2, 2, 2, Block(8, 0), 8, 0, 0, 0);
    RecordingImage* a = cache.GetFetchedImage(1, 0, 2, 2, 0);
    RecordingImage* b = cache.GetFetchedImage(1, 0, 2, 2, 1);
    RecordingImage* c = cache.GetFetchedImage(2, 0, 2, 2, 0);
    // Resets frame 1 of id 1 only, so b is released and a is not. The reset of everything then
    // adds one release to each: a has 1, b has 2, c has 1.
    cache.ResetFetchedImages(1, 1);
    EXPECT_EQ(a->releases, 0);
    EXPECT_EQ(b->releases, 1);
    cache.ResetAllFetchedImages();
    EXPECT_EQ(a->releases, 1);
    EXPECT_EQ(b->releases, 2);
    EXPECT_EQ(c->releases, 1);
    EXPECT_EQ(cache.GetFetchedImage(1, 0, 2, 2, 0), a) << "entries stay";
    // Destroys image a while its frame stays, so a is dangling from here on and must not be read.
    cache.RemoveFetchedImages(1, 0);
    EXPECT_EQ(cache.FindFetchedImage(1, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(cache.GetFetchedFrameCount(1), 2u) << "frames stay when only images go";
    RecordingImage::destroyed = 0;
    cache.DestroyFetchedCache();
    // Three images were made, but a was destroyed before the counter was cleared, which leaves b
    // and c.
    EXPECT_EQ(RecordingImage::destroyed, 2);
    EXPECT_EQ(cache.GetFetchedFrameCount(1) + cache.GetFetchedFrameCount(2), 0u);
}

} // namespace
