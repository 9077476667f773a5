// The loaded display program.
//
// CDataFile finds the program (the embedded resource DATA 2112, else the
// file named by the command-line options, else the default file), checks
// it and builds one object per page, button, image, list and list item,
// plus tables of the records used in place (I/O commands, macros, sounds).
// The bytes stay loaded until Close, because texts, WAV images, pixel data,
// macros and I/O commands are used where they lie.
//
// The file is outside input: every offset, count and length in it is
// tested against the file's size before use, and a damaged file is refused
// with a trace line saying why. Elements, images, sounds and the other
// records are addressed by index; an index that names no record gives null
// or an empty view here, so callers treat it as none.
#pragma once

#include "network/tunnel/controller_connection.h"
#include "panel/model/display_button.h"
#include "panel/model/display_image.h"
#include "panel/model/display_page.h"
#include "panel/model/scrolling_list.h"
#include "panel/model/sounds.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

inline constexpr uint32_t kDisplayProgramHeaderWords = 83;
inline constexpr uint32_t kDisplayProgramHeaderSize = 4 * kDisplayProgramHeaderWords;
inline constexpr std::array<uint8_t, 4> kDisplayProgramMagic = {0x00, 'L', 'Y', 'Z'};
inline constexpr std::array<uint8_t, 4> kDisplayProgramTrailer = {'D', 'O', 'N', 'E'};
inline constexpr uint32_t kDisplayProgramVersion = 16;
inline constexpr uint32_t kDisplayProgramResourceId = 2112;
// The offsets of the format are 32-bit: no file can put anything past its
// first 4 GiB to use, and a larger one is refused before it is read.
inline constexpr uint64_t kDisplayProgramMaxFileBytes = uint64_t{1} << 32;
inline constexpr uint32_t kSettingsBlockReadSize = 68;
inline constexpr uint32_t kSettingsBlockReservedSize = 164;
inline constexpr uint32_t kIoCommandRecordHeadSize = 32;
inline constexpr uint32_t kMacroRecordHeadSize = 8;
inline constexpr uint32_t kMacroStepSize = 7;

// Header words.
enum DisplayProgramWord : uint32_t {
    kWordMagic = 0,
    kWordVersion = 1,
    kWordModel = 2,
    kWordScreenWidth = 3,
    kWordScreenHeight = 4,
    kWordPageCount = 5,
    kWordButtonCount = 6,
    kWordImageCount = 7,
    kWordIoCommandCount = 8,
    kWordMacroCount = 9,
    kWordSoundCount = 10,
    kWordItemCount = 11,
    kWordListCount = 12,
    kWordSettings = 27,
    kWordTrailer = 28,
    kWordFirstPage = 29,
    kWordFirstButton = 30,
    kWordFirstImage = 31,
    kWordFirstIoCommand = 32,
    kWordFirstMacro = 33,
    kWordFirstSound = 34,
    kWordFirstItem = 35,
    kWordFirstList = 36,
    kWordConnection = 37,
    kWordBackBufferDepth = 51,
};

enum class RecordKind { Image, IoCommand, Macro, Button, Page, Sound, ListItem, List };

struct RecordListInfo {
    RecordKind kind;
    const char* name;
    uint32_t countWord;
    uint32_t firstWord;
    uint32_t headSize; // the fixed bytes every record of the kind has
};

// The record lists in the order they are walked: pages need the buttons,
// which need nothing.
inline constexpr RecordListInfo kRecordLists[] = {
    {RecordKind::Image, "image", kWordImageCount, kWordFirstImage, kImageRecordHeadSize},
    {RecordKind::IoCommand, "I/O command", kWordIoCommandCount, kWordFirstIoCommand, kIoCommandRecordHeadSize},
    {RecordKind::Macro, "macro", kWordMacroCount, kWordFirstMacro, kMacroRecordHeadSize},
    {RecordKind::Button, "button", kWordButtonCount, kWordFirstButton, kButtonRecordFixedSize},
    {RecordKind::Page, "page", kWordPageCount, kWordFirstPage, kPageRecordHeadSize},
    {RecordKind::Sound, "sound", kWordSoundCount, kWordFirstSound, kSoundRecordHeadSize},
    {RecordKind::ListItem, "list item", kWordItemCount, kWordFirstItem, kListItemRecordHeadSize},
    {RecordKind::List, "list", kWordListCount, kWordFirstList, kListRecordHeadSize},
};

// The display-program options of the command line, read as the program was
// started: every argument is one token, and a token that begins with a
// double quote is joined with the following ones up to the first that ends
// with one. Beside its text each token keeps its bytes as the system gave
// them, since file names here are bytes that need not be UTF-8.
class DataFileCommandLine {
public:
    // Copies the arguments and consumes the first (the program path).
    // argumentBytes holds each argument as the system passed it; without it
    // (or when its count differs) the bytes are the UTF-8 of the texts.
    void CmdLineInit(std::span<const std::u16string> arguments, std::span<const std::string> argumentBytes = {});
    // The next option: a name (after "/" or "-") with the token after it as
    // its value, or a lone value with an empty name. The token after a name
    // is no value when it begins with "-", or with "/" followed by one of
    // the option names (any other "/" token is a path). False when no token
    // is left.
    bool NextOption(std::u16string* name, std::u16string* value, std::string* valueBytes = nullptr);
    bool TakeToken(std::u16string* token, std::string* tokenBytes = nullptr);

private:
    std::vector<std::u16string> tokens_;
    std::vector<std::string> tokenBytes_;
    size_t next_ = 0;
};

class CDataFile {
public:
    CDataFile() = default;
    ~CDataFile();
    CDataFile(const CDataFile&) = delete;
    CDataFile& operator=(const CDataFile&) = delete;

    // The arguments the program was started with, argv[0] first, and the
    // same as the system passed them (see DataFileCommandLine::CmdLineInit);
    // the program sets them once before the display program loads.
    static void SetCommandLine(std::vector<std::u16string> arguments, std::vector<std::string> argumentBytes = {});

    // Finds, checks and loads the display program. On false the caller
    // calls Close.
    bool Load();
    // Checks and loads a program given as bytes, as Load does once it has
    // found them.
    bool LoadBytes(std::vector<uint8_t> bytes);
    // Magic, version and trailer.
    bool Validate() const;
    // Releases everything; safe on a partly loaded object and more than once.
    void Close();

    // Set by the owner before loading; passed to every image.
    bool wantAlpha = false;

    uint32_t PageCount() const { return pageCount_; }
    uint32_t ButtonCount() const { return buttonCount_; }
    uint32_t ImageCount() const { return imageCount_; }
    uint32_t IoCommandCount() const { return ioCommandCount_; }
    uint32_t MacroCount() const { return macroCount_; }
    uint32_t SoundCount() const { return soundCount_; }
    uint32_t ListCount() const { return listCount_; }
    uint32_t ItemCount() const { return itemCount_; }

    CDisplayPage* Page(int64_t index) const;
    CDisplayButton* Button(int64_t index) const;
    CDisplayImage* Image(int64_t index) const;
    CScrollingList* List(int64_t index) const;
    CScrollingListItem* Item(int64_t index) const;
    // The whole record: the head and its data or steps.
    std::span<const uint8_t> IoCommand(int64_t index) const;
    std::span<const uint8_t> Macro(int64_t index) const;
    DataFileSound Sound(int64_t index) const;

    // From the settings block to at most its reserved size; empty when no
    // program is loaded.
    std::span<const uint8_t> Settings() const;
    CControllerConnection* Connection() const { return connection_.get(); }
    uint32_t BackBufferDepth() const { return backBufferDepth_; }
    uint32_t HeaderWord(uint32_t index) const;
    std::span<const uint8_t> Bytes() const { return {base_, size_}; }

private:
    bool OpenFile(const std::string& path, bool deleteOnClose);
    bool ReadOptions();
    bool LoadProgram();
    bool CheckCounts() const;
    bool AllocateArrays();
    bool WalkRecords();
    bool LoadRecord(RecordKind kind, const FileReader& file, uint64_t offset, uint32_t index);
    bool LoadConnection();
    void ReleaseFile();

    // The program's bytes: the embedded resource, or fileBytes_.
    const uint8_t* base_ = nullptr;
    size_t size_ = 0;
    std::vector<uint8_t> fileBytes_;
    std::string filePath_;
    bool deleteOnClose_ = false;

    std::unique_ptr<CDisplayPage[]> pages_;
    std::unique_ptr<CDisplayButton[]> buttons_;
    std::unique_ptr<CDisplayImage[]> images_;
    std::unique_ptr<std::span<const uint8_t>[]> ioCommands_;
    std::unique_ptr<std::span<const uint8_t>[]> macros_;
    std::unique_ptr<DataFileSound[]> sounds_;
    std::unique_ptr<CScrollingList[]> lists_;
    std::unique_ptr<CScrollingListItem[]> items_;
    std::unique_ptr<CControllerConnection> connection_;
    uint64_t settingsOffset_ = 0;
    bool settingsLoaded_ = false;
    uint32_t pageCount_ = 0;
    uint32_t buttonCount_ = 0;
    uint32_t imageCount_ = 0;
    uint32_t ioCommandCount_ = 0;
    uint32_t macroCount_ = 0;
    uint32_t soundCount_ = 0;
    uint32_t listCount_ = 0;
    uint32_t itemCount_ = 0;
    uint32_t backBufferDepth_ = 0;
};

// Set by the "QM27" option: the default file is "D:\RODA\remotev2.dat";
// read by the main window.
extern bool g_devicePath;
