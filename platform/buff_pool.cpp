/*
 * Hands out fixed-size blocks by keeping one used bit per block at the front of the pool's own
 * area. A get marks the first clear bit and turns its index into an address; a free reverses that
 * arithmetic and clears the bit. Both hold the pool's lock throughout, and both rely on the bitmap
 * size that BuffPoolInit computes, so it has to run first.
 */
#include "platform/buff_pool.h"

#include "platform/debug_trace.h"

#include <cassert>
#include <cstring>

namespace {

constexpr int kTraceLineBlock = 255;
constexpr int kTraceLineOverrun = 257;

uintptr_t Address(const void* pointer)
{
    return reinterpret_cast<uintptr_t>(pointer);
}

// The traces print addresses through "%08x": on 64 bits only the low 32
// bits fit, which is enough to tell blocks apart.
unsigned Low32(uintptr_t address)
{
    return static_cast<unsigned>(address & 0xFFFFFFFFu);
}

unsigned UsableBlocks(const BuffPool* pool)
{
    return BuffPoolUsableBlocks(pool->totalSize, pool->blockSize);
}

void TraceOverrun(const BuffPool* pool, uintptr_t block)
{
    DebugPrintf("\033[31m%s[%i] buff 0x%08x  pBuff 0x%08x  bsize %dd  isize %dd  msize %dd\r\n\033[39;49m",
                "BuffPoolGetBuffer", kTraceLineBlock, Low32(Address(pool->base)), Low32(block),
                static_cast<int>(pool->totalSize), static_cast<int>(pool->blockSize),
                static_cast<int>(pool->bitmapBytes));
    // With totalSize 4, blockSize 2 and a one-byte bitmap, block 1 starts at offset 3 and ends at
    // 5, an overrun of 1.
    const auto overrun = static_cast<int>(block + pool->blockSize - Address(pool->base) - pool->totalSize);
    DebugPrintf("\033[31m%s[%i] !!!!  BuffPoolGetBuffer - pointer overrun by %dd\r\n\033[39;49m",
                "BuffPoolGetBuffer", kTraceLineOverrun, overrun);
}

// Index of the first clear bitmap bit, or -1.
int FirstFreeBlockLocked(const BuffPool* pool)
{
    for (unsigned byte = 0; byte < pool->bitmapBytes; ++byte) {
        const uint8_t bits = pool->base[byte];
        if (bits == 0xFF)
            continue;
        for (unsigned bit = 0; bit < 8; ++bit) {
            if ((bits & (0x80u >> bit)) == 0)
                return static_cast<int>(byte * 8 + bit);
        }
    }
    return -1;
}

void SetBit(BuffPool* pool, unsigned index, bool used)
{
    const auto mask = static_cast<uint8_t>(0x80u >> (index % 8));
    if (used)
        pool->base[index / 8] |= mask;
    else
        pool->base[index / 8] &= static_cast<uint8_t>(~mask);
}

} // namespace

void BuffPoolInit(BuffPool* pool)
{
    assert(pool->base && pool->blockSize != 0 && "a pool needs its area and a block size");
    assert(pool->totalSize / pool->blockSize <= kBuffPoolMaxBlocks && "a pool holds at most 255 blocks");
    pool->bitmapBytes = static_cast<uint8_t>(BuffPoolBitmapBytes(pool->totalSize, pool->blockSize));
    // Only the bitmap is cleared, so calling this again forgets blocks still handed out.
    std::memset(pool->base, 0, pool->bitmapBytes);
    CritSectInit(&pool->lock);
    CritSectName(&pool->lock, "BuffPool CS");
}

void* BuffPoolGetBuffer(BuffPool* pool)
{
    CritSectGuard guard(&pool->lock);
    const int index = FirstFreeBlockLocked(pool);
    if (index < 0)
        return nullptr;
    SetBit(pool, static_cast<unsigned>(index), true);
    uint8_t* block = pool->base + pool->bitmapBytes + static_cast<size_t>(index) * pool->blockSize;
    if (static_cast<unsigned>(index) >= UsableBlocks(pool)) {
        TraceOverrun(pool, Address(block));
        // The spare bit is given back so that the next get on the full pool ends here again and is
        // traced too.
        SetBit(pool, static_cast<unsigned>(index), false);
        return nullptr;
    }
    return block;
}

void BuffPoolFreeBuffer(BuffPool* pool, void* block)
{
    CritSectGuard guard(&pool->lock);
    const unsigned usable = UsableBlocks(pool);
    // Without this exit, usable - 1 would wrap around and spoil the range check below.
    if (usable == 0)
        return;
    const uintptr_t first = Address(pool->base) + pool->bitmapBytes;
    const uintptr_t lastStart = first + static_cast<uintptr_t>(usable - 1) * pool->blockSize;
    const uintptr_t pointer = Address(block);
    if (pointer < first || pointer > lastStart)
        return;
    // The division rounds down: with 80-byte blocks, a pointer 170 bytes past the first block's
    // start frees block 2.
    SetBit(pool, static_cast<unsigned>((pointer - first) / pool->blockSize), false);
}
