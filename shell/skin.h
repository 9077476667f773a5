// The pictures of the device's housing: loading the program's bitmap
// resources, finding the screen in a skin, and the window shape a skin
// gives.
#pragma once

#include "host/gdi.h"

#include <cstdint>
#include <vector>

// Rectangles BitmapToRegion collects before it adds them to the region,
// and the steps its buffer grows by.
inline constexpr size_t kRegionBatchRects = 2000;
inline constexpr size_t kRegionBufferGrowth = 100;

// A bitmap resource of the program (an opaque PNG picture) as a 24-bit DIB
// section; null when there is none, it cannot be decoded or it has alpha.
host::HBITMAP LoadBitmapResource(uint32_t id);

// The bitmap's pixels as COLORREF values, top row first; false for a null
// bitmap or when no copy can be made.
bool ReadBitmapPixels(host::HBITMAP bitmap, std::vector<uint32_t>* pixels, int32_t* width, int32_t* height);

// Where the device's screen lies in a skin: its first RGB(0, 255, 255)
// pixel, rows from the top and left to right within a row; (0, 0) when it
// has none.
host::POINT FindScreenMarker(host::HBITMAP skin);

// The region of every pixel whose colour is not key: each run of such
// pixels in a row becomes a rectangle one pixel high. Null for a null
// bitmap or when no copy of it can be made.
host::HRGN BitmapToRegion(host::HBITMAP bitmap, host::COLORREF key);
