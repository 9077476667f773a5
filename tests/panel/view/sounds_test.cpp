/*
 * Checks which click sound is chosen for an element and how sounds behave when they overlap. The
 * choice is a pure function tested as a table; its result is then passed to the play functions,
 * whose output a recording sink keeps. Asynchronous plays give way to a sound that is already
 * playing, while synchronous ones stop it and return at their own end. Time is virtual and moves
 * only when a test advances it, so the tests wait for the player thread to be ready before each
 * step.
 */
#include "panel/view/sounds.h"

#include "host/clock.h"
#include "host/resources.h"
#include "host/sound.h"
#include "host/thread.h"
#include "panel/model/data_file.h"
#include "resources/resource_table.h"
#include "tests/support/display_program_writer.h"
#include "tests/support/timer_settle.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

using quarro::test::DisplayProgramWriter;
using quarro::test::MakeWav;
using quarro::test::WaitUntil;

// Silence is decided first: a silent element, a default of -2 or an own value of -2 gives no
// sound. After that an own value of -1 hands over to the default, and whatever index results must
// lie below the number of sounds, or the built-in click is used.
TEST(ClickSound, ChoiceRule)
{
    struct Case {
        bool silent;
        int32_t own;
        int32_t defaultSound;
        ClickSoundChoice expected;
    };
    const ClickSoundChoice none{};
    const ClickSoundChoice click{ClickSoundKind::BuiltIn, 0};
    // The index is unsigned, as in the range check: -3 becomes 4294967293, far above 50, and so
    // ends as the built-in click.
    auto record = [](uint32_t index) { return ClickSoundChoice{ClickSoundKind::DataFile, index}; };
    // The program has 50 sounds.
    const Case cases[] = {
        {true, 3, -1, none},       // silent element
        {false, 3, -2, none},      // no click sounds in the program
        {false, -2, 4, none},      // no sound for the element
        {false, 3, -1, record(3)},
        {false, 49, 4, record(49)},
        {false, 50, 4, click},     // past the table
        {false, 57, -1, click},
        {false, -3, 4, click},     // compared unsigned: never below the table
        {false, -1, -1, click},
        {false, -1, 4, record(4)},
        {false, -1, 50, click},
        {false, -1, -7, click},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseClickSound(c.silent, c.own, c.defaultSound, 50), c.expected)
            << c.silent << " " << c.own << " " << c.defaultSound;
}

// Sound 0 is long enough to be interrupted, sound 1 is an empty record and sound 2 is short enough
// to be played to its end in a few clock steps.
class Sounds : public ::testing::Test {
protected:
    Sounds()
    {
        host::SetResourceTable(QuarroResourceTable());
        host::SetSoundSink(sink);
        DisplayProgramWriter writer;
        writer.AddSound(MakeWav(8000)); // one second
        writer.AddSound({});
        writer.AddSound(MakeWav(160)); // 20 ms
        writer.AddPage({});
        EXPECT_TRUE(program.LoadBytes(writer.Bytes()));
    }
    ~Sounds() override
    {
        // Stopping is only a request to the player, which finishes on another thread. The sink may
        // be taken away only when each recorded sound is finished.
        StopSound();
        EXPECT_TRUE(WaitUntil([&] { return AllFinished(); }));
        host::SetSoundSink(nullptr);
        host::SetResourceTable({});
    }

    // True for an empty history as well, so a test that played nothing does not hang in the
    // destructor.
    bool AllFinished() const
    {
        for (const auto& played : sink->History()) {
            if (!played.finished)
                return false;
        }
        return true;
    }
    size_t Count() const { return sink->History().size(); }

    // Declared first, so virtual time exists before the sink and the program and outlives them.
    host::VirtualClock clock{1000};
    std::shared_ptr<host::RecordingSoundSink> sink = std::make_shared<host::RecordingSoundSink>();
    CDataFile program;
};

TEST_F(Sounds, EmptyRecordPlaysNothing)
{
    ASSERT_TRUE(program.Sound(1).IsEmpty());
    // Both ways of playing report failure for the empty record, and neither leaves an entry in the
    // sink.
    EXPECT_FALSE(PlayDataFileSound(program.Sound(1), true));
    EXPECT_FALSE(PlayDataFileSound(program.Sound(1), false));
    EXPECT_FALSE(PlayClickSound({ClickSoundKind::None, 0}, program, true));
    EXPECT_EQ(Count(), 0u);
}

TEST_F(Sounds, PressDuringAPlayingSoundPlaysNothingNew)
{
    // The clock is not advanced in this test, so the one-second sound cannot end by itself and is
    // certain to be playing at the next press.
    ASSERT_TRUE(PlayClickSound(ChooseClickSound(false, 0, -1, program.SoundCount()), program, true));
    ASSERT_TRUE(WaitUntil([&] { return Count() == 1; }));
    EXPECT_EQ(sink->History()[0].format, (host::SoundFormat{8000, 1, 16}));
    // Neither the built-in click nor a sound of the program gets through; the refused plays return
    // false and are not kept for later.
    EXPECT_FALSE(PlayClickSound(ChooseClickSound(false, -1, -1, program.SoundCount()), program, true));
    EXPECT_FALSE(PlayDataFileSound(program.Sound(2), true));
    EXPECT_EQ(Count(), 1u);
    EXPECT_FALSE(sink->History()[0].finished);

    StopSound();
    ASSERT_TRUE(WaitUntil([&] { return AllFinished(); }));
    EXPECT_TRUE(sink->History()[0].stopped);
    // Once it has stopped, the next press is heard.
    EXPECT_TRUE(PlayClickSound(ChooseClickSound(false, 2, -1, program.SoundCount()), program, true));
    EXPECT_TRUE(WaitUntil([&] { return Count() == 2; }));
}

TEST_F(Sounds, BuiltInClickIsTheProgramsOwnResource)
{
    ASSERT_TRUE(CSoundPlayer::PlayClick(true));
    ASSERT_TRUE(WaitUntil([&] { return Count() == 1; }));
    const host::SoundFormat format = sink->History()[0].format;
    EXPECT_EQ(format.channels, 1);
    EXPECT_EQ(format.bitsPerSample, 16);
    // Played in chunks of 10 ms of sink time: each step lets the player,
    // once it waits again, play one more chunk.
    for (int step = 0; step < 10 && !AllFinished(); ++step) {
        // The clock may move only when the player waits for it or has finished; otherwise steps
        // could pass before it asks for them. Ten steps are 100 ms, well above the length of the
        // click.
        ASSERT_TRUE(WaitUntil([&] { return AllFinished() || host::WaitingThreadCount() >= 1; }));
        clock.Advance(10);
    }
    ASSERT_TRUE(WaitUntil([&] { return AllFinished(); }));
    const auto played = sink->History()[0];
    EXPECT_FALSE(played.stopped);
    // Bytes become milliseconds through the format's byte rate: 320 bytes at 16000 bytes a second
    // would be 20 ms.
    const uint32_t ms = static_cast<uint32_t>(played.samples.size() * 1000 / format.BytesPerSecond());
    EXPECT_GE(ms, 30u);
    EXPECT_LE(ms, 36u);
}

TEST_F(Sounds, SynchronousPlayStopsTheSoundPlayingAndReturnsWhenItEnds)
{
    ASSERT_TRUE(PlayDataFileSound(program.Sound(0), true));
    ASSERT_TRUE(WaitUntil([&] { return Count() == 1; }));

    // Written by the worker and read by the test's thread, so it has to be atomic.
    std::atomic<bool> returned{false};
    host::Thread worker;
    // The synchronous call blocks until virtual time has passed, and only this thread advances the
    // clock, so calling it here directly would never return.
    ASSERT_TRUE(worker.Start([&] {
        const bool played = PlayDataFileSound(program.Sound(2), false);
        returned = true;
        return played ? 1u : 0u;
    }, "sound worker"));
    ASSERT_TRUE(WaitUntil([&] { return Count() == 2; }));
    EXPECT_TRUE(sink->History()[0].stopped);
    // The worker must have reached its wait before the flag is read, or a false flag could just
    // mean that it had not got that far.
    ASSERT_TRUE(host::WaitForWaitingThreads(1));
    EXPECT_FALSE(returned.load());
    // 20 ms of sound: the call returns only once sink time has passed it.
    for (int step = 0; step < 10 && !returned.load(); ++step) {
        ASSERT_TRUE(WaitUntil([&] { return returned.load() || host::WaitingThreadCount() >= 1; }));
        clock.Advance(10);
    }
    // The exit code holds the play's result and is read only after the thread has ended.
    ASSERT_TRUE(worker.Join(5000));
    EXPECT_EQ(worker.ExitCode(), 1u);
    const auto second = sink->History()[1];
    EXPECT_FALSE(second.stopped);
    EXPECT_EQ(second.samples.size(), 320u);
    // 160 samples at 8000 a second are 20 ms, so at least that much virtual time must lie between
    // the start and now.
    EXPECT_GE(host::TickCount() - second.startTick, 20u);
}

} // namespace
