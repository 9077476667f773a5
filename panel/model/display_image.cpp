/*
 * Reads an image record in two bounds-checked steps, first the head and then the pixel bytes it
 * announces, and sets no field unless both lie inside the file. The pixels are not copied, so the
 * file's bytes must outlive the image. HasCompleteData then tells whether uncompressed pixels
 * suffice for the stated size.
 */
#include "panel/model/display_image.h"

bool CDisplayImage::LoadFromRecord(const FileReader& file, uint64_t offset, bool wantAlphaForImage)
{
    if (!file.Contains(offset, kImageRecordHeadSize))
        return false;
    const uint32_t dataLength = file.U32(offset + 16);
    if (!file.Contains(offset + kImageRecordHeadSize, dataLength))
        return false;
    width = file.U32(offset + 4);
    height = file.U32(offset + 8);
    format = file.U32(offset + 12);
    size = dataLength;
    transparent = file.U32(offset + 20);
    data = file.At(offset + kImageRecordHeadSize);
    keepsPixels = format == kImageAlphaRgb565 || format == kImageAlphaRgb565Zlib || format == kImageBgra32 ||
                  format == kImageBgra32Zlib;
    topDown = false;
    wantAlpha = wantAlphaForImage;
    converted = false;
    return true;
}

bool CDisplayImage::HasCompleteData() const
{
    if (!IsKnownImageFormat(format))
        return false;
    if (IsCompressedImageFormat(format))
        return true;
    const uint64_t stride = DisplayImageStride(format, width);
    // stride x height can exceed 64 bits; compare by division instead.
    return height == 0 || stride <= size / height;
}
