// Playing the display program's sounds and the built-in click, and the
// rule that picks the click sound of a press.
//
// Sounds go to the host's one voice: a sound played asynchronously does not
// interrupt one that still plays (it is dropped instead); a synchronous one
// stops what plays and returns when it has ended. Safe from any thread: the
// page view and the sound workers of processor requests both play.
#pragma once

#include "panel/model/sounds.h"

#include <cstdint>

class CDataFile;

// The program's own click: resource WAVE 112.
inline constexpr uint32_t kClickSoundResourceId = 112;

// Plays a sound table entry; an empty entry plays nothing. False when
// nothing was played (empty, unplayable, or dropped because another sound
// plays).
bool PlayDataFileSound(const DataFileSound& sound, bool async);

// Stops whatever this process plays.
void StopSound();

// Stateless; the platform context's member and a direct call are the same.
class CSoundPlayer {
public:
    static bool PlayClick(bool async);
};

// Which sound a press of an element or a list item makes.
enum class ClickSoundKind { None, DataFile, BuiltIn };

struct ClickSoundChoice {
    ClickSoundKind kind = ClickSoundKind::None;
    uint32_t index = 0; // the sound record, for DataFile
    bool operator==(const ClickSoundChoice&) const = default;
};

// silent: the element's flags bit 1; ownSound: its sound index (-1 the
// default, -2 none); defaultSound: the settings block's default click sound
// (-1 the built-in click, -2 none). Indexes are compared unsigned, so a
// negative index other than those never names a record: it gives the
// built-in click.
ClickSoundChoice ChooseClickSound(bool silent, int32_t ownSound, int32_t defaultSound, uint32_t soundCount);

// Plays a choice from the program's sounds; false when nothing played.
bool PlayClickSound(const ClickSoundChoice& choice, const CDataFile& program, bool async);
