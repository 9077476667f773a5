/*
 * Turns one button record of the display program into a live element and answers questions about
 * its state, animation and focus neighbours. Loading checks the record, its binding sub-records
 * and both texts before it changes the object, then reads the fixed fields, and last builds the
 * bindings, which rely on those fields. The same walker serves the check and the building, so both
 * see the same sub-records. Afterwards the binding list drives the element: state bindings
 * overwrite its visible and inactive flags, and a picture binding or the marquee supplies its
 * animation.
 */
#include "panel/model/display_button.h"

#include "network/clients/tw_sv_db.h"
#include "panel/model/font_key.h"
#include "panel/model/zyl_sys_var_bargraph.h"
#include "panel/model/zyl_sys_var_image.h"
#include "panel/model/zyl_sys_var_image_list.h"
#include "panel/model/zyl_sys_var_item_list.h"
#include "panel/model/zyl_sys_var_marquee.h"
#include "panel/model/zyl_sys_var_state.h"
#include "platform/debug_trace.h"
#include "platform/platform.h"
#include "shell/device_settings.h"

#include <algorithm>

namespace {

// Extracts count bits of word starting at bit first. count must stay below 32, since the shift
// that builds the mask is undefined at 32.
uint32_t Bits(uint32_t word, unsigned first, unsigned count)
{
    return (word >> first) & ((1u << count) - 1);
}

uint32_t CurrentPlatformCode()
{
    return g_platform ? g_platform->platformCode : kPlatformPc;
}

uint32_t CurrentDisplayMode()
{
    return g_deviceSettings ? g_deviceSettings->U32(kDeviceDisplayMode) : kDeviceDisplayModeDefault;
}

// Runs the walk to its end only for the damage flag; a length of 0 passes, as no sub-record
// starts.
bool CheckBindingRecords(std::span<const uint8_t> bytes, uint32_t length)
{
    BindingRecordWalker walker(bytes, length);
    BindingRecordView record;
    while (walker.Next(&record)) {
    }
    return !walker.Damaged();
}

} // namespace

// Only the start of a sub-record is held to length_; its end is held to the bytes available. With
// a length of 50 and records of 40 bytes, the second starts at 40 and is accepted although it ends
// at 80, and the walk then stops undamaged.
bool BindingRecordWalker::Next(BindingRecordView* record)
{
    if (damaged_ || position_ >= length_)
        return false;
    // The minimum keeps the unsigned subtraction from wrapping if the position were past the end.
    const uint64_t available = bytes_.size() - std::min<uint64_t>(position_, bytes_.size());
    if (available < kBindingRecordHeadSize) {
        damaged_ = true;
        return false;
    }
    const uint8_t* head = bytes_.data() + position_;
    uint32_t type, variable, recordLength;
    // Copied rather than read through a cast pointer, because a sub-record may start at any byte
    // alignment.
    std::memcpy(&type, head, 4);
    std::memcpy(&variable, head + 4, 4);
    std::memcpy(&recordLength, head + 8, 4);
    if (recordLength < kBindingRecordHeadSize || recordLength > available) {
        damaged_ = true;
        return false;
    }
    record->type = type;
    // Keeps the low 16 bits of the word: 0x00010005 becomes 5.
    record->variableId = static_cast<uint16_t>(variable);
    record->bytes = bytes_.subspan(position_, recordLength);
    position_ += recordLength;
    return true;
}

uint32_t ButtonFontSize(uint32_t styleSizeIndex, uint32_t platformCode, uint32_t displayMode)
{
    uint32_t size = styleSizeIndex;
    // True for display modes 0, 3, 6 and so on. Multiplying before dividing matters, as 720 / 1080
    // alone is 0 in integers: a size of 30 becomes 21600 / 1080 = 20.
    if ((platformCode == 28 || platformCode == 29) && (displayMode + 1) % 3 == 1)
        size = size * 720 / 1080;
    return ClampFontSize(size);
}

// Defined here because the header only forward-declares the marquee type, and destroying its
// unique_ptr needs the complete type.
CDisplayButton::CDisplayButton() = default;
CDisplayButton::~CDisplayButton() = default;

bool CDisplayButton::Load(const FileReader& file, uint64_t offset)
{
    if (!file.Contains(offset, kButtonRecordFixedSize))
        return false;
    // The sum is 64-bit, so a large relative offset cannot wrap back into the file.
    const uint64_t variableStart = offset + file.U32(offset + 4);
    const uint32_t variableLength = file.U32(offset + 108);
    if (!file.Contains(variableStart, variableLength))
        return false;
    // The view runs to the end of the file, not of the variable part, since the last sub-record
    // may reach past the part's length.
    const std::span<const uint8_t> rest(file.At(variableStart), file.size() - variableStart);
    if (!CheckBindingRecords(rest, variableLength))
        return false;
    const uint64_t labelStart = variableStart + variableLength;
    RecordText labelText, command;
    if (!file.Text(labelStart, &labelText))
        return false;
    // The word at +100 counts 16-bit units from the label's start: 10 puts the command text 20
    // bytes on. It is widened before doubling, or 0x80000000 would wrap to 0.
    if (!file.Text(labelStart + 2 * uint64_t{file.U32(offset + 100)}, &command))
        return false;

    // Nothing in the object changes before this point, so a refused record leaves it as it was.
    // The fields must be read before MakeBindings, which passes transport on to list bindings.
    ReadFields(file, offset);
    label = labelText;
    commandText = command;
    variablePart = rest;
    variablePartLength = variableLength;
    bindings.clear();
    marquee.reset();
    if (!label.empty())
        ParseSysVarPlaceholders();
    MakeBindings();
    return true;
}

// The sub-records were checked whole by Load; each kind checks its own
// fields. A record too short for them is traced and skipped.
void CDisplayButton::MakeBindings()
{
    BindingRecordWalker walker = BindingRecords();
    BindingRecordView record;
    while (walker.Next(&record)) {
        std::unique_ptr<CZYLSysVar> binding;
        switch (record.type) {
        case kSysVarBargraph: binding = MakeBargraphBinding(this, record); break;
        case kSysVarImageList: binding = MakeImageListBinding(this, record); break;
        case kSysVarImage: binding = MakeImageBinding(this, record); break;
        case kSysVarItemList:
            if (auto list = MakeItemListBinding(this, record)) {
                // Set while the pointer still has its own type; after the move only the base type
                // is at hand.
                list->transport = transport;
                binding = std::move(list);
            }
            break;
        case kSysVarVisibleState:
        case kSysVarInactiveState:
        case kSysVarReversedState:
            if (auto state = MakeStateBinding(record)) {
                // The default holds until EvaluateStateBindings replaces it with the evaluated
                // state.
                if (record.type == kSysVarVisibleState)
                    visible = state->defaultState;
                if (record.type == kSysVarInactiveState) {
                    inactive = state->defaultState;
                    hasInactiveBinding = true;
                }
                binding = std::move(state);
            }
            break;
        case kSysVarMarqueeText:
            marquee = MakeMarqueeBinding(record);
            if (!marquee)
                DebugPrintf("DisplayButton: marquee binding of %u bytes is too short\r\n", unsigned(record.bytes.size()));
            // Skips the check below, which would report a missing binding, because the marquee is
            // kept outside the list.
            continue;
        default: continue; // text bindings come from the label; other kinds are unknown
        }
        if (binding)
            bindings.push_back(std::move(binding));
        else
            DebugPrintf("DisplayButton: binding of kind %u and %u bytes is too short\r\n", record.type,
                        unsigned(record.bytes.size()));
    }
}

void CDisplayButton::EvaluateStateBindings()
{
    // If several bindings share a kind, the last one decides. Reversed-state bindings are passed
    // over here, and an element without state bindings keeps its flags.
    for (const auto& binding : bindings) {
        if (binding->type == kSysVarVisibleState)
            visible = static_cast<const CZYLSysVarState&>(*binding).Evaluate();
        else if (binding->type == kSysVarInactiveState)
            inactive = static_cast<const CZYLSysVarState&>(*binding).Evaluate();
    }
}

void CDisplayButton::ResetAnimation()
{
    // A picture binding takes precedence over the marquee; StepAnimation and GetAnimationDelay
    // choose in the same order, so all three act on the same animation.
    if (auto* picture = static_cast<CZYLSysVarImage*>(FindBinding(kSysVarImage)))
        picture->frame = 0;
    else if (marquee)
        marquee->Reset();
}

bool CDisplayButton::StepAnimation()
{
    if (auto* picture = static_cast<CZYLSysVarImage*>(FindBinding(kSysVarImage))) {
        picture->Step();
        // A picture never reports an end; only the marquee can return true.
        return false;
    }
    return marquee && marquee->Step(int32_t(borderWidth) + 2);
}

uint32_t CDisplayButton::GetAnimationDelay() const
{
    if (const auto* picture = static_cast<const CZYLSysVarImage*>(FindBinding(kSysVarImage)))
        return BindingPictureCache().GetFetchedFrameDelay(picture->variableId, picture->frame);
    // Passes the same inset as StepAnimation, so a border width of 3 gives 5 in both. An element
    // with no animation has a delay of 0.
    return marquee ? marquee->Delay(int32_t(borderWidth) + 2) : 0;
}

// Returns the first match in creation order, still owned by the list, so the pointer is invalid
// once Load clears the bindings. The marquee is never found here.
CZYLSysVar* CDisplayButton::FindBinding(uint32_t type) const
{
    for (const auto& binding : bindings) {
        if (binding->type == type)
            return binding.get();
    }
    return nullptr;
}

bool CDisplayButton::IsBindingTypeAt(uint32_t type, size_t index) const
{
    return index < bindings.size() && bindings[index]->type == type;
}

CDisplayButton* CDisplayButton::WalkToEnabledNeighbour(NeighbourGetter getter, uint32_t maxSteps) const
{
    // The starting element is not tested first, but a ring that leads back to it can return it. If
    // A links to B, and B and C link to each other while both are invisible, the walk ends with
    // null after maxSteps.
    const CDisplayButton* current = this;
    for (uint32_t step = 0; step < maxSteps; ++step) {
        CDisplayButton* next = (current->*getter)();
        if (!next)
            return nullptr;
        // Tests the flag bit only, so an element made inactive by its binding can still be
        // returned.
        if (next->visible && !next->IsFlagDisabled())
            return next;
        current = next;
    }
    return nullptr;
}

uint32_t DefaultHighlightColour(uint32_t platformCode)
{
    // The values are 0xRRGGBB; in GDI's COLORREF order 0xFF0000 would be blue.
    return (platformCode == 12 || platformCode == 28 || platformCode == 29) ? 0xFFFFFFu : 0xFF0000u;
}

void CDisplayButton::ReadFields(const FileReader& file, uint64_t offset)
{
    // Positions and sizes are sign-extended, which lets a stored width and height of 0xFFFF become
    // the -1 that marks a hard key.
    x = file.S16(offset + 8);
    y = file.S16(offset + 10);
    width = file.S16(offset + 12);
    height = file.S16(offset + 14);
    targetPage = file.I32(offset + 16);
    flags = file.U32(offset + 20);
    actionKind = file.U16(offset + 24);
    layer = file.U8(offset + 27);
    ReadStyle(file.U32(offset + 28), file.U8(offset + 40));
    const uint32_t borderWord = file.U32(offset + 32);
    // One word holds both: 0xC5 gives border width 5 and shape 3, the bevel.
    borderWidth = Bits(borderWord, 0, 6);
    shape = Bits(borderWord, 6, 6);
    sound = file.I32(offset + 36);
    borderColour = file.U32(offset + 44);
    fillColour = file.U32(offset + 48);
    textColour = file.U32(offset + 52);
    pressedBorderColour = file.U32(offset + 56);
    pressedFillColour = file.U32(offset + 60);
    pressedTextColour = file.U32(offset + 64);
    ioCommand = file.I32(offset + 68);
    macro = file.I32(offset + 72);
    image = file.I32(offset + 76);
    pressedImage = file.I32(offset + 80);
    actionParam = file.U32(offset + 84);
    commandNode = file.U8(offset + 88);
    transport = file.U32(offset + 92);
    // Only the exact value 1 sets it; other nonzero values count as false.
    waitForCompletion = file.U32(offset + 96) == 1;
}

void CDisplayButton::ReadStyle(uint32_t style, uint8_t textStyleByte)
{
    labelHAlign = Bits(style, 0, 3);
    labelVAlign = Bits(style, 3, 3);
    imageVAlign = Bits(style, 22, 3);
    imageHAlign = Bits(style, 25, 3);
    transition = Bits(style, 28, 3);
    textStyle = textStyleByte;
    const uint32_t face = Bits(style, 6, 6);
    // The platform and display mode are read at load time, so a later mode change does not alter
    // fontKey until the record is loaded again.
    const uint32_t size = ButtonFontSize(Bits(style, 12, 10), CurrentPlatformCode(), CurrentDisplayMode());
    // The style bits are passed in the order 1, 4, 2, not by rising value.
    fontKey = MakeFontKey(face, size, textStyle & 1, textStyle & 4, textStyle & 2);
}
