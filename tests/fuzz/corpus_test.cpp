// The fuzz targets' seeds are made by the test writers. This test keeps the
// committed seeds equal to what the writers make now; run it with
// QUARRO_WRITE_SEEDS=1 to write them again after a writer changed.
#include "host/files.h"
#include "tests/support/display_program_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

using Seeds = std::map<std::string, std::vector<uint8_t>>;

// Turns a case's name into a single path component: "a b/c" becomes "a-b-c". Names that differ
// just in these characters would give the same key, and the later seed would replace the earlier
// one.
std::string FileName(const std::string& name)
{
    std::string file;
    for (char c : name)
        file += (c == ' ' || c == '/') ? '-' : c;
    return file;
}

Seeds DataFileSeeds()
{
    Seeds seeds;
    seeds["complete"] = quarro::test::CompleteProgramWriter().Bytes();
    quarro::test::DisplayProgramWriter relay = quarro::test::CompleteProgramWriter();
    // Replaces the complete program's connection with one that has flag bit 13 set and a relay uid
    // of 128 characters.
    relay.SetConnection({.flags = 1u << 13, .relayUid = std::u16string(128, u'r')});
    seeds["relay"] = relay.Bytes();
    quarro::test::DisplayProgramWriter pages;
    pages.AddPage({});
    seeds["pages-only"] = pages.Bytes();
    // One button with a binding of every kind, value commands included.
    using namespace quarro::test;
    DisplayProgramWriter bindings;
    const std::vector<ValueCommandFields> commands = {
        {.kind = 0, .data = {0, 0, 0, 1}}, {.kind = 2, .data = {'a', 0}}, {.flags = 1}};
    // AddButton runs while the page's argument is being built, so the button is in the writer
    // before the page that lists it.
    bindings.AddPage({.elements = {bindings.AddButton(
                          {.width = 100, .height = 100, .label = u"$%SYSVAR!5!L:0:Idle%$",
                           .bindings = {StateBinding(5, 10, true), StateBinding(6, 11, false),
                                        StateBinding(7, 12, true), ImageListBinding(13, 0, {{0, -1}}),
                                        ImageBinding(14, 1), MarqueeBinding(15, {.mode = 1}),
                                        BargraphBinding(16, {.parts = {{.role = 4, .w = 6, .h = 6}},
                                                             .commands = commands}),
                                        ItemListBinding(17, {.parts = {{.role = 7, .h = 10}}, .commands = commands})}})}});
    seeds["every-binding"] = bindings.Bytes();
    // The prefix keeps the damaged programs from replacing the intact seeds above.
    for (const auto& damaged : quarro::test::DamagedPrograms())
        seeds["damaged-" + FileName(damaged.name)] = damaged.bytes;
    return seeds;
}

// Makes a settings file of the given size from filler bytes, with just the version at offset 4 and
// the tail kind at offset 88 set to chosen values.
std::vector<uint8_t> SettingsFile(uint32_t version, uint32_t tailKind, size_t size)
{
    std::vector<uint8_t> bytes(size, 0x11);
    // 88 + 4 = 92 bytes is the smallest size that holds both fields; a smaller file stays pure
    // filler.
    if (size >= 92) {
        std::memcpy(bytes.data() + 4, &version, 4);
        std::memcpy(bytes.data() + 88, &tailKind, 4);
    }
    return bytes;
}

Seeds DeviceSettingsSeeds()
{
    // The sizes go with the version and, for version 4, with the tail kind. "short" claims version
    // 4 with kind 1 but has 4176 bytes where the seed of that kind has 4908.
    return {{"version2", SettingsFile(2, 0, 176)},        {"version3", SettingsFile(3, 0, 2740)},
            {"version4-kind0", SettingsFile(4, 0, 4668)}, {"version4-kind1", SettingsFile(4, 1, 4908)},
            {"version4-kind2", SettingsFile(4, 2, 5428)}, {"short", SettingsFile(4, 1, 4176)}};
}

// Walks the seeds, not the directory, so a committed file that no writer makes any longer goes
// unnoticed. A fatal assertion leaves just this function: the first missing file ends its target,
// and the next target is still checked.
void CheckSeeds(const std::string& target, const Seeds& seeds)
{
    const std::string directory = std::string(QUARRO_SOURCE_DIR) + "/fuzz/corpus/" + target;
    // The variable's presence counts, not its value; QUARRO_WRITE_SEEDS=0 writes too.
    const bool write = std::getenv("QUARRO_WRITE_SEEDS") != nullptr;
    for (const auto& [name, bytes] : seeds) {
        const std::string path = directory + "/" + name;
        if (write) {
            ASSERT_TRUE(host::WriteFileAtomic(path, bytes)) << path;
        }
        // Runs after a write as well, so the new file is read back and compared.
        std::vector<uint8_t> committed;
        ASSERT_TRUE(host::ReadWholeFile(path, &committed)) << path << " is missing; run with QUARRO_WRITE_SEEDS=1";
        EXPECT_EQ(committed, bytes) << path << " is stale; run with QUARRO_WRITE_SEEDS=1";
    }
}

TEST(FuzzCorpus, SeedsMatchTheWriters)
{
    CheckSeeds("data_file_fuzz", DataFileSeeds());
    CheckSeeds("device_settings_fuzz", DeviceSettingsSeeds());
}

} // namespace
