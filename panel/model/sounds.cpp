#include "panel/model/sounds.h"

bool LoadSoundRecord(const FileReader& file, uint64_t offset, DataFileSound* sound)
{
    *sound = DataFileSound();
    if (!file.Contains(offset, kSoundRecordHeadSize))
        return false;
    const uint32_t length = file.U32(offset + 4);
    const uint64_t start = offset + kSoundRecordHeadSize;
    if (!file.Contains(start, length))
        return false;
    if (length == 0)
        return true;
    // Data that is not a RIFF image is kept: the player refuses it. A RIFF
    // size counts the bytes after its own eight.
    if (length >= 8 && file.U8(start) == 'R' && file.U8(start + 1) == 'I' && file.U8(start + 2) == 'F' &&
        file.U8(start + 3) == 'F') {
        const uint64_t riffBytes = uint64_t{file.U32(start + 4)} + 8;
        if (riffBytes > length)
            return false;
    }
    sound->wav = std::span<const uint8_t>(file.At(start), length);
    return true;
}
