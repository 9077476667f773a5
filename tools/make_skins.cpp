// Draws the program's own pictures as PNG files: the housings (skins) and
// key maps of the carried device models, the logo and the two animation
// pictures of the invalid-program notice, and the program icon.
// Usage: make_skins <output folder>
//
// Nothing is antialiased: the colours the program searches for must come
// out exact. The screen marker RGB(0, 255, 255) is one pixel at the screen's
// top-left corner and appears nowhere else; every key of a key map is
// painted in its table colour on white, which no key table uses; the
// animation pictures lie on the key colour RGB(255, 0, 255), which the
// notice skips when it blends them.
#include "shell/device_models.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Colour {
    uint8_t r, g, b;
};

constexpr Colour kWhite{255, 255, 255};
constexpr Colour kMagenta{255, 0, 255};
constexpr Colour kCyan{0, 255, 255};

class Canvas {
public:
    Canvas(int width, int height, Colour fill)
        : width_(width), height_(height), pixels_(size_t(width) * size_t(height), fill)
    {
    }

    int Width() const { return width_; }
    int Height() const { return height_; }

    void Put(int x, int y, Colour colour)
    {
        if (x >= 0 && y >= 0 && x < width_ && y < height_)
            pixels_[size_t(y) * width_ + x] = colour;
    }

    Colour At(int x, int y) const { return pixels_[size_t(y) * width_ + x]; }

    // [x, x + w) x [y, y + h) with corners rounded by radius.
    void RoundRect(int x, int y, int w, int h, int radius, Colour colour)
    {
        radius = std::min({radius, w / 2, h / 2});
        for (int row = y; row < y + h; ++row) {
            for (int column = x; column < x + w; ++column) {
                if (InsideRounded(column - x, row - y, w, h, radius))
                    Put(column, row, colour);
            }
        }
    }

    void Circle(int centreX, int centreY, int radius, Colour colour)
    {
        for (int row = centreY - radius; row <= centreY + radius; ++row) {
            for (int column = centreX - radius; column <= centreX + radius; ++column) {
                const int dx = column - centreX, dy = row - centreY;
                if (dx * dx + dy * dy <= radius * radius)
                    Put(column, row, colour);
            }
        }
    }

    // A vertical gradient from top to bottom colour inside a rounded
    // rectangle.
    void Gradient(int x, int y, int w, int h, int radius, Colour top, Colour bottom)
    {
        for (int row = y; row < y + h; ++row) {
            const double f = h > 1 ? double(row - y) / (h - 1) : 0;
            const Colour colour{Mix(top.r, bottom.r, f), Mix(top.g, bottom.g, f), Mix(top.b, bottom.b, f)};
            for (int column = x; column < x + w; ++column) {
                if (InsideRounded(column - x, row - y, w, h, std::min({radius, w / 2, h / 2})))
                    Put(column, row, colour);
            }
        }
    }

    bool WritePng(const std::string& path) const
    {
        std::vector<uint8_t> rows;
        rows.reserve(pixels_.size() * 3);
        for (const Colour& pixel : pixels_) {
            rows.push_back(pixel.r);
            rows.push_back(pixel.g);
            rows.push_back(pixel.b);
        }
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = png_uint_32(width_);
        image.height = png_uint_32(height_);
        image.format = PNG_FORMAT_RGB;
        const bool ok = png_image_write_to_file(&image, path.c_str(), 0, rows.data(), 0, nullptr) != 0;
        if (!ok)
            std::fprintf(stderr, "make_skins: cannot write %s: %s\n", path.c_str(), image.message);
        png_image_free(&image);
        return ok;
    }

private:
    static uint8_t Mix(uint8_t a, uint8_t b, double f) { return uint8_t(std::lround(a + (b - a) * f)); }

    // Whether the pixel (x, y) of a w x h rectangle lies inside it once its
    // corners are rounded by radius, measured from the pixel's centre.
    static bool InsideRounded(int x, int y, int w, int h, int radius)
    {
        const double px = x + 0.5, py = y + 0.5;
        const double cx = std::clamp(px, double(radius), double(w - radius));
        const double cy = std::clamp(py, double(radius), double(h - radius));
        const double dx = px - cx, dy = py - cy;
        return dx * dx + dy * dy <= double(radius) * radius;
    }

    int width_;
    int height_;
    std::vector<Colour> pixels_;
};

enum class KeyShape { Round, Pill };

struct Key {
    uint16_t code;
    int x, y, w, h;
    KeyShape shape;
};

struct SkinLayout {
    int width = 0;
    int height = 0;
    int screenX = 0;
    int screenY = 0;
    std::vector<Key> keys;
};

constexpr uint16_t kKeyUp = 0xFF04, kKeyDown = 0xFF05, kKeyLeft = 0xFF06, kKeyRight = 0xFF07, kKeyOk = 0xFF08;

bool HasNavigation(std::span<const KeyColour> colours)
{
    int found = 0;
    for (const KeyColour& colour : colours)
        found += colour.code >= kKeyUp && colour.code <= kKeyOk;
    return found == 5;
}

// Arrow keys around an OK key, in a square of side size at (x, y).
void AddNavigation(std::vector<Key>* keys, int x, int y, int size)
{
    const int third = size / 3;
    keys->push_back({kKeyUp, x + third, y, third, third - 4, KeyShape::Pill});
    keys->push_back({kKeyDown, x + third, y + 2 * third + 4, third, third - 4, KeyShape::Pill});
    keys->push_back({kKeyLeft, x, y + third, third - 4, third, KeyShape::Pill});
    keys->push_back({kKeyRight, x + 2 * third + 4, y + third, third - 4, third, KeyShape::Pill});
    keys->push_back({kKeyOk, x + third + 4, y + third + 4, third - 8, third - 8, KeyShape::Round});
}

// The housing around the screen: the screen centred near the top, the keys
// below it; navigation keys (when the model has all five) on the left of a
// grid of the others, or above it when the grid would get too narrow there.
SkinLayout LayOut(const CarriedSkin& skin, std::span<const KeyColour> colours)
{
    SkinLayout layout;
    const int side = skin.screenWidth < 400 ? 70 : 40;
    const bool tall = skin.screenHeight >= 700;
    layout.width = skin.screenWidth + 2 * side;
    layout.screenX = side;
    layout.screenY = tall ? 56 : 72;
    int bandTop = layout.screenY + skin.screenHeight + (tall ? 28 : 40);
    std::vector<uint16_t> others;
    const bool navigation = HasNavigation(colours);
    for (const KeyColour& colour : colours) {
        if (!(navigation && colour.code >= kKeyUp && colour.code <= kKeyOk))
            others.push_back(colour.code);
    }
    const bool roundKeys = others.size() <= 6;
    const int pitchX = roundKeys ? 80 : 54, pitchY = roundKeys ? 80 : 40;
    constexpr int kNavigationSize = 150, kNavigationGap = 24, kMinimumColumns = 6;
    int gridLeft = side;
    int navigationHeight = 0;
    if (navigation) {
        const bool beside = (layout.width - 2 * side - kNavigationSize - kNavigationGap) / pitchX >= kMinimumColumns;
        if (beside) {
            AddNavigation(&layout.keys, side, bandTop, kNavigationSize);
            gridLeft = side + kNavigationSize + kNavigationGap;
            navigationHeight = kNavigationSize;
        } else {
            AddNavigation(&layout.keys, (layout.width - kNavigationSize) / 2, bandTop, kNavigationSize);
            bandTop += kNavigationSize + kNavigationGap;
        }
    }
    const int gridWidth = layout.width - side - gridLeft;
    const int columns = std::max(1, std::min(int(others.size()), gridWidth / pitchX));
    const int rows = (int(others.size()) + columns - 1) / columns;
    const int startX = gridLeft + (gridWidth - columns * pitchX) / 2;
    for (size_t i = 0; i < others.size(); ++i) {
        const int column = int(i) % columns, row = int(i) / columns;
        const int x = startX + column * pitchX + 6, y = bandTop + row * pitchY;
        layout.keys.push_back({others[i], x, y, pitchX - 12, pitchY - (roundKeys ? 12 : 10),
                               roundKeys ? KeyShape::Round : KeyShape::Pill});
    }
    layout.height = bandTop + std::max(navigationHeight, rows * pitchY) + (tall ? 32 : 48);
    return layout;
}

void PaintKey(Canvas& canvas, const Key& key, Colour colour)
{
    if (key.shape == KeyShape::Round)
        canvas.Circle(key.x + key.w / 2, key.y + key.h / 2, std::min(key.w, key.h) / 2, colour);
    else
        canvas.RoundRect(key.x, key.y, key.w, key.h, std::min(key.w, key.h) / 2, colour);
}

Canvas DrawSkin(const CarriedSkin& skin, const SkinLayout& layout)
{
    // A framed window shows the whole bitmap, so the housing fills it.
    Canvas canvas(layout.width, layout.height, Colour{40, 42, 46});
    canvas.Gradient(0, 0, layout.width, layout.height, 0, Colour{74, 78, 86}, Colour{34, 36, 40});
    canvas.Gradient(6, 6, layout.width - 12, layout.height - 12, 28, Colour{62, 66, 74}, Colour{28, 30, 34});
    // A speaker slot above the screen.
    canvas.RoundRect(layout.width / 2 - 50, 30, 100, 10, 5, Colour{18, 18, 20});
    const int bezel = 10;
    canvas.RoundRect(layout.screenX - bezel, layout.screenY - bezel, skin.screenWidth + 2 * bezel,
                     skin.screenHeight + 2 * bezel, 12, Colour{8, 8, 10});
    canvas.RoundRect(layout.screenX, layout.screenY, skin.screenWidth, skin.screenHeight, 0, Colour{20, 22, 26});
    canvas.Put(layout.screenX, layout.screenY, kCyan);
    for (const Key& key : layout.keys) {
        Key edge = key;
        edge.x -= 2;
        edge.y -= 2;
        edge.w += 4;
        edge.h += 4;
        PaintKey(canvas, edge, Colour{16, 17, 19});
        PaintKey(canvas, key, key.code == kKeyOk ? Colour{92, 120, 160} : Colour{108, 112, 120});
    }
    return canvas;
}

Canvas DrawKeyMap(const SkinLayout& layout, std::span<const KeyColour> colours)
{
    Canvas canvas(layout.width, layout.height, kWhite);
    for (const Key& key : layout.keys) {
        for (const KeyColour& colour : colours) {
            if (colour.code == key.code)
                PaintKey(canvas, key, Colour{colour.red, colour.green, colour.blue});
        }
    }
    return canvas;
}

// The program's mark: a ring with a tail, in the given colours.
void DrawMark(Canvas& canvas, int centreX, int centreY, int radius, Colour ink, Colour paper)
{
    canvas.Circle(centreX, centreY, radius, ink);
    canvas.Circle(centreX, centreY, radius * 6 / 10, paper);
    for (int i = 0; i < radius / 2; ++i)
        canvas.Circle(centreX + radius * 4 / 10 + i, centreY + radius * 4 / 10 + i, radius / 7, ink);
}

Canvas DrawLogo()
{
    Canvas canvas(77, 77, kWhite);
    DrawMark(canvas, 36, 36, 30, Colour{30, 80, 150}, kWhite);
    return canvas;
}

// A panel with a download arrow (first) or a tick (second) over it.
Canvas DrawAnimation(bool second)
{
    Canvas canvas(76, 60, kMagenta);
    canvas.RoundRect(8, 6, 60, 44, 6, Colour{50, 54, 60});
    canvas.RoundRect(13, 11, 50, 34, 2, second ? Colour{40, 140, 70} : Colour{40, 90, 170});
    const Colour mark{250, 250, 250};
    if (!second) {
        canvas.RoundRect(34, 15, 8, 16, 0, mark);
        for (int row = 0; row < 9; ++row)
            canvas.RoundRect(38 - (9 - row), 31 + row, 2 * (9 - row), 1, 0, mark);
    } else {
        for (int i = 0; i < 8; ++i)
            canvas.RoundRect(25 + i, 27 + i, 4, 4, 0, mark);
        for (int i = 0; i < 16; ++i)
            canvas.RoundRect(33 + i, 34 - i, 4, 4, 0, mark);
    }
    canvas.RoundRect(28, 52, 20, 4, 2, Colour{50, 54, 60});
    return canvas;
}

Canvas DrawIcon()
{
    Canvas canvas(48, 48, Colour{30, 80, 150});
    canvas.RoundRect(0, 0, 48, 48, 10, Colour{30, 80, 150});
    DrawMark(canvas, 22, 22, 16, kWhite, Colour{30, 80, 150});
    return canvas;
}

std::string Path(const std::string& folder, const std::string& name)
{
    return folder + "/" + name;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_skins <output folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    bool ok = true;
    for (const CarriedSkin& skin : kCarriedSkins) {
        const std::span<const KeyColour> colours = KeyColoursOf(skin.model);
        const SkinLayout layout = LayOut(skin, colours);
        ok &= DrawSkin(skin, layout).WritePng(Path(folder, "skin_" + std::to_string(skin.skinId) + ".png"));
        ok &= DrawKeyMap(layout, colours).WritePng(Path(folder, "keys_" + std::to_string(skin.skinId + 1) + ".png"));
    }
    ok &= DrawLogo().WritePng(Path(folder, "logo_118.png"));
    ok &= DrawAnimation(false).WritePng(Path(folder, "animation_104.png"));
    ok &= DrawAnimation(true).WritePng(Path(folder, "animation_105.png"));
    ok &= DrawIcon().WritePng(Path(folder, "icon_20501.png"));
    return ok ? 0 : 1;
}
