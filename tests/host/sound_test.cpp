/*
 * Checks the WAV parser and the sound player against images that MakeWav builds byte by byte from
 * a WavShape. The default shape is playable, and each parser case departs from it in a field or
 * two. The player tests replace the real output with a recording sink and run on a virtual clock,
 * so a sound moves on only when a test advances time. A sound reaches the sink from another
 * thread, so a test waits for its entry in the history before it looks at the entry.
 */
#include "host/clock.h"
#include "host/resources.h"
#include "host/sound.h"
#include "host/thread.h"

#include "tests/support/timer_settle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

using quarro::test::WaitUntil;

// Shifting gives little-endian order on any host: 16 becomes the bytes 0x10, 0, 0, 0.
void PutLe32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutLe16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// Takes exactly four characters and no terminator, so a shorter tag needs padding, as the blank in
// "fmt " shows.
void PutTag(std::vector<uint8_t>& out, const char* tag)
{
    out.insert(out.end(), tag, tag + 4);
}

struct WavShape {
    uint16_t formatTag = 1;
    uint16_t channels = 1;
    uint32_t rate = 8000;
    uint16_t bits = 16;
    uint32_t dataBytes = 160; // 10 ms at 8 kHz, 16-bit mono
    bool dataBeforeFormat = false;
    // Added to the size in the RIFF header only. No bytes are appended, so the header then claims
    // more than the image holds.
    uint32_t riffSizeExtra = 0;
    bool extraOddChunk = false;
};

// Builds the chunks apart and joins them last, so that their order can be swapped. Nothing is
// validated, because the tests need bad images too. An odd dataBytes gets no pad byte, which works
// while the data chunk comes last.
std::vector<uint8_t> MakeWav(const WavShape& shape)
{
    std::vector<uint8_t> format;
    PutTag(format, "fmt ");
    PutLe32(format, 16);
    PutLe16(format, shape.formatTag);
    PutLe16(format, shape.channels);
    PutLe32(format, shape.rate);
    // Bytes per second: 8000 * 1 * 16 / 8 = 16000 for the default shape.
    PutLe32(format, shape.rate * shape.channels * shape.bits / 8);
    // Bytes per frame: 2 for 16-bit mono, 4 for 16-bit stereo.
    PutLe16(format, static_cast<uint16_t>(shape.channels * shape.bits / 8));
    PutLe16(format, shape.bits);
    std::vector<uint8_t> data;
    PutTag(data, "data");
    PutLe32(data, shape.dataBytes);
    for (uint32_t i = 0; i < shape.dataBytes; ++i)
        data.push_back(static_cast<uint8_t>(i * 7));
    std::vector<uint8_t> body;
    PutTag(body, "WAVE");
    if (shape.extraOddChunk) {
        PutTag(body, "LIST");
        // The size leaves out the pad byte: four bytes follow, since RIFF chunks start at even
        // offsets. A parser that steps by 3 would read the next tag one byte early.
        PutLe32(body, 3);
        for (uint8_t byte : {1, 2, 3, 0})
            body.push_back(byte);
    }
    if (shape.dataBeforeFormat) {
        body.insert(body.end(), data.begin(), data.end());
        body.insert(body.end(), format.begin(), format.end());
    } else {
        body.insert(body.end(), format.begin(), format.end());
        body.insert(body.end(), data.begin(), data.end());
    }
    std::vector<uint8_t> wav;
    PutTag(wav, "RIFF");
    // The RIFF size counts what follows it, "WAVE" included: 4 + 24 + 168 = 196 for the default
    // shape, in an image of 204 bytes.
    PutLe32(wav, static_cast<uint32_t>(body.size()) + shape.riffSizeExtra);
    wav.insert(wav.end(), body.begin(), body.end());
    return wav;
}

TEST(ParseWav, AcceptsPlayablePcmAndRefusesTheRest)
{
    struct Case {
        const char* name;
        WavShape shape;
        bool accepted;
        size_t sampleBytes;
    };
    // The partial frame case has frames of 4 bytes, so 163 bytes hold 40 whole frames, 160 bytes,
    // and 3 are dropped. The 24-bit case has 150 bytes, which is 50 whole frames, so only the
    // sample width can be the reason for its refusal.
    const Case cases[] = {
        {"16-bit mono", {}, true, 160},
        {"8-bit stereo", {.channels = 2, .bits = 8, .dataBytes = 100}, true, 100},
        {"odd chunk before the format is skipped with its pad byte", {.extraOddChunk = true}, true, 160},
        {"a partial frame at the end is dropped", {.channels = 2, .dataBytes = 163}, true, 160},
        {"RIFF size larger than the image is cut to it", {.riffSizeExtra = 1000}, true, 160},
        {"not PCM", {.formatTag = 3}, false, 0},
        {"24-bit", {.bits = 24, .dataBytes = 150}, false, 0},
        {"three channels", {.channels = 3}, false, 0},
        {"data before format", {.dataBeforeFormat = true}, false, 0},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> wav = MakeWav(c.shape);
        host::WavSound sound;
        EXPECT_EQ(host::ParseWav(wav, &sound), c.accepted) << c.name;
        if (c.accepted) {
            EXPECT_EQ(sound.samples.size(), c.sampleBytes) << c.name;
        }
    }
}

TEST(ParseWav, NeverReadsPastTheImage)
{
    const std::vector<uint8_t> wav = MakeWav({.dataBytes = 400});
    // Cuts the image at every length, inside headers and inside the data. A cut may be accepted or
    // refused; what counts is that accepted samples lie within it.
    for (size_t length = 0; length < wav.size(); ++length) {
        std::vector<uint8_t> cut(wav.begin(), wav.begin() + static_cast<std::ptrdiff_t>(length));
        host::WavSound sound;
        if (host::ParseWav(cut, &sound)) {
            // The samples are a view into the image and not a copy, so the image has to outlive
            // the sound.
            EXPECT_GE(sound.samples.data(), cut.data());
            EXPECT_LE(sound.samples.data() + sound.samples.size(), cut.data() + cut.size());
        }
    }
    host::WavSound sound;
    // A complete 12-byte header with one wrong letter, so the tag and not the length causes the
    // refusal.
    const uint8_t notRiff[] = {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    EXPECT_FALSE(host::ParseWav(notRiff, &sound));
}


class PlaySoundTest : public ::testing::Test {
protected:
    void SetUp() override { host::SetSoundSink(sink); }
    void TearDown() override
    {
        // Stop first, then wait, then remove the sink. Nothing advances the clock here, so a sound
        // left playing would not end by itself, and it needs its sink until it is finished.
        host::StopSound();
        EXPECT_TRUE(WaitUntil([&] { return AllFinished(); }));
        host::SetSoundSink(nullptr);
    }
    // True for an empty history as well, so tests that played nothing tear down at once.
    bool AllFinished()
    {
        for (const auto& played : sink->History()) {
            if (!played.finished)
                return false;
        }
        return true;
    }
    // Counts the sounds that have reached the sink, finished or not.
    size_t Count() { return sink->History().size(); }

    host::VirtualClock clock{1000};
    std::shared_ptr<host::RecordingSoundSink> sink = std::make_shared<host::RecordingSoundSink>();
    const std::vector<uint8_t> longSound = MakeWav({.dataBytes = 16000}); // one second
    const std::vector<uint8_t> shortSound = MakeWav({.dataBytes = 320});  // 20 ms
};

TEST_F(PlaySoundTest, NoStopWhilePlayingFailsAtOnceAndKeepsTheSound)
{
    ASSERT_TRUE(host::PlaySoundMemory(longSound, host::kSoundAsync | host::kSoundNoStop));
    ASSERT_TRUE(WaitUntil([&] { return Count() == 1; }));
    EXPECT_FALSE(host::PlaySoundMemory(shortSound, host::kSoundAsync | host::kSoundNoStop));
    // The refused sound left no entry. The clock has not moved, so the first sound cannot have
    // ended by itself either.
    EXPECT_EQ(Count(), 1u);
    EXPECT_FALSE(sink->History()[0].finished);
}

TEST_F(PlaySoundTest, NewSoundStopsTheOneThatPlays)
{
    ASSERT_TRUE(host::PlaySoundMemory(longSound, host::kSoundAsync));
    ASSERT_TRUE(WaitUntil([&] { return Count() == 1; }));
    ASSERT_TRUE(host::PlaySoundMemory(shortSound, host::kSoundAsync));
    ASSERT_TRUE(WaitUntil([&] { return Count() == 2; }));
    const auto history = sink->History();
    EXPECT_TRUE(history[0].finished);
    EXPECT_TRUE(history[0].stopped);
    // With the clock standing still, the sink cannot have taken the whole second of 16000 bytes
    // before the stop.
    EXPECT_LT(history[0].samples.size(), 16000u);
}

TEST_F(PlaySoundTest, SynchronousCallReturnsWhenTheSoundHasPlayedInSinkTime)
{
    std::atomic<bool> returned{false};
    host::Thread caller;
    ASSERT_TRUE(caller.Start([&] {
        const bool played = host::PlaySoundMemory(shortSound, host::kSoundSync);
        returned = true;
        return played ? 1u : 0u;
    }, "caller"));
    ASSERT_TRUE(WaitUntil([&] { return Count() == 1; }));
    // Once a thread waits on the clock, a flag that is still false means the call is blocked, not
    // just slow to start.
    ASSERT_TRUE(host::WaitForWaitingThreads(1));
    EXPECT_FALSE(returned.load());
    // 20 ms of sound in 10 ms chunks: the call ends once the clock has moved
    // past both, and only then.
    for (int step = 0; step < 10 && !returned.load(); ++step) {
        // Advance only when a thread waits again or the call is over. Otherwise steps could pass
        // before the next wait begins, and the ten steps could run out.
        ASSERT_TRUE(WaitUntil([&] { return returned.load() || host::WaitingThreadCount() >= 1; }));
        clock.Advance(10);
    }
    ASSERT_TRUE(caller.Join(5000));
    EXPECT_EQ(caller.ExitCode(), 1u);
    const auto history = sink->History();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_TRUE(history[0].finished);
    EXPECT_FALSE(history[0].stopped);
    EXPECT_EQ(history[0].samples.size(), 320u);
    // 320 bytes at 16000 bytes per second are 20 ms.
    EXPECT_GE(host::TickCount() - history[0].startTick, 20u);
}

TEST_F(PlaySoundTest, StopEndsASynchronousCallEarly)
{
    host::Thread caller;
    ASSERT_TRUE(caller.Start([&] { return host::PlaySoundMemory(longSound, host::kSoundSync) ? 1u : 0u; },
                             "caller"));
    ASSERT_TRUE(WaitUntil([&] { return Count() == 1; }));
    host::StopSound();
    // The clock is never advanced, so only the stop can have ended the call.
    ASSERT_TRUE(caller.Join(5000));
    EXPECT_TRUE(sink->History()[0].stopped);
}

TEST_F(PlaySoundTest, ResourcesPlayByIdAndBrokenImagesFail)
{
    // The table entry points at these bytes without owning them, so they are static.
    static const std::vector<uint8_t> click = MakeWav({.dataBytes = 320});
    static const host::ResourceEntry entries[] = {{"WAVE", 112, click.data(), click.size()}};
    host::SetResourceTable(entries);
    EXPECT_TRUE(host::PlaySoundResource(112, host::kSoundAsync | host::kSoundNoStop));
    EXPECT_TRUE(WaitUntil([&] { return Count() == 1; }));
    EXPECT_EQ(sink->History()[0].format, (host::SoundFormat{8000, 1, 16}));
    host::StopSound();
    EXPECT_FALSE(host::PlaySoundResource(113, host::kSoundAsync));
    const uint8_t garbage[] = {1, 2, 3};
    EXPECT_FALSE(host::PlaySoundMemory(garbage, host::kSoundAsync));
    // The table outlives the test unless it is emptied here.
    host::SetResourceTable({});
}

} // namespace
