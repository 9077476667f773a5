// The sounds stored in the display program: one complete WAV file image per
// sound record, used where it lies.
#pragma once

#include "panel/model/record_reader.h"

#include <cstdint>
#include <span>

inline constexpr uint32_t kSoundRecordHeadSize = 8;

// A sound table entry: the WAV image of one sound record, empty for a
// record whose length is 0 (its index plays nothing).
struct DataFileSound {
    std::span<const uint8_t> wav;

    bool IsEmpty() const { return wav.empty(); }
};

// Reads the sound record at offset. False when the record or its WAV image
// reaches outside the file, or when the image's RIFF header claims more
// bytes than the record holds, which would make a player read past it.
bool LoadSoundRecord(const FileReader& file, uint64_t offset, DataFileSound* sound);
