// One element of a page: the button record's fields as loaded.
//
// The label and the command text stay in the display program; the binding
// sub-records of the variable part are checked here and kept as a view, and
// the binding objects made from them belong to the binding kinds.
#pragma once

#include "panel/model/record_reader.h"

#include <cstdint>
#include <span>

inline constexpr uint32_t kButtonRecordFixedSize = 112;
inline constexpr uint32_t kBindingRecordHeadSize = 12;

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

// One binding sub-record: its type, variable id and all of its bytes, head
// included.
struct BindingRecordView {
    uint32_t type = 0;
    uint16_t variableId = 0;
    std::span<const uint8_t> bytes;
};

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
    CDisplayButton() = default;
    CDisplayButton(const CDisplayButton&) = delete;
    CDisplayButton& operator=(const CDisplayButton&) = delete;

    // Takes the fields of the button record at offset. False when the record,
    // its variable part, a binding sub-record or a text reaches outside the
    // file.
    bool Load(const FileReader& file, uint64_t offset);

    // Width and height both -1: a hidden element that stands for a hard key
    // whose code is x read as unsigned 16 bits.
    bool IsHardKey() const { return width == -1 && height == -1; }
    uint16_t HardKeyCode() const { return static_cast<uint16_t>(x); }

    // The binding sub-records of the element, checked at load.
    BindingRecordWalker BindingRecords() const { return BindingRecordWalker(variablePart, variablePartLength); }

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
    uint32_t navDirection = 4;

    // From the start of the variable part to the end of the file, and the
    // part's own length.
    std::span<const uint8_t> variablePart;
    uint32_t variablePartLength = 0;

private:
    void ReadFields(const FileReader& file, uint64_t offset);
    void ReadStyle(uint32_t style, uint8_t textStyleByte);
};

// The font size index of a button style, after the resolution scaling of
// the platform codes that have it.
uint32_t ButtonFontSize(uint32_t styleSizeIndex, uint32_t platformCode, uint32_t displayMode);
