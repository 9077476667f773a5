/*
 * Turns a press into at most one sound in two steps. ChooseClickSound decides from indexes and the
 * record count alone, and PlayClickSound then carries the choice out with a record of the program
 * or the built-in click. Both ways of playing build their flags in PlayFlags, so the async rule is
 * the same for either.
 */
#include "panel/view/sounds.h"

#include "host/sound.h"
#include "panel/model/data_file.h"

namespace {

// Async presses must not cut a sound that plays, so they ask for NOSTOP.
uint32_t PlayFlags(uint32_t source, bool async)
{
    return async ? source | host::kSoundAsync | host::kSoundNoStop : source;
}

} // namespace

bool PlayDataFileSound(const DataFileSound& sound, bool async)
{
    if (sound.IsEmpty())
        return false;
    return host::PlaySoundMemory(sound.wav, PlayFlags(host::kSoundMemory, async));
}

void StopSound()
{
    host::StopSound();
}

bool CSoundPlayer::PlayClick(bool async)
{
    return host::PlaySoundResource(kClickSoundResourceId, PlayFlags(host::kSoundResource, async));
}

ClickSoundChoice ChooseClickSound(bool silent, int32_t ownSound, int32_t defaultSound, uint32_t soundCount)
{
    // A default of none also silences an element with its own valid index: ownSound 2 with
    // defaultSound -2 gives no sound.
    if (silent || defaultSound == kSoundNone || ownSound == kSoundNone)
        return {};
    const int32_t index = ownSound != kSoundDefault ? ownSound : defaultSound;
    // With ownSound -1, defaultSound 3 and five records this picks record 3; with only three
    // records it falls through to the built-in click.
    if (index != kSoundDefault && static_cast<uint32_t>(index) < soundCount)
        return {ClickSoundKind::DataFile, static_cast<uint32_t>(index)};
    return {ClickSoundKind::BuiltIn, 0};
}

bool PlayClickSound(const ClickSoundChoice& choice, const CDataFile& program, bool async)
{
    switch (choice.kind) {
    case ClickSoundKind::DataFile: return PlayDataFileSound(program.Sound(choice.index), async);
    case ClickSoundKind::BuiltIn: return CSoundPlayer::PlayClick(async);
    default: return false;
    }
}
