// Writes a display program (model 82) of one page with a browser element
// showing url, and prints where the element lies and the page's colour:
//   "browser <x> <y> <width> <height> background <r> <g> <b>"
// Usage: make_browser_program <output file> <url>; with the url "-" the
// element is a plain one, for comparing with a page without a browser.
#include "host/gdi_types.h"
#include "shell/device_models.h"
#include "tests/support/display_program_writer.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using quarro::test::ButtonFields;
using quarro::test::DisplayProgramWriter;

constexpr uint32_t kModel = 82;
constexpr uint32_t kBackground = host::RGB(200, 40, 40);

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_browser_program <output file> <url>\n");
        return 2;
    }
    const auto skin = std::find_if(std::begin(kCarriedSkins), std::end(kCarriedSkins),
                                   [](const CarriedSkin& carried) { return carried.model == kModel; });
    if (skin == std::end(kCarriedSkins))
        return 1;
    const int16_t width = int16_t(skin->screenWidth), height = int16_t(skin->screenHeight);
    DisplayProgramWriter writer;
    writer.SetModel(kModel).SetScreen(uint32_t(width), uint32_t(height));
    std::u16string text;
    if (std::string(argv[2]) != "-") {
        text = u"%IEXPLORE%";
        for (const char* c = argv[2]; *c; ++c)
            text += char16_t(uint8_t(*c));
    }
    const ButtonFields browser{.x = 40, .y = 60, .width = int16_t(width - 80), .height = int16_t(height / 2),
                               .fillColour = kBackground, .commandText = text};
    writer.AddPage({.backgroundColour = kBackground, .elements = {writer.AddButton(browser)}});
    const std::vector<uint8_t> bytes = writer.Bytes();
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out)
        return 1;
    std::printf("browser %d %d %d %d background %u %u %u\n", browser.x, browser.y, browser.width, browser.height,
                kBackground & 0xFF, kBackground >> 8 & 0xFF, kBackground >> 16);
    return 0;
}
