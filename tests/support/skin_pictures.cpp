/*
 * Makes PNG test pictures in memory and puts test resources in front of the program's own. Both
 * picture functions paint a 32-bit Surface pixel by pixel and encode it, throwing when encoding
 * fails. ResourceOverlay swaps the global resource table in its constructor and puts the program's
 * table back in its destructor.
 */
#include "tests/support/skin_pictures.h"

#include "host/png_writer.h"
#include "resources/resource_table.h"
#include "tests/support/surface.h"

#include <stdexcept>

namespace quarro::test {

namespace {

uint32_t Raw(host::COLORREF colour)
{
    // Swaps red and blue: 0x00112233 as a COLORREF becomes 0x332211 as a raw pixel.
    return uint32_t(host::GetRValue(colour)) << 16 | uint32_t(host::GetGValue(colour)) << 8 | host::GetBValue(colour);
}

std::vector<uint8_t> Encode(const Surface& surface)
{
    std::vector<uint8_t> png;
    if (!host::EncodePng(surface.Bitmap(), &png))
        throw std::runtime_error("cannot encode a test picture");
    return png;
}

} // namespace

std::vector<uint8_t> SkinPng(int32_t width, int32_t height, host::POINT marker, int32_t cornerSize)
{
    Surface surface(width, height, 32);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // dx and dy are distances to the nearest side edges, so one test covers four corners.
            // With cornerSize 3 a corner loses 3, 2 and 1 pixels in its first three rows; 0 cuts
            // nothing.
            const int32_t dx = std::min(x, width - 1 - x), dy = std::min(y, height - 1 - y);
            const bool outside = dx + dy < cornerSize;
            surface.SetRaw(x, y, outside ? 0xFF00FF : 0x404850);
        }
    }
    // Set last so the housing can't paint over it; marker has to lie inside the picture, as SetRaw
    // checks no bounds.
    surface.SetRaw(marker.x, marker.y, 0x00FFFF);
    return Encode(surface);
}

// pixels must hold at least width * height colours.
std::vector<uint8_t> PicturePng(int32_t width, int32_t height, const std::vector<host::COLORREF>& pixels)
{
    Surface surface(width, height, 32);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x)
            surface.SetRaw(x, y, Raw(pixels[size_t(y) * size_t(width) + size_t(x)]));
    }
    return Encode(surface);
}

ResourceOverlay::ResourceOverlay(std::vector<TestResource> resources) : resources_(std::move(resources))
{
    // The entries point into resources_, which therefore must stay unchanged while the table is
    // installed.
    for (const TestResource& resource : resources_)
        entries_.push_back({resource.type.c_str(), resource.id, resource.bytes.data(), resource.bytes.size()});
    for (const host::ResourceEntry& entry : QuarroResourceTable())
        entries_.push_back(entry);
    host::SetResourceTable(entries_);
}

ResourceOverlay::~ResourceOverlay()
{
    // This installs the program's table, not the one found at construction, so ending an inner
    // overlay also ends an outer one.
    host::SetResourceTable(QuarroResourceTable());
}

} // namespace quarro::test
