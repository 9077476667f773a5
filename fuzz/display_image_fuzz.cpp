// Realises and draws a display image made of arbitrary bytes: an 8-byte
// head (width and height up to 255, format, flags, draw mode) and the rest
// as its stored pixel data, onto 16- and 24-bit back buffers.
#include "host/gdi.h"
#include "panel/model/display_image.h"
#include "panel/model/display_image_pixels.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8)
        return 0;
    const uint32_t width = data[0], height = data[1], format = data[2] % 10, flags = data[3];
    const uint32_t mode = data[4] % 3;
    const int32_t x = int8_t(data[5]), y = int8_t(data[6]);
    const uint32_t key = (flags & 4) ? host::RGB(data[7], data[7], data[7]) : kNoTransparentColour;
    for (uint32_t depth : {16u, 24u}) {
        CDisplayImage image;
        image.InitFromPixels(width, height, data + 8, key, format, uint32_t(size - 8), flags & 1, (flags >> 1) & 1);
        void* bits = nullptr;
        host::HBITMAP surface = CreateDisplayDIBSection(64, -48, &bits, depth);
        host::HDC dc = host::CreateCompatibleDC(nullptr);
        host::HBITMAP previous = host::SelectObject(dc, surface);
        const host::RECT clip{4, 4, 60, 40};
        image.Draw(dc, x, y, (flags & 8) ? &clip : nullptr, mode ? 70 : -1, mode ? 30 : -1, -1, -1, mode);
        image.Release();
        image.Draw(dc, x, y, nullptr, -1, -1, 1, 1, 0);
        host::SelectObject(dc, previous);
        host::DeleteDC(dc);
        host::DeleteObject(surface);
    }
    return 0;
}
