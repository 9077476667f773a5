// Checked reading of the display program's records where they lie.
//
// The display program is used in place: objects built from its records keep
// pointers into the loaded bytes. Records follow each other without
// alignment (pixel data and WAV images have any length), so a field or a
// text can start at any byte; every read here goes byte-wise through memcpy
// and never through a cast pointer. All positions are 64-bit so that sums of
// 32-bit fields taken from the file cannot wrap.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

// A NUL-terminated UTF-16LE text inside the display program; length in
// units, without the terminator.
class RecordText {
public:
    RecordText() = default;
    RecordText(const uint8_t* bytes, uint32_t length) : bytes_(bytes), length_(length) {}

    uint32_t size() const { return length_; }
    bool empty() const { return length_ == 0; }
    const uint8_t* bytes() const { return bytes_; }

    char16_t operator[](uint32_t index) const
    {
        assert(index < length_);
        return static_cast<char16_t>(bytes_[2 * index] | (bytes_[2 * index + 1] << 8));
    }

    std::u16string ToString() const;
    bool Contains(std::u16string_view needle) const;

private:
    const uint8_t* bytes_ = nullptr;
    uint32_t length_ = 0;
};

// An array of little-endian u32 inside the display program (the element
// list of a page, the item order of a list).
class RecordU32Array {
public:
    RecordU32Array() = default;
    RecordU32Array(const uint8_t* bytes, uint32_t count) : bytes_(bytes), count_(count) {}

    uint32_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

    uint32_t operator[](uint32_t index) const
    {
        assert(index < count_);
        uint32_t value;
        std::memcpy(&value, bytes_ + 4 * static_cast<size_t>(index), sizeof value);
        return value;
    }

private:
    const uint8_t* bytes_ = nullptr;
    uint32_t count_ = 0;
};

// The loaded program's bytes with bounds tests. The read functions do not
// test bounds themselves: each loader tests a record's whole extent with
// Contains once and then reads its fields.
class FileReader {
public:
    explicit FileReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    uint64_t size() const { return bytes_.size(); }
    const uint8_t* At(uint64_t offset) const { return bytes_.data() + offset; }

    bool Contains(uint64_t offset, uint64_t length) const
    {
        return offset <= bytes_.size() && length <= bytes_.size() - offset;
    }

    uint8_t U8(uint64_t offset) const
    {
        assert(Contains(offset, 1));
        return bytes_[offset];
    }
    uint16_t U16(uint64_t offset) const { return Read<uint16_t>(offset); }
    int16_t S16(uint64_t offset) const { return Read<int16_t>(offset); }
    uint32_t U32(uint64_t offset) const { return Read<uint32_t>(offset); }
    int32_t I32(uint64_t offset) const { return Read<int32_t>(offset); }

    // The NUL-terminated text at offset; false when the offset lies outside
    // the file or no terminator comes before the end.
    bool Text(uint64_t offset, RecordText* out) const;

private:
    template <typename T>
    T Read(uint64_t offset) const
    {
        assert(Contains(offset, sizeof(T)));
        T value;
        std::memcpy(&value, bytes_.data() + offset, sizeof value);
        return value;
    }

    std::span<const uint8_t> bytes_;
};
