/*
 * Keeps a copy of the last picture block handed over and, with the screen on and a GUI application
 * running, also turns it into an image for the desktop's clipboard. Reading back uses that copy
 * alone, so what other programs put on the clipboard is not seen. The copy is a plain global with
 * no lock, so calls must not overlap.
 */
#include "host/clipboard.h"

#include "host/gdi_bitmap.h"
#include "host/window.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>

#include <cstring>

namespace host {

namespace {

std::vector<uint8_t> g_lastDib;

// Little-endian; the caller must have checked that offset + 4 bytes exist.
uint32_t ReadU32(std::span<const uint8_t> bytes, size_t offset)
{
    return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16 |
           uint32_t(bytes[offset + 3]) << 24;
}

// The block's pixels as a top-down image; null for a block that is not a
// 32-bit bottom-up bitmap of its stated size.
QImage ImageOfDib(std::span<const uint8_t> dib)
{
    constexpr size_t kHeader = 40;
    if (dib.size() < kHeader)
        return {};
    const int32_t width = int32_t(ReadU32(dib, 4)), height = int32_t(ReadU32(dib, 8));
    const uint16_t bits = uint16_t(dib[14] | dib[15] << 8);
    if (width <= 0 || height <= 0 || bits != 32 || width > kMaxBitmapSide || height > kMaxBitmapSide)
        return {};
    const size_t stride = size_t(width) * 4;
    const size_t offset = ReadU32(dib, 0);
    // The size is compared with offset first, so the subtraction cannot wrap. A 2 by 2 picture
    // with offset 40 has a stride of 8 and needs 56 bytes.
    if (offset < kHeader || dib.size() < offset || dib.size() - offset < stride * size_t(height))
        return {};
    QImage image(width, height, QImage::Format_RGB32);
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(image.scanLine(height - 1 - y), dib.data() + offset + stride * size_t(y), stride);
    return image;
}

} // namespace

bool SetClipboardDib(std::span<const uint8_t> dib)
{
    // Kept before any check, so a block refused below can still be read back.
    g_lastDib.assign(dib.begin(), dib.end());
    if (!ScreenEnabled() || !qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return true;
    const QImage image = ImageOfDib(dib);
    if (image.isNull())
        return false;
    QGuiApplication::clipboard()->setImage(image);
    return true;
}

std::vector<uint8_t> ClipboardDib()
{
    return g_lastDib;
}

void ClearClipboard()
{
    g_lastDib.clear();
    if (ScreenEnabled() && qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QGuiApplication::clipboard()->clear();
}

} // namespace host
