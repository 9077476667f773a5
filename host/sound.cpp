/*
 * Plays WAV sounds one at a time on a background thread. ParseWav checks an image and finds its
 * samples, Player::Play copies them into a Voice and leaves it in pending_, and Run takes it from
 * there and feeds it to a SoundSink in small chunks. mutex_ guards what callers and the thread
 * share, and changed_ announces new work, finished voices and shutdown. A sink gets Begin, then
 * Write for each chunk, then End, all on the sound thread, while Interrupt comes from whichever
 * thread asks for the stop.
 */
#include "host/sound.h"

#include "host/clock.h"
#include "host/resources.h"
#include "host/thread.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <pulse/error.h>
#include <pulse/simple.h>

namespace host {
namespace {

uint32_t ReadLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t ReadLe16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Keeps time like a device would, without a device: a sound lasts as long
// as its samples take to play, unless a stop interrupts the wait.
void PaceLikePlayback(const SoundFormat& format, size_t bytes, const Event& interrupted)
{
    const uint32_t rate = format.BytesPerSecond();
    // The product is formed in 64 bits because 32 bits would overflow above 4294967 bytes. The
    // result is rounded down: 440 bytes at 44100 bytes per second wait 9 ms. A rate of 0 skips the
    // wait and the division.
    if (rate != 0)
        interrupted.Wait(static_cast<uint32_t>(uint64_t(bytes) * 1000 / rate));
}

class SilentSink : public SoundSink {
public:
    bool Begin(const SoundFormat& format) override
    {
        format_ = format;
        // Clears a stop meant for the previous sound, which would otherwise cut short the first
        // wait of this one.
        interrupted_.Reset();
        return true;
    }
    bool Write(std::span<const uint8_t> samples) override
    {
        PaceLikePlayback(format_, samples.size(), interrupted_);
        return true;
    }
    void End(bool) override {}
    void Interrupt() override { interrupted_.Set(); }

private:
    SoundFormat format_;
    Event interrupted_ = Event::Create(false, false);
};

// PulseAudio through its simple API; falls back to silence for good when no
// server answers, so a machine without sound loses only the sound.
class PulseSink : public SoundSink {
public:
    ~PulseSink() override { Close(); }

    bool Begin(const SoundFormat& format) override
    {
        if (unavailable_)
            return silent_.Begin(format);
        // The stream stays open between sounds, so one in the same format starts without a new
        // connection.
        if (stream_ && format == format_)
            return true;
        Close();
        pa_sample_spec sample{};
        sample.format = format.bitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
        sample.rate = format.sampleRate;
        sample.channels = static_cast<uint8_t>(format.channels);
        // A short device buffer makes writes block in real time, so a stop
        // or a new sound is heard within a few tens of milliseconds.
        pa_buffer_attr buffer{};
        // The value -1 leaves a field to the server's default; only tlength is chosen here. A 25th
        // of a second is 40 ms, or 1764 bytes at 44100 bytes per second.
        buffer.maxlength = static_cast<uint32_t>(-1);
        buffer.tlength = format.BytesPerSecond() / 25;
        buffer.prebuf = static_cast<uint32_t>(-1);
        buffer.minreq = static_cast<uint32_t>(-1);
        buffer.fragsize = static_cast<uint32_t>(-1);
        int error = 0;
        stream_ = pa_simple_new(nullptr, "quarro", PA_STREAM_PLAYBACK, nullptr, "panel sound", &sample,
                                nullptr, &buffer, &error);
        if (!stream_) {
            // Not reset anywhere, so one failed connection keeps this sink silent for its whole
            // life. stream_ stays null, which is how Write and End know that silent_ is in use.
            unavailable_ = true;
            return silent_.Begin(format);
        }
        format_ = format;
        return true;
    }

    bool Write(std::span<const uint8_t> samples) override
    {
        if (!stream_)
            return silent_.Write(samples);
        int error = 0;
        return pa_simple_write(stream_, samples.data(), samples.size(), &error) == 0;
    }

    // Only the silent wait needs waking. A write to the stream is held up just for as long as the
    // short device buffer takes to make room.
    void Interrupt() override { silent_.Interrupt(); }

    void End(bool stopped) override
    {
        if (!stream_)
            return;
        int error = 0;
        // A flush throws away what is still queued, so a stopped sound ends at once; a drain waits
        // until the rest has been heard.
        if (stopped)
            pa_simple_flush(stream_, &error);
        else
            pa_simple_drain(stream_, &error);
    }

private:
    void Close()
    {
        if (stream_)
            pa_simple_free(stream_);
        stream_ = nullptr;
    }

    pa_simple* stream_ = nullptr;
    SoundFormat format_;
    bool unavailable_ = false;
    SilentSink silent_;
};

std::shared_ptr<SoundSink> MakeDefaultSink()
{
    const char* choice = std::getenv("QUARRO_SOUND");
    if (choice && std::strcmp(choice, "silent") == 0)
        return std::make_shared<SilentSink>();
    return std::make_shared<PulseSink>();
}

// Owns a copy of the samples, because a WavSound only points into the caller's image and an
// asynchronous sound can outlast that call.
struct Voice {
    uint64_t serial = 0;
    bool cancelled = false;
    SoundFormat format;
    std::vector<uint8_t> samples;
};

// The one voice. The thread plays a voice in chunks of about 10 ms and looks
// for a stop request between chunks, so a stop takes effect within a chunk.
class Player {
public:
    ~Player()
    {
        {
            std::lock_guard lock(mutex_);
            // Both flags are needed: stopRequested_ makes PlayVoice leave its loop, and quit_ then
            // ends Run instead of letting it wait for more work.
            quit_ = true;
            stopRequested_ = true;
        }
        changed_.notify_all();
        thread_.Join();
    }

    bool Play(const WavSound& sound, uint32_t flags)
    {
        std::unique_lock lock(mutex_);
        StartThreadLocked();
        if ((flags & kSoundNoStop) && Busy())
            return false;
        // The wait releases the mutex, so another caller may slip its own voice in first. Looking
        // again and repeating the stop handles that, and pending_ is empty when the loop ends.
        while (Busy()) {
            RequestStopLocked();
            changed_.wait(lock);
        }
        auto voice = std::make_unique<Voice>();
        voice->serial = nextSerial_++;
        voice->format = sound.format;
        voice->samples.assign(sound.samples.begin(), sound.samples.end());
        const uint64_t serial = voice->serial;
        pending_ = std::move(voice);
        changed_.notify_all();
        // Serials only grow and voices finish in order, so ">=" still holds if a later voice has
        // finished before this caller wakes up. A cancelled voice counts as finished too, so the
        // caller is not left waiting.
        if (!(flags & kSoundAsync))
            changed_.wait(lock, [&] { return finishedThrough_ >= serial; });
        return true;
    }

    void Stop()
    {
        std::lock_guard lock(mutex_);
        RequestStopLocked();
        changed_.notify_all();
    }

    void SetSink(std::shared_ptr<SoundSink> sink)
    {
        std::lock_guard lock(mutex_);
        // A voice already playing keeps its old sink; the new one serves from the next voice on. A
        // null sink makes Run create the default again.
        sink_ = std::move(sink);
    }

private:
    // Needs mutex_ held. It covers both a voice waiting for the thread and one being played.
    bool Busy() const { return playing_ || pending_; }

    void RequestStopLocked()
    {
        stopRequested_ = true;
        // Run overwrites stopRequested_ when it takes a voice, so a stop for one still waiting has
        // to be noted on the voice itself.
        if (pending_)
            pending_->cancelled = true;
        // Runs with mutex_ held and possibly during a Write on the sound thread, so a sink's
        // Interrupt must not call back into the player.
        if (playing_ && playingSink_)
            playingSink_->Interrupt();
    }

    void StartThreadLocked()
    {
        if (!thread_.IsStarted())
            thread_.Start([this] { return Run(); }, "SoundOut");
    }

    uint32_t Run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return quit_ || pending_; });
            if (quit_)
                return 0;
            // Taking the voice and setting playing_ happen under one lock, so Busy never sees a
            // gap between the two.
            std::unique_ptr<Voice> voice = std::move(pending_);
            playing_ = true;
            // Drops a stop that was asked for while nothing played, and keeps one aimed at this
            // voice.
            stopRequested_ = voice->cancelled;
            if (!sink_)
                sink_ = MakeDefaultSink();
            // This copy keeps the sink alive while the mutex is free, even if SetSink replaces
            // sink_ meanwhile.
            std::shared_ptr<SoundSink> sink = sink_;
            playingSink_ = sink;
            // PlayVoice takes the mutex for each check, so holding it here would deadlock; callers
            // also need it to ask for a stop.
            lock.unlock();
            PlayVoice(*voice, *sink);
            lock.lock();
            playingSink_.reset();
            playing_ = false;
            finishedThrough_ = voice->serial;
            changed_.notify_all();
        }
    }

    void PlayVoice(const Voice& voice, SoundSink& sink)
    {
        if (IsStopRequested() || !sink.Begin(voice.format))
            return;
        const uint32_t blockAlign = voice.format.channels * (voice.format.bitsPerSample / 8u);
        size_t chunk = voice.format.BytesPerSecond() / 100;
        // Whole sample frames only: at 44100 bytes per second with 2-byte frames, 441 is cut to
        // 440. The lower bound of one frame keeps the step from being 0, which would loop for
        // ever.
        chunk = std::max<size_t>(blockAlign, chunk - chunk % blockAlign);
        bool stopped = false;
        for (size_t offset = 0; offset < voice.samples.size(); offset += chunk) {
            if (IsStopRequested()) {
                stopped = true;
                break;
            }
            const size_t length = std::min(chunk, voice.samples.size() - offset);
            if (!sink.Write(std::span(voice.samples).subspan(offset, length)))
                break;
        }
        // Asks once more, so a stop that arrives during the last chunk also ends with a flush and
        // not a drain.
        sink.End(stopped || IsStopRequested());
    }

    bool IsStopRequested()
    {
        std::lock_guard lock(mutex_);
        return stopRequested_;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::unique_ptr<Voice> pending_;
    bool playing_ = false;
    bool stopRequested_ = false;
    bool quit_ = false;
    uint64_t nextSerial_ = 1;
    uint64_t finishedThrough_ = 0;
    std::shared_ptr<SoundSink> sink_;
    std::shared_ptr<SoundSink> playingSink_;
    Thread thread_;
};

Player& ThePlayer()
{
    // Made on first use. Its destructor at program exit stops and joins the sound thread.
    static Player player;
    return player;
}

} // namespace

bool ParseWav(std::span<const uint8_t> image, WavSound* sound)
{
    if (image.size() < 12 || std::memcmp(image.data(), "RIFF", 4) != 0 ||
        std::memcmp(image.data() + 8, "WAVE", 4) != 0)
        return false;
    // The size field leaves out the first 8 bytes. Widening it before adding 8 avoids a 32-bit
    // wrap, and the smaller of the two ends keeps every later read inside the image.
    const size_t riffEnd = std::min<size_t>(image.size(), size_t(ReadLe32(image.data() + 4)) + 8);
    bool haveFormat = false;
    size_t position = 12;
    while (position + 8 <= riffEnd) {
        const uint8_t* chunk = image.data() + position;
        const size_t available = riffEnd - position - 8;
        // A chunk that claims more than is left is cut to what is there, so a truncated file still
        // plays as far as it goes.
        const size_t length = std::min<size_t>(ReadLe32(chunk + 4), available);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // The fields read below reach up to the 16th byte of the chunk's body. Format 1 is
            // plain PCM; others are turned down.
            if (length < 16 || ReadLe16(chunk + 8) != 1)
                return false;
            sound->format.channels = ReadLe16(chunk + 10);
            sound->format.sampleRate = ReadLe32(chunk + 12);
            sound->format.bitsPerSample = ReadLe16(chunk + 22);
            const SoundFormat& format = sound->format;
            // These limits also give PlayVoice frames of 1, 2 or 4 bytes, so its division by the
            // frame size is never by zero.
            if (format.channels < 1 || format.channels > 2 || format.sampleRate < 1000 ||
                format.sampleRate > 192000 || (format.bitsPerSample != 8 && format.bitsPerSample != 16))
                return false;
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat)
                return false;
            const size_t blockAlign = size_t(sound->format.channels) * (sound->format.bitsPerSample / 8u);
            // The samples are a view into image, which must outlive sound. A partial frame at the
            // end is dropped: 1003 bytes with 4-byte frames give 1000.
            sound->samples = image.subspan(position + 8, length - length % blockAlign);
            return true;
        }
        // Chunks start at even offsets, so an odd length is followed by a padding byte: a length
        // of 17 moves on by 8 + 17 + 1 = 26.
        position += 8 + length + (length & 1);
    }
    return false;
}

bool PlaySoundMemory(std::span<const uint8_t> image, uint32_t flags)
{
    WavSound sound;
    if (!ParseWav(image, &sound)) {
        // A sound that cannot be parsed still silences the current one, as a playable one would,
        // unless kSoundNoStop is given.
        if (!(flags & kSoundNoStop))
            StopSound();
        return false;
    }
    return ThePlayer().Play(sound, flags);
}

bool PlaySoundResource(uint32_t id, uint32_t flags)
{
    // A missing resource yields no bytes, which ParseWav rejects, so it takes the same path as a
    // damaged sound.
    return PlaySoundMemory(FindResource("WAVE", id), flags);
}

void StopSound()
{
    ThePlayer().Stop();
}

void SetSoundSink(std::shared_ptr<SoundSink> sink)
{
    ThePlayer().SetSink(std::move(sink));
}

bool RecordingSoundSink::Begin(const SoundFormat& format)
{
    std::lock_guard lock(mutex_);
    format_ = format;
    interrupted_.Reset();
    Played played;
    played.format = format;
    played.startTick = TickCount();
    // Write and End work on the last entry, so each sound must pass through here first.
    history_.push_back(std::move(played));
    return true;
}

bool RecordingSoundSink::Write(std::span<const uint8_t> samples)
{
    SoundFormat format;
    {
        std::lock_guard lock(mutex_);
        history_.back().samples.insert(history_.back().samples.end(), samples.begin(), samples.end());
        format = format_;
    }
    // Waits outside the lock, so History can be read while a sound is being paced.
    PaceLikePlayback(format, samples.size(), interrupted_);
    return true;
}

void RecordingSoundSink::Interrupt()
{
    // Takes no lock, so a stop does not have to wait for a copy of the history to finish.
    interrupted_.Set();
}

void RecordingSoundSink::End(bool stopped)
{
    std::lock_guard lock(mutex_);
    history_.back().finished = true;
    history_.back().stopped = stopped;
}

std::vector<RecordingSoundSink::Played> RecordingSoundSink::History() const
{
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, which later sounds do not change.
    return history_;
}

} // namespace host
