// The device models a display program can be made for, and how the main
// window stands in for each: its title, the skin of the device's housing,
// the kind of window, and the capability bits the model adds.
//
// A skinned model shows its skin bitmap (resource skinId) with the device's
// screen where the skin's first RGB(0, 255, 255) pixel lies; the key map
// (resource skinId + 1) paints every hard key of the housing in a colour of
// its own. Header only, so the skin generator in tools/ draws its key maps
// from the very tables the program reads them with.
#pragma once

#include <array>
#include <cstdint>
#include <span>

enum class WindowKind : uint8_t {
    Shaped,    // no frame; the skin's key colour is transparent
    Framed,    // the skin in a normal window with a caption
    Unskinned, // a window whose client area is the program's screen
    Desktop,   // the desktop edition: unskinned, with per-instance options
};

struct DeviceModel {
    uint32_t model;
    const char16_t* title; // null: the window has none
    uint32_t skinId;       // 0: no skin; the key map is skinId + 1
    WindowKind kind;
    bool halfScale;        // the view is half the program's screen in each direction
    uint32_t capabilityBits;
};

inline constexpr uint32_t kModelDesktop = 21;
inline constexpr uint32_t kModelQM24 = 43;
inline constexpr uint32_t kModelDoubleFonts = 94;

inline constexpr uint32_t kCapDesktopEthernet = 0x10;
inline constexpr uint32_t kCapDoubleSizeFonts = 0x200;
inline constexpr uint32_t kCapHalfScaleSkin = 0x1000;

inline constexpr uint32_t kSkinKeyColour = 0xFF00FF;    // RGB(255, 0, 255) as a COLORREF
inline constexpr uint32_t kSkinScreenMarker = 0xFFFF00; // RGB(0, 255, 255) as a COLORREF
inline constexpr const char16_t* kDesktopDefaultTitle = u"ZYL Skrimo";

inline constexpr DeviceModel kDeviceModels[] = {
    {6, u"ZYL QM26 Emulator", 20000, WindowKind::Shaped, false, 0},
    {13, u"ZYL QM21 Emulator", 20004, WindowKind::Shaped, false, 0},
    {23, u"ZYL QM23 Emulator", 20002, WindowKind::Shaped, false, 0},
    {40, u"ZYL QM22 Emulator", 20002, WindowKind::Shaped, true, 0x1200},
    {31, u"ZYL QM12 Emulator", 20008, WindowKind::Shaped, true, 0x1200},
    {45, u"ZYL QM11 Emulator", 20010, WindowKind::Shaped, true, 0x1200},
    {24, u"ZYL QM20 Emulator", 20006, WindowKind::Framed, false, 0},
    {44, u"ZYL QM17 Emulator", 20006, WindowKind::Framed, false, 0},
    {30, u"ZYL QM19 Emulator", 20006, WindowKind::Framed, false, 0},
    {53, u"ZYL QM18 Emulator", 20006, WindowKind::Framed, false, 0},
    {54, u"ZYL QM13 Emulator", 20018, WindowKind::Framed, false, 0},
    {70, u"ZYL QM16 Emulator", 20012, WindowKind::Framed, false, 0},
    {77, u"ZYL QM15 Emulator", 20014, WindowKind::Framed, false, 0x200},
    {102, u"ZYL QM14 Emulator", 20020, WindowKind::Framed, false, 0x200},
    {82, u"ZYL QM2 Emulator", 20016, WindowKind::Framed, false, 0x200},
    {108, u"ZYL QM1 Emulator", 20022, WindowKind::Framed, false, 0x200},
    {14, u"ZYL QM25 Emulator", 0, WindowKind::Unskinned, false, 0},
    {kModelQM24, u"ZYL QM24 Emulator", 0, WindowKind::Unskinned, false, 0},
    {kModelDesktop, nullptr, 0, WindowKind::Desktop, false, kCapDesktopEthernet},
    {kModelDoubleFonts, nullptr, 0, WindowKind::Unskinned, false, kCapDoubleSizeFonts},
};

// Every model the table does not list.
inline constexpr DeviceModel kOtherModel = {0, nullptr, 0, WindowKind::Unskinned, false, 0};

constexpr const DeviceModel& FindDeviceModel(uint32_t model)
{
    for (const DeviceModel& entry : kDeviceModels) {
        if (entry.model == model)
            return entry;
    }
    return kOtherModel;
}

// Key-map colours: a key's exact 24-bit colour in its key map and the device
// key code it stands for. Colours that a table does not list are no key.
struct KeyColour {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    uint16_t code;
};

// Model 6: colours of the 20-colour system palette.
inline constexpr KeyColour kKeyColoursQM26[] = {
    {0, 0, 0, 0xFF00},       {160, 160, 164, 0xFF01}, {0, 0, 128, 0xFF02},   {128, 0, 128, 0xFF03},
    {0, 128, 128, 0xFF04},   {0, 255, 0, 0xFF05},     {192, 220, 192, 0xFF06}, {255, 0, 0, 0xFF07},
    {166, 202, 240, 0xFF08}, {0, 255, 255, 0xFF09},   {255, 0, 255, 0xFF0A}, {0, 0, 255, 0xFF0B},
    {255, 255, 0, 0xFF0C},   {128, 0, 0, 0xFF0E},     {128, 128, 0, 0xFF0F}, {0, 128, 0, 0xFF10},
};

inline constexpr KeyColour kKeyColoursQM21[] = {
    {255, 255, 0, 0xFF00}, {0, 0, 255, 0xFF01},     {128, 0, 128, 0xFF03}, {0, 128, 128, 0xFF04},
    {128, 128, 128, 0xFF05}, {255, 0, 0, 0xFF06},   {192, 192, 192, 0xFF07}, {0, 255, 0, 0xFF08},
    {0, 0, 128, 0xFF09},   {128, 128, 0, 0xFF0A},   {128, 0, 0, 0xFF0B},   {0, 0, 0, 0xFF0C},
    {0, 128, 0, 0xFF10},
};

// Models 23 and 40.
inline constexpr KeyColour kKeyColoursQM23[] = {
    {128, 0, 128, 0xFF02}, {0, 128, 0, 0xFF03},     {128, 0, 0, 0xFF09},   {0, 0, 0, 0xFF0A},
    {0, 0, 128, 0xFF0B},   {128, 128, 0, 0xFF0C},   {128, 128, 128, 0xFF0E}, {0, 128, 128, 0xFF0F},
    {192, 192, 192, 0xFF10},
};

inline constexpr KeyColour kKeyColoursQM2[] = {
    {0, 0, 0, 0xFF10}, {51, 0, 0, 0xFF03}, {102, 0, 0, 0xFF09}, {153, 0, 0, 0xFF0A}, {204, 0, 0, 0xFF12},
};

inline constexpr KeyColour kKeyColoursQM13[] = {
    {68, 84, 0, 0xFF00},     {71, 83, 5, 0xFF01},     {74, 82, 11, 0xFF02},    {77, 81, 16, 0xFF03},
    {80, 80, 22, 0xFF04},    {83, 79, 27, 0xFF05},    {86, 78, 33, 0xFF06},    {89, 77, 38, 0xFF07},
    {92, 77, 43, 0xFF08},    {95, 76, 49, 0xFF09},    {98, 75, 54, 0xFF0A},    {101, 74, 60, 0xFF0B},
    {105, 73, 65, 0xFF0C},   {108, 72, 71, 0xFF11},   {111, 71, 76, 0xFF13},   {114, 70, 81, 0xFF14},
    {117, 69, 87, 0xFF15},   {120, 68, 92, 0xFF16},   {123, 67, 98, 0xFF17},   {126, 66, 103, 0xFF18},
    {129, 65, 109, 0xFF19},  {132, 64, 114, 0xFF1A},  {135, 63, 119, 0xFF1B},  {138, 62, 125, 0xFF1C},
    {141, 62, 130, 0xFF1D},  {144, 61, 136, 0xFF1E},  {147, 60, 141, 0xFF1F},  {150, 59, 146, 0xFF20},
    {153, 58, 152, 0xFF21},  {156, 57, 157, 0xFF22},  {159, 56, 163, 0xFF23},  {162, 55, 168, 0xFF24},
    {165, 54, 174, 0xFF25},  {168, 53, 179, 0xFF26},  {171, 52, 184, 0xFF2C},  {174, 51, 190, 0xFF2D},
    {178, 50, 195, 0xFF2E},  {181, 49, 201, 0xFF2F},  {184, 48, 206, 0xFF30},  {187, 47, 212, 0xFF31},
    {190, 47, 217, 0xFF32},  {193, 46, 222, 0xFF33},  {196, 45, 228, 0xFF34},  {199, 44, 233, 0xFF35},
    {202, 43, 239, 0xFF36},  {205, 42, 244, 0xFF37},  {208, 41, 250, 0xFF38},  {211, 40, 255, 0xFF39},
};

// Models 70 and 77, all from the 6-level web palette.
inline constexpr KeyColour kKeyColoursQM16[] = {
    {153, 102, 0, 0xFF00},  {0, 0, 0, 0xFF01},      {0, 204, 0, 0xFF02},    {51, 102, 0, 0xFF03},
    {102, 0, 0, 0xFF04},    {102, 204, 0, 0xFF05},  {153, 153, 0, 0xFF06},  {204, 51, 0, 0xFF07},
    {204, 255, 0, 0xFF08},  {255, 153, 0, 0xFF09},  {0, 51, 51, 0xFF0A},    {0, 255, 51, 0xFF0B},
    {51, 153, 51, 0xFF0C},  {102, 51, 51, 0xFF11},  {102, 255, 51, 0xFF13}, {153, 153, 51, 0xFF14},
    {204, 153, 51, 0xFF15}, {255, 51, 51, 0xFF16},  {255, 255, 51, 0xFF17}, {0, 153, 102, 0xFF18},
    {51, 51, 102, 0xFF19},  {51, 255, 102, 0xFF1A}, {102, 153, 102, 0xFF1B}, {153, 51, 102, 0xFF1C},
    {153, 255, 102, 0xFF1D}, {204, 153, 102, 0xFF1E}, {255, 51, 102, 0xFF1F}, {255, 255, 102, 0xFF20},
    {0, 153, 153, 0xFF21},  {51, 51, 153, 0xFF22},  {51, 255, 153, 0xFF23}, {102, 153, 153, 0xFF24},
    {153, 51, 153, 0xFF25}, {153, 255, 153, 0xFF26}, {204, 153, 153, 0xFF2C}, {255, 51, 153, 0xFF2D},
    {255, 255, 153, 0xFF2E}, {0, 153, 204, 0xFF2F},  {51, 51, 204, 0xFF30},  {51, 255, 204, 0xFF31},
    {102, 153, 204, 0xFF32}, {153, 51, 204, 0xFF33}, {153, 255, 204, 0xFF34}, {204, 153, 204, 0xFF35},
    {255, 51, 204, 0xFF36}, {255, 255, 204, 0xFF37}, {0, 153, 255, 0xFF38},  {204, 0, 51, 0xFF39},
    {51, 51, 255, 0xFF3A},  {51, 255, 255, 0xFF3B}, {102, 153, 255, 0xFF3C}, {204, 102, 51, 0xFF3D},
};

// Model 102: the table of models 70 and 77 with RGB(204, 0, 51) as 0xFF10.
inline constexpr auto kKeyColoursQM14 = [] {
    std::array<KeyColour, std::size(kKeyColoursQM16)> colours{};
    for (size_t i = 0; i < colours.size(); ++i) {
        colours[i] = kKeyColoursQM16[i];
        if (colours[i].red == 204 && colours[i].green == 0 && colours[i].blue == 51)
            colours[i].code = 0xFF10;
    }
    return colours;
}();

static_assert(std::size(kKeyColoursQM26) == 16 && std::size(kKeyColoursQM21) == 13 &&
              std::size(kKeyColoursQM23) == 9 && std::size(kKeyColoursQM2) == 5 && std::size(kKeyColoursQM13) == 48 &&
              std::size(kKeyColoursQM16) == 52 && kKeyColoursQM14.size() == 52);

struct KeyMapGroup {
    uint32_t model;
    std::span<const KeyColour> colours;
};

// The key tables by model. The table of models 24, 30, 31, 44, 45 and 53
// belongs with their key-map bitmaps, which the program does not carry, so
// those models have no key map.
inline constexpr KeyMapGroup kKeyMapGroups[] = {
    {6, kKeyColoursQM26},   {13, kKeyColoursQM21},  {23, kKeyColoursQM23},  {40, kKeyColoursQM23},
    {82, kKeyColoursQM2},   {108, kKeyColoursQM2},  {54, kKeyColoursQM13},
    {70, kKeyColoursQM16},  {77, kKeyColoursQM16},  {102, kKeyColoursQM14},
};

constexpr std::span<const KeyColour> KeyColoursOf(uint32_t model)
{
    for (const KeyMapGroup& group : kKeyMapGroups) {
        if (group.model == model)
            return group.colours;
    }
    return {};
}

// The skins the program carries, and the size of the screen each housing
// was drawn around (a display program for the model has that screen).
struct CarriedSkin {
    uint32_t skinId;
    uint32_t model;
    int32_t screenWidth;
    int32_t screenHeight;
};

inline constexpr CarriedSkin kCarriedSkins[] = {
    {20016, 82, 480, 640},
    {20018, 54, 320, 240},
    {20020, 102, 640, 480},
    {20022, 108, 480, 800},
};
