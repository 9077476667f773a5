// One element of a page: the button record's fields, its bindings to
// system variables, its label texts with live values, its focus links and
// its drawing.
//
// The label and the command text stay in the display program; the binding
// sub-records of the variable part are checked here and kept as a view, and
// the binding objects made from them belong to the binding kinds. UI thread
// only.
#pragma once

#include "host/gdi_types.h"
#include "panel/model/record_reader.h"
#include "panel/model/zyl_sys_var.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

inline constexpr uint32_t kButtonRecordFixedSize = 112;
// Flag bits of the button record (+20).
inline constexpr uint32_t kButtonFlagReversed = 1u << 0;
inline constexpr uint32_t kButtonFlagSilent = 1u << 1;
inline constexpr uint32_t kButtonFlagDisabled = 1u << 3;
inline constexpr uint32_t kButtonFlagListOption = 1u << 17;

// Action kinds (+24).
inline constexpr uint32_t kActionDefault = 0;
inline constexpr uint32_t kActionLocal = 1;
inline constexpr uint32_t kActionRfCode = 4;
inline constexpr uint32_t kActionProcessorFirst = 5; // 5 to 8: transports 1 to 4
inline constexpr uint32_t kActionProcessorLast = 8;

inline constexpr int32_t kNoIndex = -1;
inline constexpr int32_t kSoundDefault = -1;
inline constexpr int32_t kSoundNone = -2;
inline constexpr uint32_t kNoFill = 0xFF000000u;

// Shapes (+32 bits 6-11); higher values draw as rectangles.
inline constexpr uint32_t kShapeRectangle = 0;
inline constexpr uint32_t kShapeRoundRect = 1;
inline constexpr uint32_t kShapeEllipse = 2;
inline constexpr uint32_t kShapeBevel = 3;
inline constexpr uint32_t kShapeInvisible = 4;

// Text style bits (+40).
inline constexpr uint32_t kTextStyleSingleLine = 1u << 4;
inline constexpr uint32_t kTextStyleEndEllipsis = 1u << 5;

// Label and image alignments: 1 and 2 name a side, anything else centres.
inline constexpr uint32_t kAlignNear = 1; // left or top
inline constexpr uint32_t kAlignFar = 2;  // right or bottom

// Focus directions of navDirection.
enum NavDirection : uint32_t { kNavLeft = 0, kNavUp = 1, kNavRight = 2, kNavDown = 3, kNavNone = 4 };

// Placeholder ids that are formatted here rather than read as numbers.
inline constexpr uint16_t kSysVarTime = 64500;
inline constexpr uint16_t kSysVarDate = 64501;
inline constexpr uint16_t kSysVarNoId = 65535;
// The longest value text a placeholder is replaced with, and the longest
// text of a scaled number.
inline constexpr size_t kSysVarValueChars = 500;
inline constexpr size_t kScaledValueChars = 103;

class CDataFile;
class CRemoteView;
class CZYLSysVarMarqueeText;
class CZYLSysVarText;

// Walks the binding sub-records of a variable part in order: while the
// running offset is below the part's length, one sub-record starts there
// and the next one its length further on. A sub-record whose head or body
// does not lie in the bytes, or whose length is shorter than its head (a
// length of 0 would never advance), ends the walk as damaged.
class BindingRecordWalker {
public:
    // bytes: from the start of the variable part to the end of the file;
    // length: the variable part's length.
    BindingRecordWalker(std::span<const uint8_t> bytes, uint32_t length) : bytes_(bytes), length_(length) {}

    bool Next(BindingRecordView* record);
    bool Damaged() const { return damaged_; }

private:
    std::span<const uint8_t> bytes_;
    uint64_t length_;
    uint64_t position_ = 0;
    bool damaged_ = false;
};

class CDisplayButton {
public:
    CDisplayButton();
    ~CDisplayButton();
    CDisplayButton(const CDisplayButton&) = delete;
    CDisplayButton& operator=(const CDisplayButton&) = delete;

    // Takes the fields of the button record at offset and makes its
    // bindings. False when the record, its variable part, a binding
    // sub-record or a text reaches outside the file. Sub-records of unknown
    // kinds, and those too short for their kind's fields, make no binding.
    bool Load(const FileReader& file, uint64_t offset);

    // Width and height both -1: a hidden element that stands for a hard key
    // whose code is x read as unsigned 16 bits.
    bool IsHardKey() const { return width == -1 && height == -1; }
    uint16_t HardKeyCode() const { return static_cast<uint16_t>(x); }

    // The binding sub-records of the element, checked at load.
    BindingRecordWalker BindingRecords() const { return BindingRecordWalker(variablePart, variablePartLength); }

    // Hidden: a hard-key element, or visible is 0. Disabled: the
    // inactive-state binding decides when there is one, else flags bit 3.
    bool IsHidden() const { return IsHardKey() || !visible; }
    bool IsDisabled() const { return hasInactiveBinding ? inactive : (flags & kButtonFlagDisabled) != 0; }
    bool IsFlagDisabled() const { return (flags & kButtonFlagDisabled) != 0; }

    // Makes a text binding for each "$%SYSVAR!id[!format]%$" of the label.
    void ParseSysVarPlaceholders();
    // Replaces the placeholders of the text bindings in text by their value
    // texts, in one pass from left to right that never looks at what it
    // inserted. True when the element has a text binding.
    bool SubstituteSysVarText(std::u16string& text) const;

    CZYLSysVar* FindBinding(uint32_t type) const;
    bool HasBinding(uint32_t type) const { return FindBinding(type) != nullptr; }
    bool IsBindingTypeAt(uint32_t type, size_t index) const;

    // Focus links to the neighbours on the page (not owned).
    using NeighbourGetter = CDisplayButton* (CDisplayButton::*)() const;
    void SetLeftNeighbour(CDisplayButton* button) { left = button; }
    void SetUpNeighbour(CDisplayButton* button) { up = button; }
    void SetRightNeighbour(CDisplayButton* button) { right = button; }
    void SetDownNeighbour(CDisplayButton* button) { down = button; }
    CDisplayButton* GetLeftNeighbour() const { return left; }
    CDisplayButton* GetUpNeighbour() const { return up; }
    CDisplayButton* GetRightNeighbour() const { return right; }
    CDisplayButton* GetDownNeighbour() const { return down; }
    // Follows getter from this element to the first that is visible and not
    // disabled by flags bit 3. Null when a link is missing, or after
    // maxSteps links (the page's element count), which ends a walk round a
    // ring of links that holds no such element.
    CDisplayButton* WalkToEnabledNeighbour(NeighbourGetter getter, uint32_t maxSteps) const;

    void SetFocus(bool focus)
    {
        focused = focus;
        engaged = false;
    }
    void ToggleEngaged() { engaged = !engaged; }
    void SetNavDirection(uint32_t direction) { navDirection = direction; }
    std::u16string GetCommandText() const { return commandText.ToString(); }

    // Draws the element: shape, content, label and focus bars. pressed is
    // the view's press state, forcePressed overrides it, and xOffset moves
    // the element right. The view is told when the element's animation
    // (a marquee or an animated picture binding) starts and stops. Nothing
    // is drawn for the invisible shape or a hidden element.
    void Draw(host::HDC dc, CDataFile* program, bool pressed, CRemoteView* view, const host::RECT* clip,
              bool animate, bool forcePressed, int32_t xOffset);
    // Draws text as the element's label inside area. True while a marquee
    // scrolls it.
    bool DrawLabel(host::HDC dc, const char16_t* text, int32_t length, host::RECT area, bool pressed,
                   bool animate, const host::RECT* clip) const;
    // Whether the element shows its pressed look: pressed, inverted by the
    // reversed-state binding's state (itself inverted by flags bit 0), or
    // without one by flags bit 0.
    bool ShowsPressed(bool pressed, bool forcePressed) const;
    // The image-list binding's image for the variable's value.
    void DrawImageListBinding(host::HDC dc, const CDataFile* program, const host::RECT& element,
                              const host::RECT* clip, bool pressed) const;
    // Sets the visible and inactive flags from their bindings' variables.
    void EvaluateStateBindings();

    // The element's animation: an image binding's frames, else the marquee.
    // StepAnimation is true when the marquee has run its passes.
    void ResetAnimation();
    bool StepAnimation();
    uint32_t GetAnimationDelay() const;

    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t layer = 0;
    int32_t targetPage = 0;
    uint32_t transition = 0;
    uint32_t flags = 0;
    uint32_t actionKind = 0;
    RecordText label;
    uint32_t labelHAlign = 0;
    uint32_t labelVAlign = 0;
    uint32_t fontKey = 0;
    uint32_t textStyle = 0;
    uint32_t borderColour = 0;
    uint32_t pressedBorderColour = 0;
    uint32_t fillColour = 0;
    uint32_t pressedFillColour = 0;
    uint32_t pressedTextColour = 0;
    uint32_t textColour = 0;
    uint32_t borderWidth = 0;
    uint32_t shape = 0;
    uint32_t actionParam = 0;
    int32_t ioCommand = kNoIndex;
    int32_t macro = kNoIndex;
    RecordText commandText;
    int32_t sound = 0;
    int32_t image = kNoIndex;
    int32_t pressedImage = kNoIndex;
    uint32_t imageVAlign = 0;
    uint32_t imageHAlign = 0;
    uint32_t transport = 0;
    uint8_t commandNode = 0xFF;
    bool waitForCompletion = false;
    bool visible = true;
    bool inactive = false;
    bool hasInactiveBinding = false;
    bool labelIsPlain = false;
    CDisplayButton* left = nullptr;
    CDisplayButton* up = nullptr;
    CDisplayButton* right = nullptr;
    CDisplayButton* down = nullptr;
    bool focused = false;
    bool engaged = false;
    uint32_t navDirection = kNavNone;
    // Owned, in the order they were made; the marquee apart.
    std::vector<std::unique_ptr<CZYLSysVar>> bindings;
    std::unique_ptr<CZYLSysVarMarqueeText> marquee;

    // From the start of the variable part to the end of the file, and the
    // part's own length.
    std::span<const uint8_t> variablePart;
    uint32_t variablePartLength = 0;

private:
    void ReadFields(const FileReader& file, uint64_t offset);
    void ReadStyle(uint32_t style, uint8_t textStyleByte);
    void DrawBevel(host::HDC dc, const host::RECT& element, bool pressed) const;
    void DrawShape(host::HDC dc, const host::RECT& element, bool pressed, host::HPEN* pen,
                   host::HBRUSH* brush) const;
    void MakeBindings();
    void DrawContent(host::HDC dc, CDataFile* program, const host::RECT& element, const host::RECT* clip,
                     bool pressed, bool animationAllowed, CRemoteView* view);
    bool DrawBindingPicture(host::HDC dc, const host::RECT& element, const host::RECT* clip, bool pressed,
                            CRemoteView* view);
    void DrawFocusBars(host::HDC dc, const host::RECT& element) const;
};

// Where a picture of size w x h goes in element by the button's image
// alignments; shift (a pressed bevel) moves it by the border width.
host::POINT PlaceButtonImage(const CDisplayButton& button, const host::RECT& element, int32_t w, int32_t h,
                             bool shift);

// The size a fetched picture of w x h takes in an inner area of innerW x
// innerH by the fit mode: sides larger than the area are cut to it; mode 2
// stretches to the area; mode 1 grows a smaller picture, keeping its
// proportions, until one side fills the area.
host::SIZE FitPicture(uint32_t mode, int32_t w, int32_t h, int32_t innerW, int32_t innerH);

// The font size index of a button style, after the resolution scaling of
// the platform codes that have it.
uint32_t ButtonFontSize(uint32_t styleSizeIndex, uint32_t platformCode, uint32_t displayMode);

// The colour of focus bars: white on platform codes 12, 28 and 29, else red.
uint32_t DefaultHighlightColour(uint32_t platformCode);
// The thickness of focus bars and their gap to the element: 2 on platform
// codes 12, 28 and 29, else 0 (no bars).
int32_t FocusBorderWidth(uint32_t platformCode);

// The bevel's shades of a fill colour: its HSV value times 1.15 and 0.7,
// each channel limited to 0..255.
struct BevelShades {
    uint32_t light;
    uint32_t dark;
};
BevelShades BevelShadesOf(uint32_t fillColour);

// The placeholder a text binding stands for: "$%SYSVAR!id%$", or
// "$%SYSVAR!id!format%$" when it has a format.
std::u16string SysVarPlaceholder(const CZYLSysVarText& binding);
// What the placeholder of a text binding shows now, at most
// kSysVarValueChars characters.
std::u16string SysVarValueText(const CZYLSysVarText& binding);
