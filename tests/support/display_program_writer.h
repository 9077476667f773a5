// Builds display programs for tests, byte for byte in the layout the
// loader reads: the header, the settings block, every record list, the
// connection record and the "DONE" trailer.
//
//     DisplayProgramWriter writer;
//     const uint32_t image = writer.AddImage(kImageRgb565, 4, 3);
//     const uint32_t ok = writer.AddButton({.x = 10, .y = 20, .image = int32_t(image), .label = u"OK"});
//     writer.AddPage({.elements = {ok}});
//     std::vector<uint8_t> bytes = writer.Bytes();
//
// Records are laid out back to back without padding (records then start at
// odd offsets, as they may in real files); Layout() tells where each one
// went, so a test can damage a chosen field.
#pragma once

class CDataFile;

#include <array>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarro::test {

struct SettingsFields {
    uint16_t ioWord = 0;
    uint32_t defaultActionKind = 0;
    uint8_t deviceId = 7;
    int32_t defaultClickSound = -1;
    uint32_t zylAddr = 42;
    std::array<uint8_t, 8> systemId = {1, 2, 3, 4, 5, 6, 7, 8};
    uint32_t processorTransport = 2;
    uint32_t optionWord1 = 0;
    uint16_t variableB = 0xFFFF;
    uint16_t variableA = 0xFFFF;
    uint8_t nodeB = 0;
    uint8_t nodeA = 0;
    uint32_t slowPollTimeout = 0;
    uint32_t optionWord2 = 0;
};

struct PageFields {
    uint32_t backgroundColour = 0;
    int32_t backgroundImage = -1;
    uint32_t placement = 0;
    uint32_t defaultTransition = 0;
    std::vector<uint32_t> elements;
};

// A binding sub-record: its head (type, variable id, length) and its
// parameters; length is 12 + the parameters unless given.
struct BindingFields {
    uint32_t type = 5;
    uint32_t variableId = 100;
    std::vector<uint8_t> parameters;
    std::optional<uint32_t> length;
};

// The sub-records of every binding kind, with their parameters laid out
// as the button loader reads them.
struct ValueCommandFields {
    uint32_t kind = 0; // 0 a big-endian u32, 1 a byte (the fourth), 2 UTF-16 text
    uint8_t flags = 0; // bit 0 with no data: the binding's own value
    std::vector<uint8_t> data;
    std::optional<uint32_t> length; // of the record; 16 + data unless given
};

struct SheetPartFields {
    uint32_t role = 0;
    int32_t srcX = 0, srcY = 0, w = 0, h = 0;
};

struct BargraphFields {
    uint32_t orientation = 0;
    int32_t minValue = 0, maxValue = 100;
    int32_t fillSteps = 0, step = 1;
    int32_t trackHeight = 10, trackWidth = 100;
    int32_t startMargin = 0, endMargin = 0;
    uint32_t flags = 0; // bit 0 local, bit 2 dragging off
    uint32_t commandTransport = 2;
    uint32_t commandA = 255;
    uint32_t commandB = 0xFFFFFFFF;
    uint32_t repeatMs = 100;
    uint32_t listNumber = 255;
    std::vector<SheetPartFields> parts;
    std::vector<ValueCommandFields> commands;
};

struct RowPartFields {
    uint32_t role = 0;
    int32_t srcX = 0, srcY = 0, w = 0, h = 0;
    int32_t insetLeft = 0, insetTop = 0, insetRight = 0, insetBottom = 0;
};

struct ItemListFields {
    uint32_t rowHeight = 20;
    uint32_t listNumber = 255;
    uint32_t commandA = 255;
    uint32_t commandB = 0;
    bool selectable = true;
    bool wrap = false;
    uint32_t displayKind = 0;
    std::vector<RowPartFields> parts;
    std::vector<ValueCommandFields> commands;
};

struct MarqueeFields {
    uint32_t mode = 0;
    uint32_t stepPixels = 4;
    uint32_t stepDelayMs = 100;
    uint32_t endPauseMs = 500;
    uint32_t passes = 1;
};

BindingFields StateBinding(uint32_t type, uint16_t id, bool initialState);
BindingFields ImageListBinding(uint16_t id, int32_t storedIndex, const std::vector<std::array<int32_t, 2>>& pairs);
BindingFields ImageBinding(uint16_t id, uint32_t fitMode);
BindingFields MarqueeBinding(uint16_t id, const MarqueeFields& marquee);
BindingFields BargraphBinding(uint16_t id, const BargraphFields& slider);
BindingFields ItemListBinding(uint16_t listId, const ItemListFields& list);

struct ButtonFields {
    int16_t x = 0;
    int16_t y = 0;
    int16_t width = 10;
    int16_t height = 10;
    int32_t targetPage = -1;
    uint32_t flags = 0;
    uint16_t actionKind = 0;
    uint8_t layer = 0;
    uint32_t labelHAlign = 0;
    uint32_t labelVAlign = 0;
    uint32_t fontFace = 2;
    uint32_t fontSize = 10;
    uint32_t imageVAlign = 0;
    uint32_t imageHAlign = 0;
    uint32_t transition = 0;
    uint32_t borderWidth = 0;
    uint32_t shape = 0;
    int32_t sound = -1;
    uint8_t textStyle = 0;
    uint32_t borderColour = 0;
    uint32_t fillColour = 0xFFFFFF;
    uint32_t textColour = 0;
    uint32_t pressedBorderColour = 0;
    uint32_t pressedFillColour = 0x808080;
    uint32_t pressedTextColour = 0;
    int32_t ioCommand = -1;
    int32_t macro = -1;
    int32_t image = -1;
    int32_t pressedImage = -1;
    uint32_t actionParam = 0xFFFFFFFF;
    uint8_t node = 0;
    uint32_t transport = 2;
    bool waitForCompletion = false;
    std::u16string label;
    std::u16string commandText;
    std::vector<BindingFields> bindings;
};

struct ListFields {
    uint32_t flags = 0;
    std::array<uint32_t, 3> labelColours = {0, 0xFF, 0xFF00};
    std::array<uint32_t, 3> secondColours = {0x10, 0x20, 0x30};
    uint32_t labelFont = 0;
    uint32_t secondFont = 0;
    uint32_t alignments = 0;
    std::array<int16_t, 18> offsets = {};
    uint32_t rowHeight = 20;
    std::array<int32_t, 3> rowImages = {-1, -1, -1};
    uint32_t rightInset = 0;
    uint8_t node = 0;
    std::vector<uint32_t> items;
};

struct ItemFields {
    uint32_t flags = 0;
    uint32_t actionKind = 0;
    int32_t sound = -1;
    int32_t macro = -1;
    int32_t icon = -1;
    int32_t pressedIcon = -1;
    uint32_t actionParam = 0xFFFFFFFF;
    std::u16string label;
    std::u16string secondText;
    std::u16string commandText;
};

struct IoCommandFields {
    uint32_t serialWordA = 8;
    uint32_t notSerial = 0;
    uint32_t repeatable = 0;
    uint32_t serialWordB = 0;
    std::vector<uint8_t> data;
};

struct ConnectionFields {
    uint32_t port = 4110;
    std::u16string host = u"192.0.2.10";
    uint32_t secondaryPort = 0;
    std::u16string secondaryHost;
    std::array<uint8_t, 256> processorKey = {};
    std::array<uint8_t, 256> panelPublicKey = {};
    std::array<uint8_t, 256> panelPrivateKey = {};
    std::array<uint8_t, 20> passwordSalt = {};
    uint32_t flags = 0;
    uint8_t processorAddress = 1;
    // The 128 units of the relay uid field as stored (a text shorter than
    // 128 units is followed by zeros).
    std::u16string relayUid;
};

// Where each record went in the last Bytes().
struct DisplayProgramLayout {
    uint32_t settings = 0;
    uint32_t trailer = 0;
    uint32_t connection = 0;
    std::vector<uint32_t> pages, buttons, images, ioCommands, macros, sounds, items, lists;
    // The label start of each button (record + variable part offset +
    // variable part length) and the first byte of each image's pixel data.
    std::vector<uint32_t> buttonLabels, imageData;
};

class DisplayProgramWriter {
public:
    DisplayProgramWriter& SetModel(uint32_t model);
    DisplayProgramWriter& SetScreen(uint32_t width, uint32_t height);
    DisplayProgramWriter& SetBackBufferDepth(uint32_t depth);
    SettingsFields& Settings() { return settings_; }

    // Each Add returns the new record's index in its list.
    uint32_t AddPage(PageFields page);
    uint32_t AddButton(ButtonFields button);
    // An image with generated pixels of exactly stride x height bytes,
    // zlib-compressed for the odd formats.
    uint32_t AddImage(uint32_t format, uint32_t width, uint32_t height, uint32_t transparent = 0xFFFFFFFF);
    // An image whose stored data is given as it is.
    uint32_t AddImageData(uint32_t format, uint32_t width, uint32_t height, std::vector<uint8_t> data,
                          uint32_t transparent = 0xFFFFFFFF);
    uint32_t AddSound(std::vector<uint8_t> wav);
    uint32_t AddList(ListFields list);
    uint32_t AddItem(ItemFields item);
    uint32_t AddMacro(std::vector<std::array<uint8_t, 7>> steps);
    uint32_t AddIoCommand(IoCommandFields command);
    DisplayProgramWriter& SetConnection(ConnectionFields connection);

    std::vector<uint8_t> Bytes();
    const DisplayProgramLayout& Layout() const { return layout_; }

private:
    void WriteHeader(std::vector<uint8_t>& out) const;

    struct ImageEntry {
        uint32_t format, width, height, transparent;
        std::vector<uint8_t> data;
    };

    uint32_t model_ = 1;
    uint32_t screenWidth_ = 800;
    uint32_t screenHeight_ = 480;
    uint32_t backBufferDepth_ = 0;
    SettingsFields settings_;
    std::vector<PageFields> pages_;
    std::vector<ButtonFields> buttons_;
    std::vector<ImageEntry> images_;
    std::vector<std::vector<uint8_t>> sounds_;
    std::vector<ListFields> lists_;
    std::vector<ItemFields> items_;
    std::vector<std::vector<std::array<uint8_t, 7>>> macros_;
    std::vector<IoCommandFields> ioCommands_;
    std::optional<ConnectionFields> connection_;
    DisplayProgramLayout layout_;
};

// A PCM WAV file image: one channel, 16 bits, 8000 Hz, of the given
// samples.
std::vector<uint8_t> MakeWav(uint32_t sampleCount);

// The pixel bytes AddImage stores for an uncompressed format (before any
// compression).
std::vector<uint8_t> GeneratedPixels(uint32_t format, uint32_t width, uint32_t height);

// A loaded program of one page holding the given buttons in order; null
// (with a test failure) when the loader refuses it.
std::unique_ptr<CDataFile> LoadOnePageProgram(const std::vector<ButtonFields>& buttons);

// A program with at least one record of every kind: pages with elements,
// buttons with binding sub-records, images of every format 2 to 9, sounds
// (one empty), lists with items, a macro, an I/O command and a connection
// record.
DisplayProgramWriter CompleteProgramWriter();

// Damaged forms of the complete program, each with the words of the trace
// line that says why it was refused (refused is false for damage the
// loader accepts and leaves for the user of the record to find).
struct DamagedProgram {
    std::string name;
    std::vector<uint8_t> bytes;
    bool refused = true;
    std::string trace;
};
std::vector<DamagedProgram> DamagedPrograms();

// Little-endian field writers for damaging a program in place.
void PutU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value);
void PutU16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value);

} // namespace quarro::test
