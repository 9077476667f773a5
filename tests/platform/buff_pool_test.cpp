/*
 * Tests a block pool that keeps a bitmap at the start of its area and the blocks right behind it.
 * PoolArea builds a pool inside guarded memory, and its Block works out the expected address of a
 * block without asking the allocator, so tests can compare pointers. The overrun of an exhausted
 * pool is seen through TraceCapture, and the bitmap bytes are read directly to see which blocks
 * are marked as used.
 */
#include "host/thread.h"
#include "platform/buff_pool.h"
#include "platform/debug_trace.h"

#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using quarro::test::TraceCapture;

constexpr size_t kGuardBytes = 16;
constexpr uint8_t kGuard = 0xA5;

// A pool over an area with guard bytes on both sides, filled with a pattern
// so that a bitmap left uncleared would show.
class PoolArea {
public:
    PoolArea(uint16_t totalSize, uint16_t blockSize) : memory_(totalSize + 2 * kGuardBytes, kGuard)
    {
        std::memset(memory_.data() + kGuardBytes, 0xFF, totalSize);
        pool.base = memory_.data() + kGuardBytes;
        pool.totalSize = totalSize;
        pool.blockSize = blockSize;
        // Needs base, totalSize and blockSize in place; it works out bitmapBytes, on which Block
        // depends, and clears the bitmap.
        BuffPoolInit(&pool);
    }

    bool GuardsIntact() const
    {
        for (size_t i = 0; i < kGuardBytes; ++i) {
            // The index runs forward through the front guard and backward from the last byte
            // through the rear one.
            if (memory_[i] != kGuard || memory_[memory_.size() - 1 - i] != kGuard)
                return false;
        }
        return true;
    }

    // With a 1-byte bitmap and 2-byte blocks, block 1 starts at byte 3. The index is not checked,
    // so it can also name a block past the usable ones.
    uint8_t* Block(size_t index) const { return pool.base + pool.bitmapBytes + index * pool.blockSize; }

    BuffPool pool{};

private:
    std::vector<uint8_t> memory_;
};

std::u16string Ascii(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

TEST(BuffPool, EveryOwnersPoolHandsOutItsUsableBlocksInOrderAndThenOverruns)
{
    for (const BuffPoolLayout& layout : kBuffPoolLayouts) {
        SCOPED_TRACE(layout.owner);
        PoolArea area(layout.totalSize, layout.blockSize);
        ASSERT_EQ(area.pool.bitmapBytes, layout.bitmapBytes);
        for (unsigned i = 0; i < layout.bitmapBytes; ++i)
            EXPECT_EQ(area.pool.base[i], 0) << "bitmap byte " << i;

        TraceCapture trace;
        for (unsigned i = 0; i < layout.usableBlocks; ++i) {
            auto* block = static_cast<uint8_t*>(BuffPoolGetBuffer(&area.pool));
            ASSERT_EQ(block, area.Block(i));
            ASSERT_LE(block + layout.blockSize, area.pool.base + layout.totalSize);
            // Fills the block to its last byte, so that one reaching past the area would damage
            // the rear guard.
            std::memset(block, 0x5A, layout.blockSize);
        }
        EXPECT_TRUE(trace.Empty());
        EXPECT_EQ(BuffPoolGetBuffer(&area.pool), nullptr);
        EXPECT_EQ(trace.Lines().size(), 2u) << "an exhausted pool reports the overrun";
        EXPECT_EQ(BuffPoolGetBuffer(&area.pool), nullptr) << "the spare bit was cleared again";

        // The last block can be freed and handed out again.
        BuffPoolFreeBuffer(&area.pool, area.Block(layout.usableBlocks - 1));
        EXPECT_EQ(BuffPoolGetBuffer(&area.pool), area.Block(layout.usableBlocks - 1));
        EXPECT_TRUE(area.GuardsIntact());
    }
}

TEST(BuffPool, OverrunTraceKeepsItsTextWithAddressesCutTo32Bits)
{
    PoolArea area(kBuffPoolPageSound.totalSize, kBuffPoolPageSound.blockSize);
    // Takes the one block the area has room for, so the next call must overrun.
    ASSERT_NE(BuffPoolGetBuffer(&area.pool), nullptr);
    TraceCapture trace;
    EXPECT_EQ(BuffPoolGetBuffer(&area.pool), nullptr);
    ASSERT_EQ(trace.Lines().size(), 2u);

    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "UI tid:%08X ", host::CurrentThreadId());
    char first[160];
    // The casts to unsigned drop the upper half of a 64-bit pointer, as the trace does.
    std::snprintf(first, sizeof first,
                  "%s\033[31mBuffPoolGetBuffer[255] buff 0x%08x  pBuff 0x%08x  bsize 4d  isize 2d  msize 1d\r\n"
                  "\033[39;49m",
                  prefix, static_cast<unsigned>(reinterpret_cast<uintptr_t>(area.pool.base)),
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(area.Block(1))));
    // The first line shows the address that was worked out, block 1 at byte 1 + 2 = 3; the second
    // shows the excess, 3 + 2 - 4 = 1.
    EXPECT_EQ(trace.Lines()[0], Ascii(first));
    // Block 1 would end at byte 5 of a 4-byte area.
    EXPECT_EQ(trace.Lines()[1], Ascii(std::string(prefix) +
                                    "\033[31mBuffPoolGetBuffer[257] !!!!  BuffPoolGetBuffer - pointer overrun by "
                                    "1d\r\n\033[39;49m"));
}

TEST(BuffPool, GetTakesTheLowestFreeBlock)
{
    PoolArea area(kBuffPoolBatchedValues.totalSize, kBuffPoolBatchedValues.blockSize);
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(BuffPoolGetBuffer(&area.pool), area.Block(i));
    BuffPoolFreeBuffer(&area.pool, area.Block(2));
    BuffPoolFreeBuffer(&area.pool, area.Block(0));
    // Freed in the order 2, 0 but handed out as 0, 2: the lowest clear bit decides, not the latest
    // free.
    EXPECT_EQ(BuffPoolGetBuffer(&area.pool), area.Block(0));
    EXPECT_EQ(BuffPoolGetBuffer(&area.pool), area.Block(2));
    EXPECT_EQ(BuffPoolGetBuffer(&area.pool), area.Block(4));
    // Blocks 8 and 9 lie in the second bitmap byte.
    for (int i = 5; i < 10; ++i)
        ASSERT_EQ(BuffPoolGetBuffer(&area.pool), area.Block(i));
    EXPECT_EQ(area.pool.base[0], 0xFF);
    // The highest bit stands for the first block of a byte, so blocks 8 and 9 give 0x80 | 0x40.
    EXPECT_EQ(area.pool.base[1], 0xC0);
}

TEST(BuffPool, FreeIgnoresForeignPointersAndFreeingTwiceChangesNothing)
{
    PoolArea area(kBuffPoolListClient.totalSize, kBuffPoolListClient.blockSize);
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(BuffPoolGetBuffer(&area.pool), area.Block(i));
    // Ten gets use up the pool, so a bit cleared by mistake would show in these two bytes.
    const uint8_t before[2] = {area.pool.base[0], area.pool.base[1]};
    uint8_t outside = 0;
    const void* ignored[] = {
        area.pool.base,                 // the bitmap
        area.pool.base + 1,
        area.Block(9) + 1,              // past the last usable block's start
        area.pool.base + area.pool.totalSize,
        &outside,
        nullptr,
    };
    for (const void* pointer : ignored)
        BuffPoolFreeBuffer(&area.pool, const_cast<void*>(pointer));
    EXPECT_EQ(area.pool.base[0], before[0]);
    EXPECT_EQ(area.pool.base[1], before[1]);

    // A pointer inside a block frees that block; freeing it again is harmless.
    BuffPoolFreeBuffer(&area.pool, area.Block(3) + 17);
    BuffPoolFreeBuffer(&area.pool, area.Block(3));
    // Only block 3 came back: this get takes it, and the next one finds the pool full again.
    EXPECT_EQ(BuffPoolGetBuffer(&area.pool), area.Block(3));
    {
        TraceCapture trace;
        EXPECT_EQ(BuffPoolGetBuffer(&area.pool), nullptr);
    }
    EXPECT_TRUE(area.GuardsIntact());
}

TEST(BuffPool, ConcurrentGetsNeverHandOutABlockTwice)
{
    PoolArea area(kBuffPoolVariableClient.totalSize, kBuffPoolVariableClient.blockSize);
    std::atomic<int> clashes{0};
    std::atomic<int> handedOut{0};
    host::Thread threads[4];
    for (int t = 0; t < 4; ++t) {
        ASSERT_TRUE(threads[t].Start([&, t] {
            // Each thread writes its own value, 1 to 4, so a block shared by two threads can show
            // up as a foreign byte.
            const auto mark = static_cast<uint8_t>(t + 1);
            for (int round = 0; round < 2000; ++round) {
                auto* block = static_cast<uint8_t*>(BuffPoolGetBuffer(&area.pool));
                // Null is allowed, since the other threads may hold the usable blocks at this
                // moment. handedOut counts the successes, so the test cannot pass without a block
                // having been used.
                if (!block)
                    continue;
                ++handedOut;
                std::memset(block, mark, area.pool.blockSize);
                for (uint16_t i = 0; i < area.pool.blockSize; ++i) {
                    if (block[i] != mark) {
                        ++clashes;
                        break;
                    }
                }
                BuffPoolFreeBuffer(&area.pool, block);
            }
            return 0u;
        }, "pool user"));
    }
    for (host::Thread& thread : threads)
        ASSERT_TRUE(thread.Join());
    EXPECT_EQ(clashes.load(), 0);
    EXPECT_GT(handedOut.load(), 0);
    // The threads are joined by now, so the bitmap can be read without a race.
    for (unsigned i = 0; i < area.pool.bitmapBytes; ++i)
        EXPECT_EQ(area.pool.base[i], 0) << "every block came back";
    EXPECT_TRUE(area.GuardsIntact());
}

} // namespace
