// Writes a display program (model 82) of one page with a browser element
// showing url, and prints where the element lies and the page's colour:
//   "browser <x> <y> <width> <height> background <r> <g> <b>"
// Usage: make_browser_program <output file> <url> [<next url>]; with the
// url "-" the element is a plain one, for comparing with a page without a
// browser. With a next url two buttons below the browser send it there and
// back again ("IEXPLORE!GOTO:" and "IEXPLORE!BACK"), and a second line says
// where their centres lie: "buttons <goto x> <goto y> <back x> <back y>".
#include "host/gdi_types.h"
#include "shell/device_models.h"
#include "tests/support/display_program_writer.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using quarro::test::ButtonFields;
using quarro::test::DisplayProgramWriter;

constexpr uint32_t kModel = 82;
constexpr uint32_t kBackground = host::RGB(200, 40, 40);
constexpr uint32_t kButton = host::RGB(240, 240, 240);

std::u16string Latin1(const char* text)
{
    std::u16string wide;
    for (const char* c = text; *c; ++c)
        wide += char16_t(uint8_t(*c));
    return wide;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: make_browser_program <output file> <url> [<next url>]\n");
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
    if (std::string(argv[2]) != "-")
        text = u"%IEXPLORE%" + Latin1(argv[2]);
    const ButtonFields browser{.x = 40, .y = 60, .width = int16_t(width - 80), .height = int16_t(height / 2),
                               .fillColour = kBackground, .commandText = text};
    std::vector<uint32_t> elements = {writer.AddButton(browser)};
    const ButtonFields goTo{.x = 40, .y = int16_t(browser.y + browser.height + 30), .width = 160, .height = 60,
                            .fillColour = kButton, .label = u"Next",
                            .commandText = argc == 4 ? u"IEXPLORE!GOTO:" + Latin1(argv[3]) : u""};
    ButtonFields back = goTo;
    back.x = int16_t(width - 40 - back.width);
    back.label = u"Back";
    back.commandText = u"IEXPLORE!BACK";
    if (argc == 4) {
        elements.push_back(writer.AddButton(goTo));
        elements.push_back(writer.AddButton(back));
    }
    writer.AddPage({.backgroundColour = kBackground, .elements = elements});
    const std::vector<uint8_t> bytes = writer.Bytes();
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out)
        return 1;
    std::printf("browser %d %d %d %d background %u %u %u\n", browser.x, browser.y, browser.width, browser.height,
                kBackground & 0xFF, kBackground >> 8 & 0xFF, kBackground >> 16);
    if (argc == 4)
        std::printf("buttons %d %d %d %d\n", goTo.x + goTo.width / 2, goTo.y + goTo.height / 2,
                    back.x + back.width / 2, back.y + back.height / 2);
    return 0;
}
