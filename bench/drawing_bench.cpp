// The drawing layer's two hottest copies against the plain memory
// operations on the same bytes: an 800 x 480 RGB565 BitBlt against memcpy
// and a FillRect against memset. Then a button's label drawn again (the
// kept line is blended) and new labels (each line is shaped and painted).
#include "host/gdi.h"
#include "host/text.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int32_t kWidth = 800, kHeight = 480;
// 800 * 2 * 480 = 768000 bytes. A row of 1600 bytes is already a multiple of 4, so there is no
// padding and the plain memory operations cover exactly the same bytes.
constexpr size_t kBytes = size_t(kWidth) * 2 * kHeight;

// Owns a 16-bit bitmap and the device context it is selected into; bits points at the pixels and
// is valid as long as the bitmap. It must not be copied, as both copies would release the same
// handles.
struct Section {
    host::HBITMAP bitmap;
    host::HDC dc;
    void* bits = nullptr;
    Section()
    {
        // The negative height makes the rows run from the top down; the three masks are red, green
        // and blue in 5, 6 and 5 bits.
        host::BitmapInfo info{kWidth, -kHeight, 16, host::BI_BITFIELDS, 0xF800, 0x07E0, 0x001F};
        bitmap = host::CreateDIBSection(nullptr, info, &bits);
        dc = host::CreateCompatibleDC(nullptr);
        host::SelectObject(dc, bitmap);
    }
    ~Section()
    {
        // The context goes first, because the bitmap is still selected into it.
        host::DeleteDC(dc);
        host::DeleteObject(bitmap);
    }
};

void BitBlt565(benchmark::State& state)
{
    Section source, target;
    std::memset(source.bits, 0x5A, kBytes);
    for (auto _ : state) {
        host::BitBlt(target.dc, 0, 0, kWidth, kHeight, source.dc, 0, 0, host::SRCCOPY);
        // Makes the compiler treat the written pixels as read, so that it cannot drop copies whose
        // result nobody uses.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BitBlt565);

void Memcpy565(benchmark::State& state)
{
    // Both vectors are filled on construction, so their memory has been written to before the
    // timing starts.
    std::vector<uint8_t> source(kBytes, 0x5A), target(kBytes);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), kBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(Memcpy565);

void FillRect565(benchmark::State& state)
{
    Section target;
    // In 5-6-5 bits this colour is 2, 8 and 6, that is 0x1106. Its two bytes differ, so the fill
    // has to repeat a 16-bit value where memset repeats a single byte.
    host::HBRUSH brush = host::CreateSolidBrush(host::RGB(0x10, 0x20, 0x30));
    const host::RECT all{0, 0, kWidth, kHeight};
    for (auto _ : state) {
        host::FillRect(target.dc, all, brush);
        benchmark::ClobberMemory();
    }
    host::DeleteObject(brush);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(FillRect565);

void Memset565(benchmark::State& state)
{
    std::vector<uint8_t> target(kBytes);
    for (auto _ : state) {
        std::memset(target.data(), 0x21, kBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(Memset565);

// Selects a font into a borrowed context for the object's lifetime. Declare it after the Section
// it draws on: destructors run in reverse order, and this one still needs the context.
struct LabelFont {
    host::HFONT font;
    host::HFONT previous;
    host::HDC dc;
    LabelFont(host::HDC target, int32_t height) : dc(target)
    {
        host::LOGFONT logFont;
        // A negative height asks for the height of the characters themselves, a positive one for
        // the height of the line cell.
        logFont.lfHeight = -height;
        logFont.lfWeight = host::FW_NORMAL;
        const std::u16string_view face = u"Liberation Sans";
        std::copy(face.begin(), face.end(), logFont.lfFaceName);
        font = host::CreateFontIndirect(logFont);
        previous = host::SelectObject(dc, font);
        host::SetBkMode(dc, host::TRANSPARENT);
        host::SetTextColor(dc, host::RGB(255, 255, 255));
    }
    ~LabelFont()
    {
        // The old font is put back first, so the font being deleted is no longer selected.
        host::SelectObject(dc, previous);
        host::DeleteObject(font);
    }
};

constexpr uint32_t kLabelFormat = host::DT_CENTER | host::DT_VCENTER | host::DT_SINGLELINE;

void DrawTextKeptLabel(benchmark::State& state)
{
    Section target;
    LabelFont label(target.dc, int32_t(state.range(0)));
    const std::u16string_view text = u"Living room";
    for (auto _ : state) {
        // DrawText takes the rectangle by pointer, so each round starts with a fresh one. Text,
        // font and rectangle size stay the same, which lets the kept line be used again.
        host::RECT rect{2, 2, 78, 94};
        host::DrawText(target.dc, text.data(), int(text.size()), &rect, kLabelFormat);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(DrawTextKeptLabel)->Arg(16)->Arg(80);

void DrawTextNewLabels(benchmark::State& state)
{
    Section target;
    LabelFont label(target.dc, int32_t(state.range(0)));
    uint32_t counter = 0;
    for (auto _ : state) {
        // The counter makes each round's text differ from the one before, \"Room 0\", then \"Room
        // 1\", so no line kept from an earlier round fits. Building the string is part of the
        // measured time.
        const std::u16string text = u"Room " + host::Utf8ToUtf16(std::to_string(counter++));
        host::RECT rect{2, 2, 400, 200};
        host::DrawText(target.dc, text.data(), int(text.size()), &rect, kLabelFormat);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(DrawTextNewLabels)->Arg(16)->Arg(80);

} // namespace
