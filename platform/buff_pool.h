// Fixed-block buffer pools carved from a memory area the owning module
// provides, so the network modules never allocate per message.
//
// The area starts with the allocation bitmap (one bit per block, bit 7 of
// byte 0 for block 0) followed by the blocks back to back. A block is usable
// only when it ends within the area. A get on an exhausted pool meets a
// spare bit beyond the usable blocks, writes two trace lines and returns
// null.
#pragma once

#include "platform/critsect.h"

#include <cstddef>
#include <cstdint>

struct BuffPool {
    uint8_t* base;      // set by the owner: bitmap, then blocks
    uint16_t totalSize; // set by the owner: bytes of the whole area
    uint16_t blockSize; // set by the owner, nonzero
    uint8_t bitmapBytes;
    CritSect lock;
};

// The block index is eight bits wide.
inline constexpr unsigned kBuffPoolMaxBlocks = 255;

constexpr unsigned BuffPoolBitmapBytes(unsigned totalSize, unsigned blockSize)
{
    return totalSize / blockSize / 8 + 1;
}

constexpr unsigned BuffPoolUsableBlocks(unsigned totalSize, unsigned blockSize)
{
    const unsigned bitmap = BuffPoolBitmapBytes(totalSize, blockSize);
    return totalSize > bitmap ? (totalSize - bitmap) / blockSize : 0;
}

// The pools of the network modules; each module sizes its static area from
// its row.
struct BuffPoolLayout {
    const char* owner;
    uint16_t totalSize;
    uint16_t blockSize;
    uint8_t bitmapBytes;
    uint8_t usableBlocks;
};

inline constexpr BuffPoolLayout kBuffPoolTcpRouting{"TCP routing transport", 20482, 4096, 1, 5};
inline constexpr BuffPoolLayout kBuffPoolBatchedValues{"batched-value client", 2002, 200, 2, 10};
inline constexpr BuffPoolLayout kBuffPoolListClient{"list client", 802, 80, 2, 10};
inline constexpr BuffPoolLayout kBuffPoolVariableClient{"system-variable client", 4002, 80, 7, 49};
inline constexpr BuffPoolLayout kBuffPoolCommandClient{"command client", 82, 8, 2, 10};
inline constexpr BuffPoolLayout kBuffPoolPageSound{"page-and-sound service", 4, 2, 1, 1};

inline constexpr BuffPoolLayout kBuffPoolLayouts[] = {
    kBuffPoolTcpRouting,     kBuffPoolBatchedValues, kBuffPoolListClient,
    kBuffPoolVariableClient, kBuffPoolCommandClient, kBuffPoolPageSound,
};

constexpr bool BuffPoolLayoutsConsistent()
{
    for (const BuffPoolLayout& layout : kBuffPoolLayouts) {
        if (layout.bitmapBytes != BuffPoolBitmapBytes(layout.totalSize, layout.blockSize) ||
            layout.usableBlocks != BuffPoolUsableBlocks(layout.totalSize, layout.blockSize) ||
            layout.totalSize / layout.blockSize > kBuffPoolMaxBlocks)
            return false;
    }
    return true;
}
static_assert(BuffPoolLayoutsConsistent(), "a pool row disagrees with the bitmap and block rules");

// The owner has set base, totalSize and blockSize; clears the bitmap and
// sets up the lock ("BuffPool CS").
void BuffPoolInit(BuffPool* pool);
// The lowest free block, not cleared; null when none is left.
void* BuffPoolGetBuffer(BuffPool* pool);
// Frees the block that holds the pointer. Pointers before the first block
// or past the start of the last usable block are ignored, and freeing a
// free block changes nothing.
void BuffPoolFreeBuffer(BuffPool* pool, void* block);
