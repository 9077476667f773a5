/*
 * Checks how CDataFile turns the bytes of a display program into pages, buttons, images, lists and
 * other records, and how it finds those bytes. The first tests build programs in memory with a
 * writer and hand them to LoadBytes; the DataFileSource tests go through Load, which takes an
 * embedded resource, a file named by an option, or a default file. The records point into the
 * loaded bytes, so they are read while the file object is open. Command line, resource table,
 * working directory and the two global flags are shared by the whole process, so tests set them
 * first and restore them afterwards.
 */
#include "panel/model/data_file.h"

#include "host/files.h"
#include "host/resources.h"
#include "host/text.h"
#include "host/window.h"
#include "panel/model/font_cache.h"
#include "panel/model/font_key.h"
#include "platform/debug_trace.h"
#include "platform/platform.h"
#include "tests/support/display_program_writer.h"
#include "tests/support/temp_home.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using quarro::test::TraceCapture;

using quarro::test::CompleteProgramWriter;
using quarro::test::DisplayProgramWriter;
using quarro::test::PutU32;

// Every array of a refused or closed program is gone.
void ExpectEmpty(const CDataFile& file)
{
    // The counts are unsigned, so their sum is 0 when each of them is. Index 0 is then out of
    // range, and the getters must answer it with null.
    EXPECT_EQ(file.PageCount() + file.ButtonCount() + file.ImageCount() + file.SoundCount() + file.ListCount() +
                  file.ItemCount() + file.MacroCount() + file.IoCommandCount(),
              0u);
    EXPECT_EQ(file.Page(0), nullptr);
    EXPECT_EQ(file.Button(0), nullptr);
    EXPECT_EQ(file.Connection(), nullptr);
    EXPECT_TRUE(file.Settings().empty());
    EXPECT_TRUE(file.Bytes().empty());
}

// Has two pages and no buttons, while the complete program has three buttons. The source tests use
// that difference to tell which of two files was loaded.
std::vector<uint8_t> PagesOnlyProgram()
{
    // Every count but the pages is zero and w35, w36 are zero: those lists
    // are never walked.
    DisplayProgramWriter writer;
    writer.AddPage({.backgroundColour = 0xABCDEF});
    writer.AddPage({});
    return writer.Bytes();
}

// Each case has a load result and a trace. A refused program must trace a text that contains the
// expected part, and an accepted one must trace nothing, even if it is damaged in a tolerated way.
TEST(DataFile, WriterProgramsLoadAndDamagedOnesAreRefused)
{
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
        bool refused;
        std::string trace;
    };
    std::vector<Case> cases;
    cases.push_back({"complete program", CompleteProgramWriter().Bytes(), false, ""});
    cases.push_back({"pages only", PagesOnlyProgram(), false, ""});
    for (auto& damaged : quarro::test::DamagedPrograms())
        cases.push_back({damaged.name, damaged.bytes, damaged.refused, damaged.trace});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceCapture trace;
        CDataFile file;
        const bool loaded = file.LoadBytes(c.bytes);
        EXPECT_EQ(loaded, !c.refused);
        if (c.refused) {
            EXPECT_NE(trace.All().find(c.trace), std::string::npos) << trace.All();
            // Closing after a refused load has to work as well, since an owner may close without
            // looking at the result.
            file.Close();
            ExpectEmpty(file);
            continue;
        }
        EXPECT_EQ(trace.All(), "");
        // The branches pick cases by name, so these strings must match the names from
        // DamagedPrograms; a case renamed there would fall through to the plain page count.
        if (c.name == "image data shorter than stride x height") {
            EXPECT_FALSE(file.Image(0)->HasCompleteData());
            EXPECT_TRUE(file.Image(1)->HasCompleteData());
        } else if (c.name == "page element naming no button") {
            const CDisplayPage* page = file.Page(0);
            // The bad index stays in the page as it was read and the program still loads. Code
            // that walks the elements must therefore expect null from Button and skip it.
            EXPECT_EQ(page->elements[0], 9999u);
            EXPECT_EQ(file.Button(page->elements[0]), nullptr);
            EXPECT_EQ(page->maxLayer, 3u);
        } else if (c.name == "pages only") {
            EXPECT_EQ(file.PageCount(), 2u);
            EXPECT_EQ(file.Page(0)->backgroundColour, 0xABCDEFu);
            EXPECT_EQ(file.ListCount() + file.ItemCount() + file.ButtonCount(), 0u);
            EXPECT_EQ(file.Connection(), nullptr);
        } else {
            EXPECT_EQ(file.PageCount(), 2u);
        }
    }
}

TEST(DataFile, CompleteProgramRecordsAreRead)
{
    // The writer is kept beside its bytes because its layout tells at which offsets the records
    // were placed, and the pointer checks below need those.
    DisplayProgramWriter writer = CompleteProgramWriter();
    const std::vector<uint8_t> bytes = writer.Bytes();
    CDataFile file;
    // Has to be set before the load: the images take the value over while they are read, as the
    // check on each image below shows.
    file.wantAlpha = true;
    ASSERT_TRUE(file.LoadBytes(bytes));

    EXPECT_EQ(file.HeaderWord(kWordModel), 21u);
    EXPECT_EQ(file.BackBufferDepth(), 24u);
    ASSERT_EQ(file.Settings().size(), kSettingsBlockReservedSize);
    EXPECT_EQ(file.Settings()[8], 7);

    const CDisplayButton* button = file.Button(0);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->x, 10);
    EXPECT_EQ(button->width, 100);
    EXPECT_EQ(button->targetPage, 1);
    EXPECT_EQ(button->flags, 1u);
    EXPECT_EQ(button->actionKind, 5u);
    EXPECT_EQ(button->layer, 1u);
    EXPECT_EQ(button->fontKey, MakeFontKey(40, 24, true, true, false));
    EXPECT_EQ(button->sound, 1);
    EXPECT_EQ(button->ioCommand, 0);
    EXPECT_EQ(button->pressedImage, 1);
    EXPECT_EQ(button->actionParam, 0x00120034u);
    EXPECT_EQ(button->commandNode, 9);
    EXPECT_EQ(button->transport, 4u);
    EXPECT_TRUE(button->waitForCompletion);
    EXPECT_EQ(button->label.ToString(), u"Level: $%SYSVAR!100%$");
    EXPECT_EQ(button->commandText.ToString(), u"PAGE!1");

    // With a variable part of length 0 the label starts right at the
    // record's +4 offset, and the command text follows it.
    const CDisplayButton* listElement = file.Button(2);
    // Compares addresses, not text: the label is a view into the loaded bytes and not a copy, so
    // it must not be used after the file is closed.
    EXPECT_EQ(listElement->label.bytes(), file.Bytes().data() + writer.Layout().buttons[2] + kButtonRecordFixedSize);
    EXPECT_EQ(listElement->commandText.ToString(), u"%SCROLLINGLIST%");

    const CDisplayButton* hardKey = file.Button(1);
    EXPECT_TRUE(hardKey->IsHardKey());
    EXPECT_EQ(hardKey->HardKeyCode(), 0xFF42);
    EXPECT_TRUE(hardKey->label.empty());

    // The element listed twice stays listed twice; the hard key's layer 7
    // does not count.
    const CDisplayPage* page = file.Page(0);
    ASSERT_EQ(page->count, 4u);
    EXPECT_EQ(page->elements[0], page->elements[3]);
    EXPECT_EQ(page->maxLayer, 3u);
    EXPECT_EQ(page->backgroundImage, 2);
    EXPECT_EQ(page->placement, 2u);
    EXPECT_EQ(page->defaultTransition, 3u);
    EXPECT_EQ(file.Page(1)->count, 0u);

    const quarro::test::DisplayProgramLayout& layout = writer.Layout();
    for (uint32_t i = 0; i < file.ImageCount(); ++i) {
        const CDisplayImage* image = file.Image(i);
        // The writer's eight images run through formats 2 to 9 in order, so the index plus 2 is
        // the format. The width alternates with it: 3 for the even formats and 4 for the odd ones.
        const uint32_t format = i + 2;
        SCOPED_TRACE(format);
        EXPECT_EQ(image->format, format);
        EXPECT_EQ(image->width, 3 + format % 2);
        // The pixel data is not copied either, but points into the loaded bytes at the offset the
        // writer noted.
        EXPECT_EQ(image->data, file.Bytes().data() + layout.imageData[i]);
        EXPECT_EQ(image->keepsPixels, format == 4 || format == 5 || format == 8 || format == 9);
        EXPECT_TRUE(image->wantAlpha);
        EXPECT_TRUE(image->HasCompleteData());
    }
    EXPECT_EQ(file.Image(0)->transparent, 0x00FF00FFu);
    EXPECT_EQ(file.Image(8), nullptr);

    EXPECT_EQ(file.Sound(0).wav.size(), quarro::test::MakeWav(32).size());
    // Unlike Page or Button, which give null, Sound answers an index without a sound, even -1,
    // with an empty one, so callers can use the result directly.
    EXPECT_TRUE(file.Sound(1).IsEmpty());
    EXPECT_TRUE(file.Sound(2).IsEmpty());
    EXPECT_TRUE(file.Sound(-1).IsEmpty());
    EXPECT_EQ(file.Macro(0).size(), 8u + 2 * 7);
    EXPECT_EQ(file.IoCommand(0).size(), 32u + 5);
    EXPECT_TRUE(file.Macro(1).empty());

    const CScrollingList* list = file.List(0);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->selectable);
    EXPECT_FALSE(list->fillEmptyRows);
    EXPECT_TRUE(list->wrapUp);
    EXPECT_EQ(list->rowHeight, 24u);
    EXPECT_EQ(list->labelFontKey, MakeFontKey(2, 12, true, false, false));
    EXPECT_EQ(list->labelColour[2], 0xFF00u);
    ASSERT_EQ(list->count, 2u);
    // A list row holds an index into the items of the whole file, so a row is looked up in two
    // steps: the list's index first, then Item.
    const CScrollingListItem* item = file.Item(list->itemIndexes[0]);
    EXPECT_EQ(item->label.ToString(), u"Kitchen");
    EXPECT_EQ(item->secondText.ToString(), u"22 C");
    EXPECT_EQ(item->commandText.ToString(), u"LIGHT!ON");
    const CScrollingListItem* hall = file.Item(list->itemIndexes[1]);
    EXPECT_EQ(hall->flags, 2u);
    EXPECT_EQ(hall->icon, 3);
    EXPECT_TRUE(hall->secondText.empty());

    const CControllerConnection* connection = file.Connection();
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->GetPort(), 4110u);
    EXPECT_EQ(std::u16string(connection->GetHost()), u"192.0.2.10");
    EXPECT_EQ(connection->panelPrivateKey[1], 1 ^ 0x5A);
}

TEST(DataFile, BindingRecordsAreWalkedByLength)
{
    CDataFile file;
    ASSERT_TRUE(file.LoadBytes(CompleteProgramWriter().Bytes()));
    // The walk yields every sub-record, including the kinds that make no
    // binding (3 and above 8), each as long as its length says.
    struct Expected {
        uint32_t type;
        uint16_t variable;
        size_t length;
    };
    // Counted from the first sub-record, the walk stands at 0, 16, 30 and 42 and ends at 74. A
    // wrong length in one step would make the following type and id wrong too.
    const Expected expected[] = {{5, 100, 16}, {3, 7, 14}, {9, 8, 12}, {8, 200, 32}};
    BindingRecordWalker walker = file.Button(0)->BindingRecords();
    BindingRecordView record;
    for (const Expected& e : expected) {
        ASSERT_TRUE(walker.Next(&record));
        EXPECT_EQ(record.type, e.type);
        EXPECT_EQ(record.variableId, e.variable);
        EXPECT_EQ(record.bytes.size(), e.length);
    }
    EXPECT_FALSE(walker.Next(&record));
    // Next returns false both at the regular end and at a broken record; Damaged is what tells the
    // two apart.
    EXPECT_FALSE(walker.Damaged());

    // Without a variable part the label starts at the record plus +4.
    BindingRecordWalker none = file.Button(1)->BindingRecords();
    EXPECT_FALSE(none.Next(&record));
    EXPECT_FALSE(none.Damaged());
}

// Sizes are clamped to the height table; faces beyond the face table keep
// their index and are drawn in the default face, never in the table's last.
TEST(DataFile, FontFieldsWiderThanTheTablesAreClampedOrDefaulted)
{
    const struct {
        uint32_t face, size;
        uint32_t expectedFace, expectedSize;
    } cases[] = {{0, 0, 0, 0}, {43, 144, 43, 144}, {44, 145, 44, 144}, {63, 1023, 63, 144}};
    // Faces 43 and 44 lie on either side of the face table's end, and sizes 144 and 145 on either
    // side of the largest size. The last pair is the largest that the fields can hold: 63 in six
    // bits and 1023 in ten.
    DisplayProgramWriter writer;
    for (const auto& c : cases)
        writer.AddButton({.fontFace = c.face, .fontSize = c.size, .label = u"x"});
    writer.AddItem({.label = u"x"});
    // The list fonts are packed into one word: the face in bits 0 to 5, the size from bit 6 and
    // style flags above it. So 5 | 20 << 6 is 1285, and bits 17 and 18 set the last two arguments
    // of the expected key.
    writer.AddList({.labelFont = 63 | 1023 << 6, .secondFont = 5 | 20 << 6 | 1 << 17 | 1 << 18, .items = {0}});
    CDataFile file;
    ASSERT_TRUE(file.LoadBytes(writer.Bytes()));
    for (uint32_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(file.Button(i)->fontKey, MakeFontKey(cases[i].expectedFace, cases[i].expectedSize, 0, 0, 0)) << i;
    // Only the face name is compared, because the sizes differ: the buttons have 144 and the
    // reference key has 10.
    for (uint32_t i : {2u, 3u})
        EXPECT_EQ(std::u16string(MakeLogFont(file.Button(i)->fontKey, 11, 0).lfFaceName),
                  std::u16string(MakeLogFont(MakeFontKey(kDefaultFontFace, 10, 0, 0, 0), 11, 0).lfFaceName))
            << i;
    // Face 43 is still in the table, so its name must differ from the default that face 44 gets.
    // Without this check, drawing everything in the default face would pass.
    EXPECT_NE(std::u16string(MakeLogFont(file.Button(1)->fontKey, 11, 0).lfFaceName),
              std::u16string(MakeLogFont(file.Button(2)->fontKey, 11, 0).lfFaceName));
    EXPECT_EQ(file.List(0)->labelFontKey, MakeFontKey(63, 144, false, false, false));
    EXPECT_EQ(file.List(0)->secondFontKey, MakeFontKey(5, 20, false, true, true));
}

TEST(DataFile, SettingsOptionWordSwitchesTestModeOn)
{
    g_testMode = false;
    DisplayProgramWriter writer;
    writer.AddPage({});
    writer.Settings().optionWord1 = 1;
    CDataFile file;
    ASSERT_TRUE(file.LoadBytes(writer.Bytes()));
    EXPECT_FALSE(g_testMode);
    // Only the bit of value 4 counts; the 1 tried before leaves test mode off. The second load
    // goes into the same object without a Close in between.
    writer.Settings().optionWord1 = 4;
    ASSERT_TRUE(file.LoadBytes(writer.Bytes()));
    EXPECT_TRUE(g_testMode);
    // The flag is global and would otherwise stay on for the tests that follow.
    g_testMode = false;
}

TEST(DataFile, CloseTwiceReleasesNothingMore)
{
    CDataFile file;
    ASSERT_TRUE(file.LoadBytes(CompleteProgramWriter().Bytes()));
    file.Close();
    ExpectEmpty(file);
    file.Close();
    ExpectEmpty(file);
}

TEST(DataFileCommandLine, OptionsAndQuotedTokens)
{
    const struct {
        std::vector<std::u16string> arguments;
        std::vector<std::pair<std::u16string, std::u16string>> options;
    } cases[] = {
        {{u"quarro"}, {}},
        {{u"quarro", u"-datafile", u"a.dat"}, {{u"datafile", u"a.dat"}}},
        {{u"quarro", u"/datafile", u"-test"}, {{u"datafile", u""}, {u"test", u""}}},
        {{u"quarro", u"-datafile", u"\"my", u"big", u"file.dat\"", u"-uid", u"x"},
         {{u"datafile", u"my big file.dat"}, {u"uid", u"x"}}},
        {{u"quarro", u"-datafile", u"\"one.dat\""}, {{u"datafile", u"one.dat"}}},
        {{u"quarro", u"-datafile", u"\"never", u"closed"}, {{u"datafile", u"never closed"}}},
        {{u"quarro", u"stray", u"-test"}, {{u"", u"stray"}, {u"test", u""}}},
        {{u"quarro", u"-datafile", u"with space.dat"}, {{u"datafile", u"with space.dat"}}},
        {{u"quarro", u"-datafile", u"/abs/path.dat", u"/QM27"}, {{u"datafile", u"/abs/path.dat"}, {u"QM27", u""}}},
        {{u"quarro", u"-uid", u"/uid"}, {{u"uid", u""}, {u"uid", u""}}},
    };
    for (const auto& c : cases) {
        DataFileCommandLine commandLine;
        commandLine.CmdLineInit(c.arguments);
        std::vector<std::pair<std::u16string, std::u16string>> seen;
        std::u16string name, value;
        while (commandLine.NextOption(&name, &value))
            seen.emplace_back(name, value);
        EXPECT_EQ(seen, c.options) << host::Utf16ToUtf8(c.arguments.back());
    }
}

// Load finds the program: the embedded resource, the options, the default
// file. Each case runs in its own home and working directory.
class DataFileSource : public ::testing::Test {
protected:
    // Moves into the temporary home, so that relative names and the default file can't meet files
    // of the directory from which the tests were started.
    void SetUp() override
    {
        previousDirectory_ = std::filesystem::current_path();
        std::filesystem::current_path(home_.Path());
        g_testMode = false;
        g_devicePath = false;
        program_ = CompleteProgramWriter().Bytes();
    }
    // The working directory is restored before home_ is destroyed, which happens after TearDown.
    // Emptying the resource table drops its pointers into program_ or a test's local bytes before
    // those are freed.
    void TearDown() override
    {
        std::filesystem::current_path(previousDirectory_);
        host::SetResourceTable({});
        CDataFile::SetCommandLine({});
        g_testMode = false;
        g_devicePath = false;
    }
    // Creates the folders on the way, as some of the files lie several levels below the home, and
    // returns the path so that the caller can put it into an option.
    std::string Write(const std::string& path, const std::vector<uint8_t>& bytes)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        EXPECT_TRUE(host::WriteFileAtomic(path, bytes));
        return path;
    }
    std::string InHome(const std::string& name) { return home_.Path() + "/" + name; }

    quarro::test::TempHome home_;
    std::filesystem::path previousDirectory_;
    std::vector<uint8_t> program_;
};

TEST_F(DataFileSource, NoResourceAndNoFileFails)
{
    CDataFile::SetCommandLine({u"quarro"});
    CDataFile file;
    EXPECT_FALSE(file.Load());
    ExpectEmpty(file);
}

TEST_F(DataFileSource, ResourceLargerThanTheHeaderIsUsedAndOptionsAreNotRead)
{
    const host::ResourceEntry resources[] = {{"DATA", kDisplayProgramResourceId, program_.data(), program_.size()}};
    host::SetResourceTable(resources);
    CDataFile::SetCommandLine({u"quarro", u"-test"});
    CDataFile file;
    ASSERT_TRUE(file.Load());
    // The address is the same, so the resource is used in place and not copied; its memory must
    // outlive the file object.
    EXPECT_EQ(file.Bytes().data(), program_.data());
    EXPECT_FALSE(g_testMode);
    file.Close();
    // Close must neither free nor change bytes that belong to the resource.
    EXPECT_EQ(program_, CompleteProgramWriter().Bytes());
}

TEST_F(DataFileSource, ResourceOfExactlyTheHeaderSizeIsIgnored)
{
    // Cut to the bare header, the resource holds no records. It must be strictly larger than the
    // header to be used, so here the search goes on to the default file.
    const std::vector<uint8_t> small(program_.begin(), program_.begin() + kDisplayProgramHeaderSize);
    const host::ResourceEntry resources[] = {{"DATA", kDisplayProgramResourceId, small.data(), small.size()}};
    host::SetResourceTable(resources);
    Write(InHome("remotev2.dat"), program_);
    CDataFile::SetCommandLine({u"quarro"});
    CDataFile file;
    ASSERT_TRUE(file.Load());
    EXPECT_EQ(file.PageCount(), 2u);
}

TEST_F(DataFileSource, OptionsChooseTheFile)
{
    const std::string named = Write(InHome("dir with space/my program.dat"), program_);
    std::vector<uint8_t> other = PagesOnlyProgram();
    Write(InHome("remotev2.dat"), other);
    // The two complete programs and the pages-only default are told apart by the number of
    // buttons, 3 or 0. The flags then show which options were read.
    Write(InHome("device/D/RODA/remotev2.dat"), CompleteProgramWriter().Bytes());
    const std::u16string namedPath = host::Utf8ToUtf16(named);

    const struct {
        const char* name;
        std::vector<std::u16string> arguments;
        uint32_t expectedButtons; // 3: the complete program, 0: pages only
        bool testMode;
        bool devicePath;
    } cases[] = {
        {"no options: default file", {u"quarro"}, 0, false, false},
        {"datafile", {u"quarro", u"-datafile", namedPath}, 3, false, false},
        {"datafile in quotes", {u"quarro", u"/datafile", u"\"" + namedPath + u"\""}, 3, false, false},
        {"datafile followed by test", {u"quarro", u"-datafile", u"-test"}, 0, true, false},
        {"other capitals", {u"quarro", u"-DataFile", namedPath}, 0, false, false},
        {"missing datafile falls back", {u"quarro", u"-datafile", u"no-such-file.dat"}, 0, false, false},
        {"datafile then /test", {u"quarro", u"-datafile", u"/test"}, 0, true, false},
        {"QM27 default", {u"quarro", u"-QM27"}, 3, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_testMode = false;
        g_devicePath = false;
        CDataFile::SetCommandLine(c.arguments);
        CDataFile file;
        ASSERT_TRUE(file.Load());
        EXPECT_EQ(file.ButtonCount(), c.expectedButtons);
        EXPECT_EQ(g_testMode, c.testMode);
        EXPECT_EQ(g_devicePath, c.devicePath);
        // SetCursor returns the shape that was shown before, so this call reads what Load left
        // behind and sets the arrow again for the next case.
        EXPECT_EQ(host::SetCursor(host::CursorShape::Arrow), host::CursorShape::Arrow) << "the wait cursor went";
    }
    // The cursor shown before the read comes back, also after a failed one.
    g_testMode = false;
    g_devicePath = false;
    CDataFile::SetCommandLine({u"quarro", u"-datafile", u"no-such-file.dat"});
    host::SetCursor(host::CursorShape::Wait);
    CDataFile file;
    EXPECT_TRUE(file.Load());
    EXPECT_EQ(host::SetCursor(host::CursorShape::Arrow), host::CursorShape::Wait);
}

// The options are carried out in order, and -datafile opens its file at once. A -deletefile after
// it comes too late to change how that file was opened.
TEST_F(DataFileSource, DeleteFileCountsOnlyBeforeDatafile)
{
    const std::string path = InHome("once.dat");
    const std::u16string widePath = host::Utf8ToUtf16(path);
    const struct {
        std::vector<std::u16string> arguments;
        bool removed;
    } cases[] = {
        {{u"quarro", u"-deletefile", u"-datafile", widePath}, true},
        {{u"quarro", u"-datafile", widePath, u"-deletefile"}, false},
    };
    for (const auto& c : cases) {
        Write(path, program_);
        CDataFile::SetCommandLine(c.arguments);
        CDataFile file;
        ASSERT_TRUE(file.Load());
        // Delete-on-close means that the file is still there while the program is loaded and goes
        // only with Close.
        EXPECT_TRUE(host::FileExists(path));
        file.Close();
        EXPECT_EQ(host::FileExists(path), !c.removed);
    }

    // A refused file opened delete-on-close is closed, and so removed, at
    // once.
    std::vector<uint8_t> damaged = program_;
    // One changed byte in the header is enough for the program to be refused. There is no Close
    // before the last check, so Load itself must have let go of the file.
    damaged[1] = 'X';
    Write(path, damaged);
    CDataFile::SetCommandLine({u"quarro", u"-deletefile", u"-datafile", widePath});
    CDataFile file;
    EXPECT_FALSE(file.Load());
    EXPECT_FALSE(host::FileExists(path));
}

// Linux file names are bytes: a name that is not UTF-8 (Latin-1 here) is
// opened by the bytes the program was given, also when it is joined from
// quoted tokens, while the option's text goes through UTF-16.
TEST_F(DataFileSource, DatafileIsOpenedByTheBytesGiven)
{
    Write(InHome("remotev2.dat"), PagesOnlyProgram());
    // The hex escape ends at the dot, and in the next name at the blank. A letter from a to f or a
    // digit right after it would be taken as part of the number.
    const std::string latin1 = InHome("caf\xe9.dat");
    const std::string spaced = InHome("caf\xe9 au lait.dat");
    Write(latin1, program_);
    Write(spaced, program_);
    const struct {
        const char* name;
        std::vector<std::string> bytes;
    } cases[] = {
        {"one token", {"quarro", "-datafile", latin1}},
        {"quoted tokens", {"quarro", "-datafile", "\"" + InHome("caf\xe9"), "au", "lait.dat\""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::u16string> texts;
        for (const std::string& argument : c.bytes)
            texts.push_back(host::Utf8ToUtf16(argument));
        // Makes sure the case tests something: if the name survived the way through UTF-16 and
        // back, the text alone would be enough to open the file.
        ASSERT_NE(host::Utf16ToUtf8(texts[2]), c.bytes[2]) << "the text alone loses the name";
        // Both lists hold the same arguments at the same positions, one as text to recognise the
        // options and one as bytes to open the file.
        CDataFile::SetCommandLine(texts, c.bytes);
        CDataFile file;
        ASSERT_TRUE(file.Load());
        EXPECT_EQ(file.ButtonCount(), 3u) << "the named file, not the default one";
    }
}

TEST_F(DataFileSource, UidOptionReachesThePlatform)
{
    Write(InHome("remotev2.dat"), program_);
    // The object is not handed to the file, so Load finds it by itself and it has to exist before
    // the call. The option's UTF-16 text arrives there as a narrow string.
    CPlatform platform;
    CDataFile::SetCommandLine({u"quarro", u"-uid", u"panel-7"});
    CDataFile file;
    ASSERT_TRUE(file.Load());
    EXPECT_STREQ(platform.uid, "panel-7");
}

} // namespace
