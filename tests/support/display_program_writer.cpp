/*
 * Builds small binary display programs in memory for tests, along with deliberately damaged
 * variants and ready-made button bindings. The Add methods store records and hand back their
 * zero-based positions, which other records use as references. Bytes() then writes header space,
 * settings, the eight record lists, an optional connection and the DONE trailer in one pass,
 * noting each start in layout_, and fills in the header last because it needs those offsets.
 * Layout() therefore matches the bytes of the latest Bytes() call, which DamagedPrograms() relies
 * on to patch single words. The binding builders at the end produce parameter blocks that
 * WriteButton wraps in sub-records.
 */
#include "tests/support/display_program_writer.h"

#include "panel/model/data_file.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <zlib.h>

namespace quarro::test {
namespace {

// Bytes() writes the settings block straight after the header, so the first record written after
// it starts at 332 + 164 = 496.
constexpr uint32_t kHeaderSize = 332;
constexpr uint32_t kSettingsSize = 164;
constexpr uint32_t kConnectionSize = 2084;

void AppendU8(std::vector<uint8_t>& out, uint8_t value)
{
    out.push_back(value);
}

// Writes the low byte first by shifting, so the output is little-endian whatever the byte order of
// the host.
void AppendU16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void AppendU32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

// The source must not point into out, because the insert may reallocate the vector while it is
// still being read.
void AppendBytes(std::vector<uint8_t>& out, const uint8_t* data, size_t size)
{
    out.insert(out.end(), data, data + size);
}

// Writes a terminating zero unit even for an empty text, which therefore takes two bytes. Offsets
// that skip over a text must count that unit, hence the size() + 1 in the records below.
void AppendText(std::vector<uint8_t>& out, const std::u16string& text)
{
    for (char16_t unit : text)
        AppendU16(out, unit);
    AppendU16(out, 0);
}

// A UTF-16 field of a fixed number of units, zero-filled.
void AppendFixedText(std::vector<uint8_t>& out, const std::u16string& text, size_t units)
{
    // Longer text is cut at the field size, and text of exactly that many units leaves no
    // terminating zero. The field's length never varies, which keeps the offsets behind it fixed.
    for (size_t i = 0; i < units; ++i)
        AppendU16(out, i < text.size() ? text[i] : 0);
}

// Bytes per pixel row: two, three or four bytes per pixel, rounded up to a multiple of four. With
// width 3, format 2 gives 6 bytes rounded to 8, format 4 gives 9 rounded to 12, and format 8 gives
// 12. The ull factors make the product 64-bit, so a large width cannot wrap it.
uint64_t Stride(uint32_t format, uint32_t width)
{
    switch (format) {
    case 2:
    case 3: return (2ull * width + 3) & ~3ull;
    case 4:
    case 5:
    case 6:
    case 7: return (3ull * width + 3) & ~3ull;
    case 8:
    case 9: return 4ull * width;
    default: throw std::invalid_argument("image format must be 2 to 9");
    }
}

std::vector<uint8_t> Compress(const std::vector<uint8_t>& data)
{
    // compressBound gives the worst-case size for the buffer; compress2 then overwrites length
    // with the size actually used.
    uLongf length = compressBound(static_cast<uLong>(data.size()));
    std::vector<uint8_t> out(length);
    if (compress2(out.data(), &length, data.data(), static_cast<uLong>(data.size()), 9) != Z_OK)
        throw std::runtime_error("compress2 failed");
    // Without this cut the unused end of the buffer would be stored and counted as image data.
    out.resize(length);
    return out;
}

// Links one list: record i's first word names record i + 1, and the last
// one's names whatever follows it, as produced files do.
void LinkRecords(std::vector<uint8_t>& out, const std::vector<uint32_t>& offsets)
{
    for (size_t i = 0; i < offsets.size(); ++i) {
        const uint32_t next = i + 1 < offsets.size() ? offsets[i + 1] : static_cast<uint32_t>(out.size());
        PutU32(out, offsets[i], next);
    }
}

// Packs seven fields into bits 0 to 30, and the masks keep an oversized value from spilling into
// its neighbour. The font face sits at bit 6 and the size at bit 12, so face 40 with size 24
// contributes 2560 + 98304 = 100864.
uint32_t StyleWord(const ButtonFields& b)
{
    return (b.labelHAlign & 7) | (b.labelVAlign & 7) << 3 | (b.fontFace & 0x3F) << 6 | (b.fontSize & 0x3FF) << 12 |
           (b.imageVAlign & 7) << 22 | (b.imageHAlign & 7) << 25 | (b.transition & 7) << 28;
}

void WriteSettings(std::vector<uint8_t>& out, const SettingsFields& s)
{
    // Built in a block of its own so that the resize targets below are offsets from the start of
    // the block, not of the whole program.
    std::vector<uint8_t> block;
    AppendU16(block, s.ioWord);
    AppendU16(block, 0);
    AppendU32(block, s.defaultActionKind);
    AppendU32(block, s.deviceId);
    // Zero-fills bytes 12 to 27, which puts the default click sound at offset 28.
    block.resize(28, 0);
    AppendU32(block, static_cast<uint32_t>(s.defaultClickSound));
    AppendU32(block, s.zylAddr);
    AppendBytes(block, s.systemId.data(), s.systemId.size());
    AppendU32(block, s.processorTransport);
    AppendU32(block, s.optionWord1);
    AppendU16(block, s.variableB);
    AppendU16(block, s.variableA);
    AppendU16(block, s.nodeB);
    AppendU16(block, s.nodeA);
    AppendU32(block, s.slowPollTimeout);
    AppendU32(block, s.optionWord2);
    // Pads to the fixed block size. A resize also cuts, so fields added beyond 164 bytes would
    // vanish without an error.
    block.resize(kSettingsSize, 0);
    out.insert(out.end(), block.begin(), block.end());
}

// Writes a 112-byte head, then the binding sub-records, then the label and the command text. The
// label's position depends on the size of the bindings, so it is handed back through labelOffset
// for callers that need to patch around it.
void WriteButton(std::vector<uint8_t>& out, const ButtonFields& b, uint32_t* labelOffset)
{
    // The bindings are assembled first because the head, which comes before them, has to state
    // their total size.
    std::vector<uint8_t> variable;
    for (const BindingFields& binding : b.bindings) {
        AppendU32(variable, binding.type);
        AppendU32(variable, binding.variableId);
        // The length counts the 12-byte sub-record head as well, so two parameter bytes give 14. A
        // length set by the caller replaces the stated value while the parameters are still
        // written whole, which allows inconsistent sub-records.
        AppendU32(variable, binding.length.value_or(12 + static_cast<uint32_t>(binding.parameters.size())));
        AppendBytes(variable, binding.parameters.data(), binding.parameters.size());
    }
    const size_t start = out.size();
    // Placeholder for the link to the next record, filled in by LinkRecords once the whole list
    // has been written.
    AppendU32(out, 0);
    AppendU32(out, 112);
    AppendU16(out, static_cast<uint16_t>(b.x));
    AppendU16(out, static_cast<uint16_t>(b.y));
    AppendU16(out, static_cast<uint16_t>(b.width));
    AppendU16(out, static_cast<uint16_t>(b.height));
    AppendU32(out, static_cast<uint32_t>(b.targetPage));
    AppendU32(out, b.flags);
    AppendU16(out, b.actionKind);
    AppendU8(out, 0);
    AppendU8(out, b.layer);
    AppendU32(out, StyleWord(b));
    // The border width takes bits 0 to 5 and the shape bits 6 to 11; larger values are masked.
    AppendU32(out, (b.borderWidth & 0x3F) | (b.shape & 0x3F) << 6);
    AppendU32(out, static_cast<uint32_t>(b.sound));
    AppendU32(out, b.textStyle);
    for (uint32_t colour : {b.borderColour, b.fillColour, b.textColour, b.pressedBorderColour, b.pressedFillColour,
                            b.pressedTextColour})
        AppendU32(out, colour);
    for (int32_t index : {b.ioCommand, b.macro, b.image, b.pressedImage})
        AppendU32(out, static_cast<uint32_t>(index));
    AppendU32(out, b.actionParam);
    AppendU32(out, b.node);
    AppendU32(out, b.transport);
    AppendU32(out, b.waitForCompletion ? 1 : 0);
    // Where the command text starts, counted in UTF-16 units from the label: the label's length
    // plus its terminator. It lies at offset 100 of the record, and an empty label gives 1.
    AppendU32(out, static_cast<uint32_t>(b.label.size() + 1));
    AppendU32(out, 1);
    AppendU32(out, static_cast<uint32_t>(variable.size()));
    // Guards the offsets that DamagedPrograms() patches, 100 and 108 in the head and 112 for the
    // first binding. A field added or resized above fails here instead of quietly moving them.
    if (out.size() - start != 112)
        throw std::logic_error("button record head is not 112 bytes");
    out.insert(out.end(), variable.begin(), variable.end());
    *labelOffset = static_cast<uint32_t>(out.size());
    AppendText(out, b.label);
    AppendText(out, b.commandText);
}

// Six words make a 24-byte head, with the element count at offset 20 and the button indices from
// offset 24. The indices are written as given, without checking that such buttons exist.
void WritePage(std::vector<uint8_t>& out, const PageFields& p)
{
    AppendU32(out, 0);
    AppendU32(out, p.backgroundColour);
    AppendU32(out, static_cast<uint32_t>(p.backgroundImage));
    AppendU32(out, p.placement);
    AppendU32(out, p.defaultTransition);
    AppendU32(out, static_cast<uint32_t>(p.elements.size()));
    for (uint32_t element : p.elements)
        AppendU32(out, element);
}

void WriteList(std::vector<uint8_t>& out, const ListFields& l)
{
    const size_t start = out.size();
    AppendU32(out, 0);
    AppendU32(out, static_cast<uint32_t>(l.items.size()));
    AppendU32(out, l.flags);
    // The three words so far end at offset 12; zeros fill the gap up to the colours at 24.
    out.resize(start + 24, 0);
    for (uint32_t colour : l.labelColours)
        AppendU32(out, colour);
    for (uint32_t colour : l.secondColours)
        AppendU32(out, colour);
    AppendU32(out, l.labelFont);
    AppendU32(out, l.secondFont);
    AppendU32(out, l.alignments);
    for (int16_t offset : l.offsets)
        AppendU16(out, static_cast<uint16_t>(offset));
    AppendU32(out, l.rowHeight);
    for (int32_t image : l.rowImages)
        AppendU32(out, static_cast<uint32_t>(image));
    AppendU32(out, l.rightInset);
    AppendU8(out, l.node);
    // The item indices start at offset 176 however much of the fixed part is used. Like the resize
    // above, this would cut fields that ran past that point.
    out.resize(start + 176, 0);
    for (uint32_t item : l.items)
        AppendU32(out, item);
}

// Writes a 44-byte head followed by three terminated texts. The word at offset 32 is the distance
// in UTF-16 units from the label to the second text, and the one at 36 the distance from there to
// the command text. For "Kitchen" and "22 C" they are 8 and 5.
void WriteItem(std::vector<uint8_t>& out, const ItemFields& i)
{
    AppendU32(out, 0);
    AppendU32(out, i.flags);
    AppendU32(out, i.actionKind);
    for (int32_t index : {i.sound, i.macro, i.icon, i.pressedIcon})
        AppendU32(out, static_cast<uint32_t>(index));
    AppendU32(out, i.actionParam);
    AppendU32(out, static_cast<uint32_t>(i.label.size() + 1));
    AppendU32(out, static_cast<uint32_t>(i.secondText.size() + 1));
    AppendU32(out, 0);
    AppendText(out, i.label);
    AppendText(out, i.secondText);
    AppendText(out, i.commandText);
}

// A record of fixed size: each host field takes 512 bytes and the relay field 256, whatever their
// texts hold. The relay text is written regardless of the flags.
void WriteConnection(std::vector<uint8_t>& out, const ConnectionFields& c)
{
    const size_t start = out.size();
    AppendU32(out, c.port);
    AppendFixedText(out, c.host, 256);
    AppendU32(out, c.secondaryPort);
    AppendFixedText(out, c.secondaryHost, 256);
    AppendBytes(out, c.processorKey.data(), c.processorKey.size());
    AppendBytes(out, c.panelPublicKey.data(), c.panelPublicKey.size());
    AppendBytes(out, c.panelPrivateKey.data(), c.panelPrivateKey.size());
    AppendBytes(out, c.passwordSalt.data(), c.passwordSalt.size());
    AppendU32(out, c.flags);
    AppendU8(out, c.processorAddress);
    AppendU8(out, 0);
    AppendU16(out, 0);
    AppendFixedText(out, c.relayUid, 128);
    // The key and salt lengths come from the array types of ConnectionFields, so a change there
    // shows up here.
    if (out.size() - start != kConnectionSize)
        throw std::logic_error("connection record is not 2084 bytes");
}

} // namespace

// Overwrites four existing bytes, low byte first, and never grows the vector. at() throws
// std::out_of_range for an offset past the end, though bytes before the failing one are already
// changed.
void PutU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}

void PutU16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value)
{
    bytes.at(offset) = static_cast<uint8_t>(value);
    bytes.at(offset + 1) = static_cast<uint8_t>(value >> 8);
}

// Produces a mono 16-bit PCM file at 8000 samples per second, with a 44-byte header before the
// samples. For 32 samples that is 64 data bytes and 108 bytes in all.
std::vector<uint8_t> MakeWav(uint32_t sampleCount)
{
    std::vector<uint8_t> wav;
    const uint32_t dataBytes = 2 * sampleCount;
    AppendBytes(wav, reinterpret_cast<const uint8_t*>("RIFF"), 4);
    // RIFF sizes leave out the first eight bytes of the file, so this is 44 - 8 plus the data: 100
    // for 32 samples.
    AppendU32(wav, 36 + dataBytes);
    AppendBytes(wav, reinterpret_cast<const uint8_t*>("WAVEfmt "), 8);
    AppendU32(wav, 16);
    AppendU16(wav, 1);
    AppendU16(wav, 1);
    AppendU32(wav, 8000);
    AppendU32(wav, 16000);
    AppendU16(wav, 2);
    AppendU16(wav, 16);
    AppendBytes(wav, reinterpret_cast<const uint8_t*>("data"), 4);
    AppendU32(wav, dataBytes);
    // A sawtooth that repeats every 16 samples and peaks at 15 * 2048 = 30720, inside the signed
    // 16-bit range.
    for (uint32_t i = 0; i < sampleCount; ++i)
        AppendU16(wav, static_cast<uint16_t>((i % 16) * 2048));
    return wav;
}

// Returns the uncompressed bytes, row padding included, so a test can compute what an image made
// by AddImage should decode to. An odd format shares the row layout of the even one below it.
std::vector<uint8_t> GeneratedPixels(uint32_t format, uint32_t width, uint32_t height)
{
    const uint32_t even = format & ~1u;
    std::vector<uint8_t> pixels(Stride(even, width) * height);
    // Uses the format as given, not the even one, so formats 2 and 3 differ in content: they start
    // 2, 33, 64 and 3, 34, 65.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 31 + format);
    return pixels;
}

DisplayProgramWriter& DisplayProgramWriter::SetModel(uint32_t model)
{
    model_ = model;
    return *this;
}

DisplayProgramWriter& DisplayProgramWriter::SetScreen(uint32_t width, uint32_t height)
{
    screenWidth_ = width;
    screenHeight_ = height;
    return *this;
}

DisplayProgramWriter& DisplayProgramWriter::SetBackBufferDepth(uint32_t depth)
{
    backBufferDepth_ = depth;
    return *this;
}

// The returned position serves as the page number, for example in a button's targetPage. The other
// Add methods number their own lists in the same way, in order of insertion.
uint32_t DisplayProgramWriter::AddPage(PageFields page)
{
    pages_.push_back(std::move(page));
    return static_cast<uint32_t>(pages_.size() - 1);
}

uint32_t DisplayProgramWriter::AddButton(ButtonFields button)
{
    buttons_.push_back(std::move(button));
    return static_cast<uint32_t>(buttons_.size() - 1);
}

uint32_t DisplayProgramWriter::AddImage(uint32_t format, uint32_t width, uint32_t height, uint32_t transparent)
{
    std::vector<uint8_t> pixels = GeneratedPixels(format, width, height);
    // Odd formats carry the same pixel layout as their even neighbour, but zlib-compressed.
    if (format & 1)
        pixels = Compress(pixels);
    return AddImageData(format, width, height, std::move(pixels), transparent);
}

// Stores the bytes unchecked, so a test can pair a format and size with data that does not fit
// them.
uint32_t DisplayProgramWriter::AddImageData(uint32_t format, uint32_t width, uint32_t height,
                                            std::vector<uint8_t> data, uint32_t transparent)
{
    images_.push_back({format, width, height, transparent, std::move(data)});
    return static_cast<uint32_t>(images_.size() - 1);
}

uint32_t DisplayProgramWriter::AddSound(std::vector<uint8_t> wav)
{
    sounds_.push_back(std::move(wav));
    return static_cast<uint32_t>(sounds_.size() - 1);
}

uint32_t DisplayProgramWriter::AddList(ListFields list)
{
    lists_.push_back(std::move(list));
    return static_cast<uint32_t>(lists_.size() - 1);
}

uint32_t DisplayProgramWriter::AddItem(ItemFields item)
{
    items_.push_back(std::move(item));
    return static_cast<uint32_t>(items_.size() - 1);
}

uint32_t DisplayProgramWriter::AddMacro(std::vector<std::array<uint8_t, 7>> steps)
{
    macros_.push_back(std::move(steps));
    return static_cast<uint32_t>(macros_.size() - 1);
}

uint32_t DisplayProgramWriter::AddIoCommand(IoCommandFields command)
{
    ioCommands_.push_back(std::move(command));
    return static_cast<uint32_t>(ioCommands_.size() - 1);
}

DisplayProgramWriter& DisplayProgramWriter::SetConnection(ConnectionFields connection)
{
    connection_ = std::move(connection);
    return *this;
}

// Must run after every record is written, since it reads the finished layout_. Expects out to hold
// at least the header's 332 bytes; words it does not set keep the zeros put there by Bytes().
void DisplayProgramWriter::WriteHeader(std::vector<uint8_t>& out) const
{
    // An empty list has no first record, so its header word is 0.
    const auto first = [](const std::vector<uint32_t>& offsets) { return offsets.empty() ? 0u : offsets[0]; };
    out[1] = 'L';
    out[2] = 'Y';
    out[3] = 'Z';
    PutU32(out, 4, 16);
    PutU32(out, 8, model_);
    PutU32(out, 12, screenWidth_);
    PutU32(out, 16, screenHeight_);
    // These counts and the first offsets below list the record kinds in the same order. Changing
    // one without the other would pair a count with the wrong list.
    const uint32_t counts[] = {static_cast<uint32_t>(pages_.size()),      static_cast<uint32_t>(buttons_.size()),
                               static_cast<uint32_t>(images_.size()),     static_cast<uint32_t>(ioCommands_.size()),
                               static_cast<uint32_t>(macros_.size()),     static_cast<uint32_t>(sounds_.size()),
                               static_cast<uint32_t>(items_.size()),      static_cast<uint32_t>(lists_.size())};
    // The counts fill header words 5 to 12, so the button count is at byte 24. The first offsets
    // fill words 29 to 36, with the first button at byte 120.
    for (size_t i = 0; i < 8; ++i)
        PutU32(out, 4 * (5 + i), counts[i]);
    PutU32(out, 4 * 27, layout_.settings);
    PutU32(out, 4 * 28, layout_.trailer);
    const std::vector<uint32_t>* firsts[] = {&layout_.pages,      &layout_.buttons, &layout_.images,
                                             &layout_.ioCommands, &layout_.macros,  &layout_.sounds,
                                             &layout_.items,      &layout_.lists};
    for (size_t i = 0; i < 8; ++i)
        PutU32(out, 4 * (29 + i), first(*firsts[i]));
    PutU32(out, 4 * 37, layout_.connection);
    PutU32(out, 4 * 51, backBufferDepth_);
}

std::vector<uint8_t> DisplayProgramWriter::Bytes()
{
    // Starts from an empty layout, so a second call does not add its offsets to those of the
    // first.
    layout_ = DisplayProgramLayout();
    // Reserves the header as zeros, so that record offsets count from the start of the file before
    // the header's values are known.
    std::vector<uint8_t> out(kHeaderSize, 0);
    layout_.settings = kHeaderSize;
    WriteSettings(out, settings_);

    // Has to be called before a record's first byte is appended, as it notes the current end as
    // the record's start. Records are not padded, so a start can be at any byte offset.
    auto begin = [&out](std::vector<uint32_t>& offsets) { offsets.push_back(static_cast<uint32_t>(out.size())); };
    for (const PageFields& page : pages_) {
        begin(layout_.pages);
        WritePage(out, page);
    }
    LinkRecords(out, layout_.pages);
    for (const ButtonFields& button : buttons_) {
        begin(layout_.buttons);
        // The slot is created first so that WriteButton can fill it through a pointer. The pointer
        // stays valid because WriteButton does not touch the vector.
        layout_.buttonLabels.push_back(0);
        WriteButton(out, button, &layout_.buttonLabels.back());
    }
    LinkRecords(out, layout_.buttons);
    for (const ImageEntry& image : images_) {
        begin(layout_.images);
        for (uint32_t word : {0u, image.width, image.height, image.format, static_cast<uint32_t>(image.data.size()),
                              image.transparent})
            AppendU32(out, word);
        // The data follows a 24-byte head, whose word at offset 16 gives its stored size,
        // compressed or not.
        layout_.imageData.push_back(static_cast<uint32_t>(out.size()));
        AppendBytes(out, image.data.data(), image.data.size());
    }
    LinkRecords(out, layout_.images);
    for (const IoCommandFields& command : ioCommands_) {
        begin(layout_.ioCommands);
        for (uint32_t word : {0u, command.serialWordA, command.notSerial, 0u,
                              static_cast<uint32_t>(command.data.size()), 0u, command.repeatable, command.serialWordB})
            AppendU32(out, word);
        AppendBytes(out, command.data.data(), command.data.size());
    }
    LinkRecords(out, layout_.ioCommands);
    for (const auto& steps : macros_) {
        begin(layout_.macros);
        AppendU32(out, 0);
        AppendU32(out, static_cast<uint32_t>(steps.size()));
        // Steps are seven bytes each without padding, so two of them after the 8-byte head make a
        // 22-byte record.
        for (const auto& step : steps)
            AppendBytes(out, step.data(), step.size());
    }
    LinkRecords(out, layout_.macros);
    for (const auto& wav : sounds_) {
        begin(layout_.sounds);
        AppendU32(out, 0);
        AppendU32(out, static_cast<uint32_t>(wav.size()));
        AppendBytes(out, wav.data(), wav.size());
    }
    LinkRecords(out, layout_.sounds);
    for (const ItemFields& item : items_) {
        begin(layout_.items);
        WriteItem(out, item);
    }
    LinkRecords(out, layout_.items);
    for (const ListFields& list : lists_) {
        begin(layout_.lists);
        WriteList(out, list);
    }
    LinkRecords(out, layout_.lists);
    if (connection_) {
        layout_.connection = static_cast<uint32_t>(out.size());
        WriteConnection(out, *connection_);
    }
    layout_.trailer = static_cast<uint32_t>(out.size());
    AppendBytes(out, reinterpret_cast<const uint8_t*>("DONE"), 4);

    WriteHeader(out);
    return out;
}

// Fills every record list and adds a connection. Several references are plain numbers, such as
// targetPage 1 or macro 0, used before their target is added; inserting a record earlier in its
// list would silently redirect them.
DisplayProgramWriter CompleteProgramWriter()
{
    DisplayProgramWriter writer;
    writer.SetModel(21).SetScreen(800, 480).SetBackBufferDepth(24);
    writer.Settings().defaultClickSound = 0;
    // Image n has format n + 2. Even formats are 3 pixels wide, which forces row padding in the
    // two- and three-byte formats; odd ones are 4 wide and need none.
    for (uint32_t format = 2; format <= 9; ++format)
        writer.AddImage(format, 3 + format % 2, 2, format == 2 ? 0x00FF00FF : 0xFFFFFFFF);

    // The five words that MarqueeBinding writes, so byte 4 is the low byte of the second word.
    std::vector<uint8_t> marquee(20, 0);
    marquee[4] = 2; // step pixels
    const uint32_t labelled = writer.AddButton({
        .x = 10,
        .y = 20,
        .width = 100,
        .height = 40,
        .targetPage = 1,
        .flags = 1,
        .actionKind = 5,
        .layer = 1,
        .fontFace = 40,
        .fontSize = 24,
        .sound = 1,
        .textStyle = 1 | 4,
        .ioCommand = 0,
        .macro = 0,
        .image = 0,
        .pressedImage = 1,
        .actionParam = 0x00120034,
        .node = 9,
        .transport = 4,
        .waitForCompletion = true,
        .label = u"Level: $%SYSVAR!100%$",
        .commandText = u"PAGE!1",
        .bindings = {{.type = 5, .variableId = 0x10064, .parameters = {1, 0, 0, 0}},
                     {.type = 3, .variableId = 7, .parameters = {9, 9}},
                     {.type = 9, .variableId = 8},
                     {.type = 8, .variableId = 200, .parameters = marquee}},
    });
    // 0xFF42 becomes -190 as a signed 16-bit value, and WriteButton stores the same bits again.
    const uint32_t hardKey = writer.AddButton(
        {.x = static_cast<int16_t>(0xFF42), .width = -1, .height = -1, .layer = 7, .label = u"", .commandText = u""});
    const uint32_t listElement = writer.AddButton({.x = 0,
                                                   .y = 100,
                                                   .width = 200,
                                                   .height = 100,
                                                   .layer = 3,
                                                   .actionParam = 0,
                                                   .commandText = u"%SCROLLINGLIST%"});
    // The first button is listed twice, giving four elements over three buttons.
    writer.AddPage({.backgroundColour = 0x123456,
                    .backgroundImage = 2,
                    .placement = 2,
                    .defaultTransition = 3,
                    .elements = {labelled, hardKey, listElement, labelled}});
    writer.AddPage({.backgroundImage = -1});

    // Sound 0 holds samples and sound 1 is an empty record; the first button refers to the empty
    // one.
    writer.AddSound(MakeWav(32));
    writer.AddSound({});
    const uint32_t first = writer.AddItem({.label = u"Kitchen", .secondText = u"22 C", .commandText = u"LIGHT!ON"});
    const uint32_t second = writer.AddItem({.flags = 2, .actionKind = 1, .macro = 0, .icon = 3, .label = u"Hall"});
    // WriteList stores labelFont as it is, so the packing happens here: 2 + 768 + 65536 = 66306.
    writer.AddList({.flags = 1 | 4, .labelFont = 2 | 12 << 6 | 1 << 16, .rowHeight = 24, .items = {first, second}});
    writer.AddMacro({{1, 0, 0, 0, 0, 0, 0}, {2, 1, 2, 3, 4, 5, 6}});
    writer.AddIoCommand({.data = {'H', 'E', 'L', 'L', 'O'}});

    ConnectionFields connection;
    connection.secondaryHost = u"relay-b";
    connection.secondaryPort = 4111;
    // The three patterns differ from one another at every index, for example 0, 255 and 90 at
    // index 0, so keys swapped on loading can be told apart.
    for (size_t i = 0; i < 256; ++i) {
        connection.processorKey[i] = static_cast<uint8_t>(i);
        connection.panelPublicKey[i] = static_cast<uint8_t>(255 - i);
        connection.panelPrivateKey[i] = static_cast<uint8_t>(i ^ 0x5A);
    }
    connection.passwordSalt.fill(0xA5);
    connection.relayUid = u"not read without the relay flag";
    writer.SetConnection(connection);
    return writer;
}

// Each entry is a fresh copy of the complete program with one piece of damage, together with the
// trace text that goes with it and whether loading should refuse it.
std::vector<DamagedProgram> DamagedPrograms()
{
    DisplayProgramWriter writer = CompleteProgramWriter();
    const std::vector<uint8_t> good = writer.Bytes();
    // Has to follow Bytes(), which fills in the layout.
    const DisplayProgramLayout layout = writer.Layout();
    const uint32_t size = static_cast<uint32_t>(good.size());
    std::vector<DamagedProgram> damaged;
    auto add = [&](std::string name, std::string trace, auto&& damage, bool refused = true) {
        DamagedProgram program{std::move(name), good, refused, std::move(trace)};
        damage(program.bytes);
        damaged.push_back(std::move(program));
    };
    auto word = [](size_t offset, uint32_t value) {
        return [=](std::vector<uint8_t>& bytes) { PutU32(bytes, offset, value); };
    };

    add("empty file", "shorter than its header", [](std::vector<uint8_t>& bytes) { bytes.clear(); });
    add("100 bytes", "shorter than its header", [](std::vector<uint8_t>& bytes) { bytes.resize(100); });
    add("bad magic", "bad magic", [](std::vector<uint8_t>& bytes) { bytes[2] = 'X'; });
    add("version 15", "version 15 is not 16", word(4, 15));
    add("no DONE", "no DONE trailer", [&](std::vector<uint8_t>& bytes) { bytes[layout.trailer + 3] = 'X'; });
    // Leaves two bytes where the four of DONE are needed. The next case targets sums: 0xFFFFFFFE +
    // 4 wraps to 2 in 32 bits, which a check that adds first would let through.
    add("trailer past the end", "trailer offset", word(112, size - 2));
    add("trailer near 0xFFFFFFFF", "trailer offset", word(112, 0xFFFFFFFE));
    add("button count beyond the file", "button records do not fit", word(24, 0xFFFFFFFF));
    add("settings block past the end", "settings block", word(108, size - 10));
    add("first page past the end", "page record 0", word(116, size + 100));
    add("first button near 0xFFFFFFFF", "button record 0", word(120, 0xFFFFFFF0));
    // Patches the link in button 0, so the complaint concerns record 1, the one that link leads
    // to.
    add("next button past the end", "button record 1", word(layout.buttons[0], size));
    // 0x40000000 elements of four bytes come to 2^32, which is 0 in 32-bit arithmetic. The list
    // item count below uses the same value.
    add("page element list past the end", "page record 0", word(layout.pages[0] + 20, 0x40000000));
    add("variable part past the end", "button record 0", word(layout.buttons[0] + 108, 0xFFFFFF00));
    // The first binding starts at offset 112 and its length is its third word. With length 0, a
    // walk that advances by the length would never move on.
    add("binding sub-record of length 0", "button record 0", word(layout.buttons[0] + 112 + 8, 0));
    add("binding sub-record past the end", "button record 0", word(layout.buttons[0] + 112 + 8, 0xFFFFFFF0));
    // The offset counts two-byte units, so 0x80000000 doubles to 2^32 and wraps to 0 in 32 bits.
    add("command text offset past the end", "button record 0", word(layout.buttons[0] + 100, 0x80000000));
    add("text without NUL before the end", "button record 2", [&](std::vector<uint8_t>& bytes) {
        // The command text of the last button starts in the trailer, which
        // holds no terminator before the end of the file.
        const uint32_t label = layout.buttonLabels[2];
        // The field counts UTF-16 units from the label, hence the division by two. Using the last
        // button keeps the distance positive, and none of the four trailer bytes is zero.
        PutU32(bytes, layout.buttons[2] + 100, (layout.trailer - label) / 2);
    });
    add("image data past the end", "image record 0", word(layout.images[0] + 16, 0xFFFFFFF0));
    add("sound past the end", "sound record 0", word(layout.sounds[0] + 4, size));
    // The WAV file starts 8 bytes into the record and its RIFF size 4 bytes after that. The
    // patched value 108 claims 116 bytes in a record that holds 108.
    add("RIFF size larger than its record", "sound record 0",
        word(layout.sounds[0] + 8 + 4, static_cast<uint32_t>(MakeWav(32).size())));
    add("macro steps past the end", "macro record 0", word(layout.macros[0] + 4, 0x40000000));
    add("I/O command data past the end", "I/O command record 0", word(layout.ioCommands[0] + 16, 0xFFFFFFFF));
    add("list items past the end", "list record 0", word(layout.lists[0] + 4, 0x40000000));
    add("item second text past the end", "list item record 0", word(layout.items[0] + 32, 0x80000000));
    add("connection record past the end", "connection record", word(148, size - 100));
    // Damage the loader accepts: the user of the record finds it.
    add("image data shorter than stride x height", "", word(layout.images[0] + 8, 200), false);
    add("page element naming no button", "", word(layout.pages[0] + 24, 9999), false);
    return damaged;
}

// Puts the buttons on a single page in the order given, so the index of a button equals its
// position in the argument. A refusal is reported as a non-fatal test failure and returns null, so
// callers must check the result before using it.
std::unique_ptr<CDataFile> LoadOnePageProgram(const std::vector<ButtonFields>& buttons)
{
    DisplayProgramWriter writer;
    std::vector<uint32_t> elements;
    for (const ButtonFields& button : buttons)
        elements.push_back(writer.AddButton(button));
    writer.AddPage({.elements = elements});
    auto program = std::make_unique<CDataFile>();
    if (!program->LoadBytes(writer.Bytes())) {
        ADD_FAILURE() << "the one-page program was refused";
        return nullptr;
    }
    return program;
}

namespace {

// Low byte first, the same order as AppendU32, so parameters built here match the records around
// them.
void AppendWord(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

// Lays the commands end to end, each with a 16-byte head and then its data. A length set by the
// caller changes the stated length alone, not the data size word or the bytes written. No commands
// give an empty area.
std::vector<uint8_t> ValueCommandArea(const std::vector<ValueCommandFields>& commands)
{
    std::vector<uint8_t> area;
    for (const ValueCommandFields& command : commands) {
        AppendWord(area, command.kind);
        area.insert(area.end(), {command.flags, 0, 0, 0});
        AppendWord(area, command.length.value_or(16 + uint32_t(command.data.size())));
        AppendWord(area, uint32_t(command.data.size()));
        area.insert(area.end(), command.data.begin(), command.data.end());
    }
    return area;
}

} // namespace

// The length is left unset here and in the builders below, so WriteButton works it out: one
// parameter word gives 12 + 4 = 16.
BindingFields StateBinding(uint32_t type, uint16_t id, bool initialState)
{
    BindingFields binding{type, id, {}, std::nullopt};
    AppendWord(binding.parameters, initialState ? 1 : 0);
    return binding;
}

BindingFields ImageListBinding(uint16_t id, int32_t storedIndex, const std::vector<std::array<int32_t, 2>>& pairs)
{
    BindingFields binding{1, id, {}, std::nullopt};
    AppendWord(binding.parameters, uint32_t(storedIndex));
    // Offsets in these builders count from the start of the sub-record, whose 12-byte head is not
    // part of parameters. The pair table's byte size thus lands at offset 32 and the pairs at 36;
    // two pairs make a sub-record of 52 bytes.
    binding.parameters.resize(32 - 12, 0);
    AppendWord(binding.parameters, uint32_t(8 * pairs.size()));
    for (const auto& pair : pairs) {
        AppendWord(binding.parameters, uint32_t(pair[0]));
        AppendWord(binding.parameters, uint32_t(pair[1]));
    }
    return binding;
}

BindingFields ImageBinding(uint16_t id, uint32_t fitMode)
{
    BindingFields binding{2, id, {}, std::nullopt};
    AppendWord(binding.parameters, fitMode);
    return binding;
}

BindingFields MarqueeBinding(uint16_t id, const MarqueeFields& marquee)
{
    BindingFields binding{8, id, {}, std::nullopt};
    // The braces fix the order of the words on disk; together they are 20 bytes, for a sub-record
    // of 32.
    for (uint32_t word : {marquee.mode, marquee.stepPixels, marquee.stepDelayMs, marquee.endPauseMs, marquee.passes})
        AppendWord(binding.parameters, word);
    return binding;
}

BindingFields BargraphBinding(uint16_t id, const BargraphFields& slider)
{
    BindingFields binding{0, id, {}, std::nullopt};
    std::vector<uint8_t>& p = binding.parameters;
    for (uint32_t word : {slider.orientation, uint32_t(slider.minValue), uint32_t(slider.maxValue),
                          uint32_t(slider.fillSteps), uint32_t(slider.step), uint32_t(slider.trackHeight),
                          uint32_t(slider.trackWidth), uint32_t(slider.startMargin), uint32_t(slider.endMargin),
                          slider.flags, slider.commandTransport, slider.commandA, slider.commandB, slider.repeatMs,
                          slider.listNumber})
        AppendWord(p, word);
    // The 15 words above end at offset 72; zeros fill up to 88, where the two sizes stand.
    p.resize(88 - 12, 0);
    // Built before the parts are written because its size comes ahead of them. With two parts and
    // one command without data, the sizes are 40 and 16 and the whole sub-record is 152 bytes.
    const std::vector<uint8_t> area = ValueCommandArea(slider.commands);
    AppendWord(p, uint32_t(20 * slider.parts.size()));
    AppendWord(p, uint32_t(area.size()));
    for (const SheetPartFields& part : slider.parts) {
        for (uint32_t word : {part.role, uint32_t(part.srcX), uint32_t(part.srcY), uint32_t(part.w), uint32_t(part.h)})
            AppendWord(p, word);
    }
    p.insert(p.end(), area.begin(), area.end());
    return binding;
}

BindingFields ItemListBinding(uint16_t listId, const ItemListFields& list)
{
    BindingFields binding{4, listId, {}, std::nullopt};
    std::vector<uint8_t>& p = binding.parameters;
    AppendWord(p, list.rowHeight);
    AppendWord(p, list.listNumber);
    AppendWord(p, 0);
    AppendWord(p, 0); // the transport, replaced by the element's
    for (uint32_t word : {list.commandA, list.commandB, uint32_t(list.selectable), uint32_t(list.wrap),
                          list.displayKind})
        AppendWord(p, word);
    // The nine words above end at offset 48, and zeros fill up to the two sizes at 60 and 64.
    p.resize(60 - 12, 0);
    const std::vector<uint8_t> area = ValueCommandArea(list.commands);
    // Each part is nine words, 36 bytes, so the commands start at 68 + 36 * parts. Adding a word
    // to the loop below means changing this factor too.
    AppendWord(p, uint32_t(36 * list.parts.size()));
    AppendWord(p, uint32_t(area.size()));
    for (const RowPartFields& part : list.parts) {
        for (int32_t word : {int32_t(part.role), part.srcX, part.srcY, part.w, part.h, part.insetLeft, part.insetTop,
                             part.insetRight, part.insetBottom})
            AppendWord(p, uint32_t(word));
    }
    p.insert(p.end(), area.begin(), area.end());
    return binding;
}

} // namespace quarro::test
