// JPEG pictures decoded from memory, top row first, as RGB565 or as 24-bit
// B, G, R rows, through libjpeg-turbo's own output formats. One decoder object is used by one thread at a time (each
// camera window has its own; the picture fetcher decodes under its lock).
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

class CJPEGDecoder {
public:
    virtual bool ReadHeader(const uint8_t* data, uint32_t size, uint32_t* width, uint32_t* height) = 0;
    virtual bool Decode(const uint8_t* data, uint32_t size, uint8_t* destination, uint32_t maxWidth,
                        uint32_t maxHeight, bool bgr24) = 0;
    virtual ~CJPEGDecoder() = default;
    virtual void Init() {}
};

class CJPEGDecoderIJG : public CJPEGDecoder {
public:
    static constexpr uint32_t kMaxWidth = 4096;

    CJPEGDecoderIJG();
    ~CJPEGDecoderIJG() override;
    CJPEGDecoderIJG(const CJPEGDecoderIJG&) = delete;
    CJPEGDecoderIJG& operator=(const CJPEGDecoderIJG&) = delete;

    // The picture's size; false when the data is no JPEG or the picture is
    // larger than the decoders accept. The object is fresh afterwards.
    bool ReadHeader(const uint8_t* data, uint32_t size, uint32_t* width, uint32_t* height) override;

    // Decodes into destination, which holds maxHeight rows of
    // ((3 or 2) x maxWidth + 3) & ~3 bytes: columns beyond maxWidth are cut
    // and rows beyond maxHeight are read and dropped. Pictures wider than
    // kMaxWidth are refused. False on any library error or warning, and when
    // the data ends before the last row (the rows decoded so far stay).
    bool Decode(const uint8_t* data, uint32_t size, uint8_t* destination, uint32_t maxWidth, uint32_t maxHeight,
                bool bgr24) override;

    // Destroys and recreates the library object with this decoder's error
    // and source managers.
    void Init() override;

    struct ErrorManager {
        jpeg_error_mgr base;
        jmp_buf jump;
    };

private:
    void PointSource(const uint8_t* data, uint32_t size);

    jpeg_decompress_struct decompress_;
    ErrorManager errors_;
    jpeg_source_mgr source_;
    bool created_ = false;
    uint8_t row_[kMaxWidth * 3];
};
