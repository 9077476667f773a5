// Writes the demo display program that scripts/run-demo.sh starts the
// program on: a handheld of model 82 with a home page of four rooms, each
// with a page of its own and a way back. Given a camera address, the home
// page shows that camera instead of the rooms (kCameraRect on the screen).
// Usage: make_demo_program <output file> [camera URL]
#include "shell/device_models.h"
#include "tests/support/display_program_writer.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace {

using quarro::test::ButtonFields;
using quarro::test::DisplayProgramWriter;

constexpr uint32_t kModel = 82;
constexpr uint32_t kFaceRegular = 33; // "Montserrat"
constexpr uint32_t kFaceBold = 36;    // "Montserrat Bold"
constexpr uint32_t kLocalAction = 1;
// Where the camera element lies: x, y, width, height.
constexpr int16_t kCameraRect[] = {80, 160, 320, 240};

// Packs red into the lowest byte, then green, then blue, leaving the top byte zero: Colour(214,
// 120, 48) gives 0x3078D6.
constexpr uint32_t Colour(uint8_t red, uint8_t green, uint8_t blue)
{
    return uint32_t(red) | uint32_t(green) << 8 | uint32_t(blue) << 16;
}

struct Room {
    const char16_t* name;
    uint32_t colour;
};

// The order here fixes the page numbers: entry i gets page i + 1, because home takes page 0. The
// tile grid in main has two columns and a height divided for two rows, so a fifth room would need
// a new layout.
constexpr Room kRooms[] = {
    {u"Living room", Colour(214, 120, 48)},
    {u"Kitchen", Colour(64, 150, 96)},
    {u"Bedroom", Colour(92, 96, 200)},
    {u"Garden", Colour(160, 170, 40)},
};

// A label across the top of a page.
ButtonFields Title(const char16_t* text, int16_t width)
{
    return {.x = 0, .y = 0, .width = width, .height = 96, .labelHAlign = 1, .labelVAlign = 1,
            .fontFace = kFaceBold, .fontSize = 16, .fillColour = Colour(24, 28, 36),
            .textColour = Colour(240, 240, 240), .label = text};
}

// target is a page number counted in the order main adds the pages. While pressed, the button
// swaps its look: the fill turns near white and the label takes the button's own colour.
ButtonFields PageButton(const char16_t* text, int16_t x, int16_t y, int16_t width, int16_t height, uint32_t colour,
                        int32_t target)
{
    return {.x = x, .y = y, .width = width, .height = height, .targetPage = target, .actionKind = kLocalAction,
            .labelHAlign = 1, .labelVAlign = 1, .fontFace = kFaceRegular, .fontSize = 12, .borderWidth = 2,
            .shape = 1, .borderColour = Colour(250, 250, 250), .fillColour = colour,
            .textColour = Colour(255, 255, 255), .pressedFillColour = Colour(250, 250, 250),
            .pressedTextColour = colour, .label = text};
}

// Leaves width and height untouched when no carried skin has the model, so the result must be
// checked before they are used.
bool FindScreenSize(uint32_t model, int32_t* width, int32_t* height)
{
    for (const CarriedSkin& skin : kCarriedSkins) {
        if (skin.model == model) {
            *width = skin.screenWidth;
            *height = skin.screenHeight;
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: make_demo_program <output file> [camera URL]\n");
        return 2;
    }
    int32_t width = 0, height = 0;
    if (!FindScreenSize(kModel, &width, &height))
        return 1;
    DisplayProgramWriter writer;
    writer.SetModel(kModel).SetScreen(uint32_t(width), uint32_t(height));
    const int16_t w = int16_t(width), h = int16_t(height);
    const int16_t margin = 24;
    // Three margins are taken off each way: one at either edge and one between the two tiles. The
    // height also loses the 96 of the title bar. A 480 x 800 screen would give tiles of 204 x 316.
    const int16_t tileWidth = int16_t((w - 3 * margin) / 2), tileHeight = int16_t((h - 96 - 3 * margin) / 2);

    std::vector<uint32_t> home = {writer.AddButton(Title(argc == 3 ? u"Camera" : u"Home", w))};
    if (argc == 3) {
        const std::string url = argv[2];
        home.push_back(writer.AddButton({.x = kCameraRect[0], .y = kCameraRect[1], .width = kCameraRect[2],
                                         .height = kCameraRect[3], .fillColour = Colour(0, 0, 0),
                                         .commandText = u"%MJPEGVIEW%" + std::u16string(url.begin(), url.end())}));
    }
    // The argc test keeps the tiles off the home page when the camera is there. On a 480 x 800
    // screen, i = 3 lands in column 1, row 1, at x = 24 + 228 = 252 and y = 120 + 340 = 460.
    for (size_t i = 0; i < std::size(kRooms) && argc == 2; ++i) {
        const int16_t x = int16_t(margin + int16_t(i % 2) * (tileWidth + margin));
        const int16_t y = int16_t(96 + margin + int16_t(i / 2) * (tileHeight + margin));
        home.push_back(writer.AddButton(PageButton(kRooms[i].name, x, y, tileWidth, tileHeight, kRooms[i].colour,
                                                   int32_t(i + 1))));
    }
    // Home has to be added before the rooms: the Back buttons target page 0 and the tiles count
    // from 1.
    writer.AddPage({.backgroundColour = Colour(36, 40, 52), .elements = home});
    // The room pages are written in camera mode too, although no home tile leads to them then.
    for (const Room& room : kRooms) {
        const uint32_t title = writer.AddButton(Title(room.name, w));
        const uint32_t back = writer.AddButton(
            PageButton(u"Back", margin, int16_t(h - margin - 80), int16_t(w - 2 * margin), 80, Colour(60, 66, 80), 0));
        writer.AddPage({.backgroundColour = room.colour, .elements = {title, back}});
    }
    const std::vector<uint8_t> bytes = writer.Bytes();
    // Binary mode keeps the program's bytes from being altered by newline translation. A failed
    // open leaves the stream in a failed state, so it also ends in exit status 1 below.
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return out ? 0 : 1;
}
