/*
 * Builds a small TrueType font in memory in which each requested character shows the same box. One
 * function per table writes big-endian bytes through Writer; MakeBoxFont adds the tables that
 * depend on the glyph's size, then writes the directory and the padded table data. The tables
 * agree by hand-kept numbers: two glyphs, their metrics and their offsets appear in several of
 * them and have to change together.
 */
#include "tests/support/box_font.h"

#include <algorithm>
#include <map>
#include <string>

namespace quarro::test {

namespace {

// Values are cut to the width written, high byte first, so a negative number passes through as
// two's complement: uint16_t(-200) gives FF 38.
class Writer {
public:
    void U8(uint32_t v) { bytes.push_back(uint8_t(v)); }
    void U16(uint32_t v)
    {
        U8(v >> 8);
        U8(v);
    }
    void U32(uint32_t v)
    {
        U16(v >> 16);
        U16(v);
    }
    void Zeros(size_t count) { bytes.insert(bytes.end(), count, 0); }
    std::vector<uint8_t> bytes;
};

std::vector<uint8_t> Head()
{
    Writer w;
    w.U32(0x00010000);
    w.U32(0x00010000);
    w.U32(0);          // checksum adjustment
    w.U32(0x5F0F3CF5); // magic
    w.U16(0x000B);
    w.U16(1000); // units per em
    w.Zeros(16); // created, modified
    w.U16(0);
    w.U16(0);
    w.U16(1000);
    w.U16(1000);
    w.U16(0); // mac style
    w.U16(8);
    w.U16(2);
    w.U16(0); // short loca offsets
    w.U16(0);
    return w.bytes;
}

std::vector<uint8_t> Hhea()
{
    Writer w;
    w.U32(0x00010000);
    w.U16(800);          // ascender
    w.U16(uint16_t(-200)); // descender
    w.U16(0);
    w.U16(1000);
    w.U16(0);
    w.U16(0);
    w.U16(1000);
    w.U16(1);
    w.U16(0);
    w.U16(0);
    w.Zeros(8);
    w.U16(0);
    // Must equal the number of advance and bearing pairs that MakeBoxFont puts in hmtx.
    w.U16(2); // metrics for both glyphs
    return w.bytes;
}

std::vector<uint8_t> Maxp()
{
    Writer w;
    w.U32(0x00010000);
    // Two glyphs need three loca entries. The next two values are the largest point and contour
    // counts, 4 and 1 as in Glyph.
    w.U16(2); // glyphs
    w.U16(4);
    w.U16(1);
    w.Zeros(2 * 2);
    w.U16(2);
    w.Zeros(2 * 8);
    return w.bytes;
}

std::vector<uint8_t> Glyph()
{
    Writer w;
    w.U16(1); // one contour
    // Bounding box as xMin, yMin, xMax, yMax; it has to match the points below.
    w.U16(100);
    w.U16(0);
    w.U16(900);
    w.U16(700);
    w.U16(3); // last point
    w.U16(0); // no instructions
    for (int i = 0; i < 4; ++i)
        w.U8(0x01); // on curve, 16-bit deltas
    // Each delta counts from the previous point, starting at the origin. Together with the y
    // deltas they give (100, 0), (100, 700), (900, 700), (900, 0), a clockwise outline, which
    // TrueType fills.
    for (int dx : {100, 0, 800, 0})
        w.U16(uint16_t(dx));
    for (int dy : {0, 700, 0, -700})
        w.U16(uint16_t(dy));
    return w.bytes;
}

std::vector<uint8_t> Cmap(bool symbol, std::u16string_view characters)
{
    std::u16string codes;
    for (char16_t c : characters)
        codes.push_back(symbol ? char16_t(0xF000 + c) : c);
    // Format 4 is searched by end code, so the segments must ascend and finish with one for
    // 0xFFFF.
    std::sort(codes.begin(), codes.end());
    codes.push_back(0xFFFF);
    const uint32_t segments = uint32_t(codes.size());
    Writer sub;
    sub.U16(4);
    // 14 bytes of header, 2 of padding and four 2-byte arrays with one entry per segment.
    sub.U16(16 + segments * 8);
    sub.U16(0);
    sub.U16(segments * 2);
    uint32_t power = 1, log = 0;
    // Finds the largest power of two not above the segment count: 3 segments give power 2 and log
    // 1, so the fields are 4, 1 and 2.
    while (power * 2 <= segments) {
        power *= 2;
        ++log;
    }
    sub.U16(power * 2);
    sub.U16(log);
    sub.U16(segments * 2 - power * 2);
    // The same list serves as end codes here and as start codes below, so each segment holds a
    // single character.
    for (char16_t c : codes)
        sub.U16(c);
    sub.U16(0);
    for (char16_t c : codes)
        sub.U16(c);
    // The glyph is code plus delta modulo 65536: for 'A', 0x41 + 0xFFC0 gives 1. The closing
    // 0xFFFF with delta 1 wraps to glyph 0.
    for (char16_t c : codes)
        sub.U16(c == 0xFFFF ? 1 : uint16_t(1 - c)); // every code to glyph 1
    // A range offset of zero means that the delta alone decides the glyph.
    for (size_t i = 0; i < codes.size(); ++i)
        sub.U16(0);
    Writer w;
    w.U16(0);
    w.U16(1);
    w.U16(3);
    w.U16(symbol ? 0 : 1);
    w.U32(12);
    w.bytes.insert(w.bytes.end(), sub.bytes.begin(), sub.bytes.end());
    return w.bytes;
}

std::vector<uint8_t> Name(std::u16string_view family)
{
    const std::u16string strings[] = {std::u16string(family), u"Regular", std::u16string(family),
                                      std::u16string(family) + u"-Regular"};
    const uint16_t ids[] = {1, 2, 4, 6};
    Writer w;
    w.U16(0);
    w.U16(4);
    // The texts start after the 6-byte header and four 12-byte records, at 54; the record offsets
    // count from there.
    w.U16(6 + 4 * 12);
    uint32_t offset = 0;
    for (int i = 0; i < 4; ++i) {
        std::u16string name = strings[i];
        // Name 6 is the PostScript name, which can't contain spaces. The second loop strips them
        // in the same way, or the lengths and offsets recorded here wouldn't fit the text.
        if (ids[i] == 6)
            name.erase(std::remove(name.begin(), name.end(), u' '), name.end());
        w.U16(3);
        w.U16(1);
        w.U16(0x409);
        w.U16(ids[i]);
        w.U16(uint32_t(name.size() * 2));
        w.U16(offset);
        offset += uint32_t(name.size() * 2);
    }
    for (int i = 0; i < 4; ++i) {
        std::u16string name = strings[i];
        if (ids[i] == 6)
            name.erase(std::remove(name.begin(), name.end(), u' '), name.end());
        for (char16_t c : name)
            w.U16(c);
    }
    return w.bytes;
}

std::vector<uint8_t> Os2(bool symbol)
{
    Writer w;
    w.U16(1);
    w.U16(500);
    w.U16(400); // weight
    w.U16(5);
    w.U16(0);
    w.Zeros(2 * 10); // sub- and superscript, strikeout
    w.U16(0);
    w.Zeros(10); // panose
    w.U32(1);    // Basic Latin
    w.Zeros(12);
    w.Zeros(4); // vendor
    w.U16(0x40);
    w.U16(0x20);
    w.U16(0xFFFF);
    w.U16(800);
    w.U16(uint16_t(-200));
    w.U16(0);
    w.U16(800);
    w.U16(200);
    w.U32(symbol ? 0x80000000u : 1u); // code pages: symbol or Latin 1
    w.U32(0);
    return w.bytes;
}

std::vector<uint8_t> Post()
{
    Writer w;
    w.U32(0x00030000);
    w.Zeros(4);
    w.U16(uint16_t(-100));
    w.U16(50);
    w.Zeros(20);
    return w.bytes;
}

uint32_t Checksum(const std::vector<uint8_t>& table)
{
    uint32_t sum = 0;
    // Adds big-endian 32-bit words modulo 2^32, with a short last word padded by zeros: 01 02 03
    // 04 05 gives 0x06020304.
    for (size_t i = 0; i < table.size(); i += 4) {
        uint32_t word = 0;
        for (size_t k = 0; k < 4; ++k)
            word = (word << 8) | (i + k < table.size() ? table[i + k] : 0);
        sum += word;
    }
    return sum;
}

} // namespace

std::vector<uint8_t> MakeBoxFont(std::u16string_view family, bool symbolEncoded, std::u16string_view characters)
{
    const std::vector<uint8_t> glyph = Glyph();
    Writer loca;
    // Short offsets are stored halved, so the glyph's length has to be even: its 34 bytes are
    // written as 17. Equal first and second entries make glyph 0 empty.
    loca.U16(0);
    loca.U16(0);
    loca.U16(uint32_t(glyph.size() / 2));
    Writer hmtx;
    hmtx.U16(1000);
    hmtx.U16(0);
    hmtx.U16(1000);
    // The left bearing equals the box's xMin.
    hmtx.U16(100);
    std::map<std::string, std::vector<uint8_t>> tables = {
        {"OS/2", Os2(symbolEncoded)}, {"cmap", Cmap(symbolEncoded, characters)}, {"glyf", glyph},
        {"head", Head()}, {"hhea", Hhea()}, {"hmtx", hmtx.bytes}, {"loca", loca.bytes}, {"maxp", Maxp()},
        {"name", Name(family)}, {"post", Post()},
    };
    Writer font;
    font.U32(0x00010000);
    font.U16(uint32_t(tables.size()));
    // Search fields for ten tables: 8 is the largest power of two that fits, giving 8 * 16 = 128,
    // log 3 and the rest, 32. They hold for 8 to 15 tables only.
    font.U16(128);
    font.U16(3);
    font.U16(uint32_t(tables.size()) * 16 - 128);
    uint32_t offset = 12 + 16 * uint32_t(tables.size());
    // The map keeps the tags sorted, as the directory needs, and the second loop walks it in the
    // same order, so the offsets meet their data.
    for (const auto& [tag, table] : tables) {
        for (char c : tag)
            font.U8(uint8_t(c));
        font.U32(Checksum(table));
        font.U32(offset);
        font.U32(uint32_t(table.size()));
        // Tables start on 4-byte bounds: the 34-byte glyph takes up 36, while its directory entry
        // keeps the true length.
        offset += (uint32_t(table.size()) + 3) & ~3u;
    }
    for (const auto& [tag, table] : tables) {
        font.bytes.insert(font.bytes.end(), table.begin(), table.end());
        font.Zeros(((table.size() + 3) & ~size_t(3)) - table.size());
    }
    return font.bytes;
}

} // namespace quarro::test
