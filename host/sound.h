// Sound playback with the semantics the panel relies on.
//
// One voice per process. A new sound stops the one playing, unless it asks
// not to (kSoundNoStop), in which case it fails at once while another plays.
// A synchronous call returns when its sound has ended or was stopped.
// Sounds are complete WAV images (PCM, 8 or 16 bits, one or two channels),
// read only within the bytes the caller gives. Every call is safe from any
// thread.
//
// Output goes to a sink: PulseAudio when a server answers, else a silent
// sink that keeps time as if the sound played. Tests install a
// RecordingSoundSink, which paces itself by the process clock, so a virtual
// clock drives playback.
#pragma once

#include "host/sync.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace host {

inline constexpr uint32_t kSoundSync = 0x0;
inline constexpr uint32_t kSoundAsync = 0x1;
inline constexpr uint32_t kSoundMemory = 0x4;
inline constexpr uint32_t kSoundNoStop = 0x10;
inline constexpr uint32_t kSoundResource = 0x40004;

struct SoundFormat {
    uint32_t sampleRate = 0;
    uint16_t channels = 0;
    uint16_t bitsPerSample = 0;

    uint32_t BytesPerSecond() const { return sampleRate * channels * (bitsPerSample / 8u); }
    bool operator==(const SoundFormat&) const = default;
};

struct WavSound {
    SoundFormat format;
    std::span<const uint8_t> samples; // inside the image given to ParseWav
};

// Parses a WAV image. Refuses (false) what cannot be played: no RIFF/WAVE,
// chunks running past the given bytes (a RIFF or chunk size larger than the
// bytes is cut to them), formats other than 8- or 16-bit PCM with one or two
// channels, or no data chunk.
bool ParseWav(std::span<const uint8_t> image, WavSound* sound);

// Plays a WAV image from memory (kSoundMemory) or the program's resource
// "WAVE" id (PlaySoundResource); flags combine kSoundAsync and kSoundNoStop.
bool PlaySoundMemory(std::span<const uint8_t> image, uint32_t flags);
bool PlaySoundResource(uint32_t id, uint32_t flags);
// Stops whatever this process plays.
void StopSound();

class SoundSink {
public:
    virtual ~SoundSink() = default;
    // Starts one sound; false refuses it.
    virtual bool Begin(const SoundFormat& format) = 0;
    // Plays the next samples; blocks for about their playing time.
    virtual bool Write(std::span<const uint8_t> samples) = 0;
    // Ends the sound: waits until it has played out, or drops what is
    // still queued when it was stopped.
    virtual void End(bool stopped) = 0;
    // Asks a Write in progress to return early because the sound stops.
    // Called from another thread.
    virtual void Interrupt() {}
};

// Installs the sink for the next sounds (null returns to the default).
// The sound playing finishes on the sink it began on.
void SetSoundSink(std::shared_ptr<SoundSink> sink);

// A silent sink that remembers what was played. Time passes by the process
// clock as the samples play.
class RecordingSoundSink : public SoundSink {
public:
    struct Played {
        SoundFormat format;
        std::vector<uint8_t> samples;
        uint32_t startTick = 0;
        bool finished = false; // End was called
        bool stopped = false;  // ended early by a stop or a new sound
    };

    bool Begin(const SoundFormat& format) override;
    bool Write(std::span<const uint8_t> samples) override;
    void End(bool stopped) override;
    void Interrupt() override;

    std::vector<Played> History() const;

private:
    mutable std::mutex mutex_;
    std::vector<Played> history_;
    SoundFormat format_;
    Event interrupted_ = Event::Create(false, false);
};

} // namespace host
