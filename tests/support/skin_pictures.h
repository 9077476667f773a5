// Pictures and resources for tests of the shell: synthetic skins as the
// program's bitmap resources hold them (PNG), and a resource table that
// adds a test's own entries to the program's.
#pragma once

#include "host/gdi_types.h"
#include "host/resources.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quarro::test {

// A width x height skin: a housing on RGB(255, 0, 255), the outside being
// a corner triangle of cornerSize pixels at each corner, and the screen
// marker RGB(0, 255, 255) at marker. PNG bytes.
std::vector<uint8_t> SkinPng(int32_t width, int32_t height, host::POINT marker, int32_t cornerSize);

// A PNG of colours given per pixel (0x00BBGGRR), row by row from the top.
std::vector<uint8_t> PicturePng(int32_t width, int32_t height, const std::vector<host::COLORREF>& pixels);

struct TestResource {
    std::string type;
    uint32_t id;
    std::vector<uint8_t> bytes;
};

// Installs the program's resources with these added (or, for the same type
// and id, put first so they win) for the object's life.
class ResourceOverlay {
public:
    explicit ResourceOverlay(std::vector<TestResource> resources);
    ~ResourceOverlay();
    ResourceOverlay(const ResourceOverlay&) = delete;
    ResourceOverlay& operator=(const ResourceOverlay&) = delete;

private:
    std::vector<TestResource> resources_;
    std::vector<host::ResourceEntry> entries_;
};

} // namespace quarro::test
