// PNG pictures decoded from memory into the display image formats, bottom
// row first. Opaque pictures become RGB565 (format 2) or, with
// kPngOpaqueBgr24, 24-bit B, G, R (format 6), rows padded to 4 bytes;
// pictures with alpha (an alpha channel or a tRNS chunk) become 3 bytes of
// alpha and premultiplied RGB565 (format 4, rows padded to 4 bytes) or, with
// kPngAlphaBgra32, premultiplied B, G, R, A (format 8, rows of 4 x width).
#pragma once

#include <png.h>

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kPngOpaqueBgr24 = 1u << 1;
inline constexpr uint32_t kPngAlphaBgra32 = 1u << 3;

// The picture's size; false when libpng refuses the header or the picture is
// larger than the decoders accept.
bool PngGetInfo(const uint8_t* data, uint32_t size, uint32_t* width, uint32_t* height);

// Bytes of the decoded picture for its kind and the flags.
size_t PngDecodedSize(uint32_t width, uint32_t height, bool hasAlpha, uint32_t flags);

// Decodes into destination of destinationSize bytes. width and height must
// be the picture's own (as PngGetInfo gave them), and destinationSize must
// hold the decoded picture (PngDecodedSize), else nothing is written.
// Interlaced pictures are decoded whole, then converted. False on any
// library error, a buffer that ends early included ("Read Error").
bool PngDecode(const uint8_t* data, uint32_t size, uint8_t* destination, size_t destinationSize, uint32_t width,
               uint32_t height, uint8_t* hasAlpha, uint32_t flags);

// libpng's read callback over the memory source: a request past the end of
// the data raises the libpng error "Read Error".
void PngMemRead(png_structp png, png_bytep out, png_size_t length);
