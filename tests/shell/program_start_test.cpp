/*
 * Exercises program start: decoding the instance record, choosing the firewall mode, the firewall
 * manager, and handing over to a copy already running. The record test feeds hand-built bytes
 * straight to the parser, while the start test puts the same kind of bytes behind the resource
 * lookup, so that ProgramMain finds them itself. That test also plays the running copy within the
 * same process: it holds the lock, opens the peer channel and counts the activation messages its
 * own window receives.
 */
#include "shell/program_start.h"

#include "host/message_box.h"
#include "host/single_instance.h"
#include "platform/platform.h"
#include "shell/device_settings.h"
#include "shell/firewall_manager.h"
#include "shell/instance_record.h"
#include "shell/main_window.h"
#include "tests/support/skin_pictures.h"
#include "tests/support/temp_home.h"
#include "tests/support/temp_runtime.h"
#include "tests/support/window_recorder.h"

#include <gtest/gtest.h>

namespace {

// An instance record as an installation writes it.
std::vector<uint8_t> RecordBytes(uint32_t version, std::u16string_view mutexName, std::u16string_view title,
                                 uint32_t instanceId, size_t size = 600)
{
    // Zero filling ends a text that is shorter than its field, so putText writes no terminator.
    std::vector<uint8_t> bytes(size, 0);
    auto put32 = [&](size_t offset, uint32_t value) {
        // Little-endian, lowest byte first: 0xA1B2C3D4 is stored as D4 C3 B2 A1. Bytes past size
        // are dropped, which lets the short records below be built with the same calls.
        for (int i = 0; i < 4 && offset + i < size; ++i)
            bytes[offset + i] = uint8_t(value >> (8 * i));
    };
    auto putText = [&](size_t offset, std::u16string_view text) {
        // A unit is stored only if both its bytes fit in the record. Texts are clipped to the
        // record, not to their field, so callers must keep to the field lengths.
        for (size_t i = 0; i < text.size() && offset + 2 * i + 1 < size; ++i) {
            bytes[offset + 2 * i] = uint8_t(text[i]);
            bytes[offset + 2 * i + 1] = uint8_t(text[i] >> 8);
        }
    };
    put32(0, version);
    putText(kInstanceRecordMutexName, mutexName);
    putText(kInstanceRecordTitle, title);
    put32(kInstanceRecordInstanceId, instanceId);
    return bytes;
}

TEST(InstanceRecord, GivesItsFieldsOrTheDefaults)
{
    // Exactly 64 and 200 units, which leaves no room for a terminator.
    const std::u16string longName(64, u'm'), longTitle(200, u't');
    const struct {
        std::vector<uint8_t> bytes;
        std::u16string mutexName;
        // No value means that the record gave no title, which differs from a record with an empty
        // title: the second case expects u"" and the rejected ones nullopt.
        std::optional<std::u16string> title;
        uint32_t instanceId;
    } cases[] = {
        {RecordBytes(1, u"Kitchen", u"Kitchen panel", 0xA1B2C3D4), u"Kitchen", u"Kitchen panel", 0xA1B2C3D4},
        {RecordBytes(1, u"", u"", 5), u"", u"", 5},
        // Fields without a NUL are cut one unit short of their end.
        {RecordBytes(1, longName, longTitle, 6), std::u16string(63, u'm'), std::u16string(199, u't'), 6},
        {RecordBytes(1, u"Exact", u"End", 7, kInstanceRecordFieldsEnd), u"Exact", u"End", 7},
        // No record, a short one, another version: the defaults.
        {{}, kDefaultMutexName, std::nullopt, 0},
        {RecordBytes(1, u"Kitchen", u"", 9, 20), kDefaultMutexName, std::nullopt, 0},
        {RecordBytes(2, u"Kitchen", u"", 9), kDefaultMutexName, std::nullopt, 0},
        // A record that claims to be one but ends inside its fields.
        {RecordBytes(1, u"Kitchen", u"", 9, 21), kDefaultMutexName, std::nullopt, 0},
        {RecordBytes(1, u"Kitchen", u"", 9, kInstanceRecordFieldsEnd - 1), kDefaultMutexName, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        const InstanceRecord record = ParseInstanceRecord(c.bytes);
        EXPECT_EQ(record.mutexName, c.mutexName);
        EXPECT_EQ(record.title, c.title);
        EXPECT_EQ(record.instanceId, c.instanceId);
    }
}

TEST(FirewallMode, OnlyTheExactOptionAloneSelectsIt)
{
    using Arguments = std::vector<std::u16string>;
    EXPECT_TRUE(IsFirewallUpdate(Arguments{u"-updatefirewall"}));
    // Near misses: a space on either side, other letter case, another prefix, and a second
    // argument before or after, even an empty one.
    const Arguments others[] = {
        {},
        {u"-updatefirewall "},
        {u" -updatefirewall"},
        {u"-UpdateFirewall"},
        {u"/updatefirewall"},
        {u"-updatefirewall", u""},
        {u"-datafile", u"-updatefirewall"},
    };
    for (const Arguments& arguments : others)
        EXPECT_FALSE(IsFirewallUpdate(arguments)) << arguments.size();
    EXPECT_EQ(UpdateFirewall(), 0);
}

TEST(FirewallManager, ReportsEveryProgramAuthorisedOnceInitialised)
{
    FirewallManager manager;
    // Both start at the opposite of what the first calls should leave, so the checks prove that a
    // failing call writes its outputs.
    bool enabled = true;
    int32_t result = kFirewallOk;
    EXPECT_FALSE(manager.IsAuthorised(u"/usr/bin/quarro", &enabled));
    EXPECT_FALSE(enabled);
    EXPECT_FALSE(manager.AddAuthorised(kFirewallRuleName, u"/usr/bin/quarro", &result));
    EXPECT_EQ(result, kFirewallNotInitialised);
    ASSERT_TRUE(manager.Initialise());
    EXPECT_TRUE(manager.IsAuthorised(u"/usr/bin/quarro", &enabled));
    EXPECT_TRUE(enabled);
    EXPECT_TRUE(manager.AddAuthorised(kFirewallRuleName, u"/usr/bin/quarro", &result));
    EXPECT_EQ(result, kFirewallOk);
    // Takes the manager back to refusing, as before Initialise.
    manager.Uninitialise();
    EXPECT_FALSE(manager.IsAuthorised(u"/usr/bin/quarro", &enabled));

    int shown = 0;
    // The lambda captures nothing and reaches the counter through the context pointer. The hook
    // must be gone before the counter's scope ends.
    host::SetMessageBoxHook([](host::HWND, std::u16string_view, std::u16string_view, uint32_t, void* count) {
        ++*static_cast<int*>(count);
        return host::IDOK;
    }, &shown);
    CheckFirewallAuthorisation(nullptr);
    host::SetMessageBoxHook(nullptr, nullptr);
    EXPECT_EQ(shown, 0);
}

class ProgramStartTest : public quarro::test::WindowTest {
protected:
    // Members are built in this order and destroyed in reverse, so the temporary home and runtime
    // outlast the settings and the platform.
    quarro::test::TempHome home;
    quarro::test::TempRuntime runtime;
    CDeviceSettings deviceSettings;
    CPlatform platform;
};

// A second start of a running instance asks the running copy to come to
// the front and ends with 0, making no window of its own; the instance
// record named the mutex, the id and the title.
TEST_F(ProgramStartTest, ASecondStartBringsTheRunningCopyToTheFront)
{
    const quarro::test::ResourceOverlay resources(
        {{"DATA", kInstanceRecordResourceId, RecordBytes(1, u"Hall panel", u"Hall", 42)}});
    // Held until the test ends, so ProgramMain finds the name taken.
    host::InstanceLock running;
    ASSERT_EQ(running.Acquire(u"Hall panel"), host::InstanceLockResult::Acquired);
    quarro::test::RecordingWindow runningWindow;
    const host::UINT activate = host::RegisterWindowMessage(kActivateMessageName);
    host::PeerChannel channel;
    // Name and id repeat the record's, which is where the second start gets them from.
    ASSERT_TRUE(channel.Open(u"Hall panel", runningWindow.CreateTop({0, 0, 10, 10}), 42, activate));

    EXPECT_EQ(ProgramMain({}), 0);
    EXPECT_EQ(platform.instanceId, 42u);
    EXPECT_EQ(platform.title, u"Hall");
    EXPECT_EQ(platform.mainWindow, nullptr);
    // The request may still be waiting in the queue, so it is dispatched before the count.
    host::DispatchPendingMessages();
    EXPECT_EQ(runningWindow.Count(activate), 1u);
}

} // namespace
