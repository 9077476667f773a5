#include "panel/model/data_file.h"

#include "host/files.h"
#include "host/resources.h"
#include "host/text.h"
#include "host/window.h"
#include "platform/debug_trace.h"
#include "platform/platform.h"

#include <algorithm>
#include <cinttypes>
#include <new>

bool g_devicePath = false;

namespace {

constexpr const char* kTracePrefix = "DataFile: ";

struct ProgramArgumentList {
    std::vector<std::u16string> texts;
    std::vector<std::string> bytes;
};

ProgramArgumentList& ProgramArguments()
{
    static ProgramArgumentList arguments;
    return arguments;
}

constexpr std::u16string_view kOptionNames[] = {u"datafile", u"test", u"deletefile", u"QM27", u"uid"};

bool IsOptionToken(const std::u16string& token)
{
    return !token.empty() && (token[0] == u'/' || token[0] == u'-');
}

// An absolute path begins with "/" on this system, so after an option name
// a token that begins with "/" ends the option only when it names one of
// the options; "-" always does.
bool EndsOption(const std::u16string& token)
{
    if (token.empty())
        return false;
    if (token[0] == u'-')
        return true;
    if (token[0] != u'/')
        return false;
    const std::u16string_view name = std::u16string_view(token).substr(1);
    return std::find(std::begin(kOptionNames), std::end(kOptionNames), name) != std::end(kOptionNames);
}

template <typename T>
std::unique_ptr<T[]> AllocateArray(uint32_t count)
{
    return std::unique_ptr<T[]>(count ? new (std::nothrow) T[count] : nullptr);
}

template <typename T>
T* Element(const std::unique_ptr<T[]>& array, uint32_t count, int64_t index)
{
    return index >= 0 && index < count ? &array[static_cast<size_t>(index)] : nullptr;
}

} // namespace

// --- Command line ---------------------------------------------------------

void DataFileCommandLine::CmdLineInit(std::span<const std::u16string> arguments,
                                      std::span<const std::string> argumentBytes)
{
    tokens_.assign(arguments.begin(), arguments.end());
    if (argumentBytes.size() == arguments.size()) {
        tokenBytes_.assign(argumentBytes.begin(), argumentBytes.end());
    } else {
        tokenBytes_.clear();
        for (const std::u16string& argument : arguments)
            tokenBytes_.push_back(host::Utf16ToUtf8(argument));
    }
    next_ = tokens_.empty() ? 0 : 1;
}

// The quotes are ASCII, so the text and the bytes of a token begin and end
// with them together.
bool DataFileCommandLine::TakeToken(std::u16string* token, std::string* tokenBytes)
{
    token->clear();
    std::string bytes;
    if (next_ >= tokens_.size())
        return false;
    const std::u16string& first = tokens_[next_];
    bytes = tokenBytes_[next_++];
    if (first.empty() || first[0] != u'"') {
        *token = first;
    } else {
        std::u16string joined = first;
        bool closed = first.size() >= 2 && first.back() == u'"';
        while (!closed && next_ < tokens_.size()) {
            const std::u16string& part = tokens_[next_];
            joined += u' ';
            joined += part;
            bytes += ' ';
            bytes += tokenBytes_[next_++];
            closed = !part.empty() && part.back() == u'"';
        }
        joined.erase(0, 1);
        bytes.erase(0, 1);
        if (closed && !joined.empty()) {
            joined.pop_back();
            bytes.pop_back();
        }
        *token = std::move(joined);
    }
    if (tokenBytes)
        *tokenBytes = std::move(bytes);
    return true;
}

bool DataFileCommandLine::NextOption(std::u16string* name, std::u16string* value, std::string* valueBytes)
{
    name->clear();
    value->clear();
    if (valueBytes)
        valueBytes->clear();
    if (next_ >= tokens_.size())
        return false;
    if (!IsOptionToken(tokens_[next_]))
        return TakeToken(value, valueBytes);
    TakeToken(name);
    name->erase(0, 1);
    if (next_ < tokens_.size() && !EndsOption(tokens_[next_]))
        TakeToken(value, valueBytes);
    return true;
}

// --- Finding the program ----------------------------------------------------

void CDataFile::SetCommandLine(std::vector<std::u16string> arguments, std::vector<std::string> argumentBytes)
{
    ProgramArguments() = {std::move(arguments), std::move(argumentBytes)};
}

CDataFile::~CDataFile()
{
    Close();
}

bool CDataFile::OpenFile(const std::string& path, bool deleteOnClose)
{
    std::vector<uint8_t> bytes;
    std::string error;
    // A large program takes a moment to read; the previous cursor comes
    // back on every path.
    const host::CursorShape before = host::SetCursor(host::CursorShape::Wait);
    const bool read = host::ReadWholeFile(path, &bytes, &error, kDisplayProgramMaxFileBytes);
    host::SetCursor(before);
    if (!read) {
        DebugPrintf("%scannot read %s: %s\r\n", kTracePrefix, path.c_str(), error.c_str());
        return false;
    }
    ReleaseFile();
    fileBytes_ = std::move(bytes);
    filePath_ = path;
    deleteOnClose_ = deleteOnClose;
    base_ = fileBytes_.data();
    size_ = fileBytes_.size();
    return true;
}

// Reads the options; true when "datafile" opened a file.
bool CDataFile::ReadOptions()
{
    DataFileCommandLine commandLine;
    commandLine.CmdLineInit(ProgramArguments().texts, ProgramArguments().bytes);
    bool deleteOnClose = false;
    bool opened = false;
    std::u16string name, value;
    std::string valueBytes;
    while (commandLine.NextOption(&name, &value, &valueBytes)) {
        if (name == u"datafile") {
            if (!value.empty() && OpenFile(valueBytes, deleteOnClose))
                opened = true;
        } else if (name == u"test") {
            g_testMode = true;
        } else if (name == u"deletefile") {
            deleteOnClose = true;
        } else if (name == u"QM27") {
            g_devicePath = true;
        } else if (name == u"uid") {
            if (g_platform)
                g_platform->SetUid(host::Utf16ToUtf8(value).c_str());
        }
    }
    if (!opened) {
        const std::optional<std::string> path = g_devicePath ? host::DevicePath(u"D:\\RODA\\remotev2.dat")
                                                             : host::JoinPath(host::CurrentDirectory(), "remotev2.dat");
        if (path)
            opened = OpenFile(*path, deleteOnClose);
    }
    return opened;
}

bool CDataFile::Load()
{
    Close();
    const std::span<const uint8_t> resource = host::FindResource("DATA", kDisplayProgramResourceId);
    if (resource.size() > kDisplayProgramHeaderSize) {
        base_ = resource.data();
        size_ = resource.size();
    } else if (!ReadOptions()) {
        DebugPrintf("%sno display program found\r\n", kTracePrefix);
        return false;
    }
    return LoadProgram();
}

bool CDataFile::LoadBytes(std::vector<uint8_t> bytes)
{
    Close();
    fileBytes_ = std::move(bytes);
    base_ = fileBytes_.data();
    size_ = fileBytes_.size();
    return LoadProgram();
}

// --- Checking and walking ---------------------------------------------------

uint32_t CDataFile::HeaderWord(uint32_t index) const
{
    if (index >= kDisplayProgramHeaderWords || size_ < kDisplayProgramHeaderSize)
        return 0;
    return FileReader({base_, size_}).U32(4 * uint64_t{index});
}

bool CDataFile::Validate() const
{
    const FileReader file({base_, size_});
    if (!file.Contains(0, kDisplayProgramHeaderSize)) {
        DebugPrintf("%sfile of %zu bytes is shorter than its header\r\n", kTracePrefix, size_);
        return false;
    }
    if (!std::equal(kDisplayProgramMagic.begin(), kDisplayProgramMagic.end(), base_)) {
        DebugPrintf("%sbad magic\r\n", kTracePrefix);
        return false;
    }
    if (HeaderWord(kWordVersion) != kDisplayProgramVersion) {
        DebugPrintf("%sversion %u is not %u\r\n", kTracePrefix, HeaderWord(kWordVersion), kDisplayProgramVersion);
        return false;
    }
    const uint64_t trailer = HeaderWord(kWordTrailer);
    if (!file.Contains(trailer, kDisplayProgramTrailer.size())) {
        DebugPrintf("%strailer offset %" PRIu64 " lies outside the file\r\n", kTracePrefix, trailer);
        return false;
    }
    if (!std::equal(kDisplayProgramTrailer.begin(), kDisplayProgramTrailer.end(), file.At(trailer))) {
        DebugPrintf("%sno DONE trailer\r\n", kTracePrefix);
        return false;
    }
    return true;
}

// A kind cannot have more records than the file could hold one after the
// other; larger counts are damage, and would make the arrays huge.
bool CDataFile::CheckCounts() const
{
    for (const RecordListInfo& list : kRecordLists) {
        const uint64_t count = HeaderWord(list.countWord);
        if (count > size_ / list.headSize) {
            DebugPrintf("%s%" PRIu64 " %s records do not fit in the file\r\n", kTracePrefix, count, list.name);
            return false;
        }
    }
    return true;
}

bool CDataFile::AllocateArrays()
{
    pageCount_ = HeaderWord(kWordPageCount);
    buttonCount_ = HeaderWord(kWordButtonCount);
    imageCount_ = HeaderWord(kWordImageCount);
    ioCommandCount_ = HeaderWord(kWordIoCommandCount);
    macroCount_ = HeaderWord(kWordMacroCount);
    soundCount_ = HeaderWord(kWordSoundCount);
    listCount_ = HeaderWord(kWordListCount);
    itemCount_ = HeaderWord(kWordItemCount);
    pages_ = AllocateArray<CDisplayPage>(pageCount_);
    buttons_ = AllocateArray<CDisplayButton>(buttonCount_);
    images_ = AllocateArray<CDisplayImage>(imageCount_);
    ioCommands_ = AllocateArray<std::span<const uint8_t>>(ioCommandCount_);
    macros_ = AllocateArray<std::span<const uint8_t>>(macroCount_);
    sounds_ = AllocateArray<DataFileSound>(soundCount_);
    lists_ = AllocateArray<CScrollingList>(listCount_);
    items_ = AllocateArray<CScrollingListItem>(itemCount_);
    const bool allocated = (pages_ || !pageCount_) && (buttons_ || !buttonCount_) && (images_ || !imageCount_) &&
                           (ioCommands_ || !ioCommandCount_) && (macros_ || !macroCount_) &&
                           (sounds_ || !soundCount_) && (lists_ || !listCount_) && (items_ || !itemCount_);
    if (!allocated)
        DebugPrintf("%sout of memory for the record arrays\r\n", kTracePrefix);
    return allocated;
}

bool CDataFile::LoadRecord(RecordKind kind, const FileReader& file, uint64_t offset, uint32_t index)
{
    switch (kind) {
    case RecordKind::Image: return images_[index].LoadFromRecord(file, offset, wantAlpha);
    case RecordKind::IoCommand: {
        const uint64_t length = kIoCommandRecordHeadSize + uint64_t{file.U32(offset + 16)};
        if (!file.Contains(offset, length))
            return false;
        ioCommands_[index] = {file.At(offset), static_cast<size_t>(length)};
        return true;
    }
    case RecordKind::Macro: {
        const uint64_t length = kMacroRecordHeadSize + kMacroStepSize * uint64_t{file.U32(offset + 4)};
        if (!file.Contains(offset, length))
            return false;
        macros_[index] = {file.At(offset), static_cast<size_t>(length)};
        return true;
    }
    case RecordKind::Button: return buttons_[index].Load(file, offset);
    case RecordKind::Page: return pages_[index].Load(file, offset, this);
    case RecordKind::Sound: return LoadSoundRecord(file, offset, &sounds_[index]);
    case RecordKind::ListItem: return items_[index].Load(file, offset);
    case RecordKind::List: return lists_[index].Load(file, offset);
    }
    return false;
}

bool CDataFile::WalkRecords()
{
    const FileReader file({base_, size_});
    for (const RecordListInfo& list : kRecordLists) {
        const uint32_t count = HeaderWord(list.countWord);
        uint64_t offset = count ? HeaderWord(list.firstWord) : 0;
        for (uint32_t i = 0; i < count; ++i) {
            if (!file.Contains(offset, list.headSize)) {
                DebugPrintf("%s%s record %u at %" PRIu64 " lies outside the file\r\n", kTracePrefix, list.name, i,
                            offset);
                return false;
            }
            if (!LoadRecord(list.kind, file, offset, i)) {
                DebugPrintf("%s%s record %u at %" PRIu64 " reaches outside the file\r\n", kTracePrefix, list.name,
                            i, offset);
                return false;
            }
            if (i + 1 < count)
                offset = file.U32(offset);
        }
    }
    return true;
}

bool CDataFile::LoadConnection()
{
    const uint64_t offset = HeaderWord(kWordConnection);
    if (offset == 0)
        return true;
    const FileReader file({base_, size_});
    if (!file.Contains(offset, kConnectionRecordSize)) {
        DebugPrintf("%sconnection record at %" PRIu64 " lies outside the file\r\n", kTracePrefix, offset);
        return false;
    }
    connection_.reset(new (std::nothrow) CControllerConnection);
    if (!connection_ ||
        !connection_->LoadFromRecord(std::span<const uint8_t, kConnectionRecordSize>(file.At(offset),
                                                                                     kConnectionRecordSize))) {
        DebugPrintf("%sconnection record cannot be loaded\r\n", kTracePrefix);
        return false;
    }
    return true;
}

bool CDataFile::LoadProgram()
{
    if (!Validate()) {
        ReleaseFile();
        return false;
    }
    if (!CheckCounts() || !AllocateArrays())
        return false;
    settingsOffset_ = HeaderWord(kWordSettings);
    if (!FileReader({base_, size_}).Contains(settingsOffset_, kSettingsBlockReadSize)) {
        DebugPrintf("%ssettings block at %" PRIu64 " lies outside the file\r\n", kTracePrefix, settingsOffset_);
        return false;
    }
    settingsLoaded_ = true;
    if (FileReader({base_, size_}).U32(settingsOffset_ + 48) & 4)
        g_testMode = true;
    if (!WalkRecords() || !LoadConnection())
        return false;
    if (HeaderWord(kWordBackBufferDepth) != 0)
        backBufferDepth_ = HeaderWord(kWordBackBufferDepth);
    return true;
}

// --- Access ------------------------------------------------------------------

CDisplayPage* CDataFile::Page(int64_t index) const { return Element(pages_, pageCount_, index); }
CDisplayButton* CDataFile::Button(int64_t index) const { return Element(buttons_, buttonCount_, index); }
CDisplayImage* CDataFile::Image(int64_t index) const { return Element(images_, imageCount_, index); }
CScrollingList* CDataFile::List(int64_t index) const { return Element(lists_, listCount_, index); }
CScrollingListItem* CDataFile::Item(int64_t index) const { return Element(items_, itemCount_, index); }

std::span<const uint8_t> CDataFile::IoCommand(int64_t index) const
{
    const auto* record = Element(ioCommands_, ioCommandCount_, index);
    return record ? *record : std::span<const uint8_t>();
}

std::span<const uint8_t> CDataFile::Macro(int64_t index) const
{
    const auto* record = Element(macros_, macroCount_, index);
    return record ? *record : std::span<const uint8_t>();
}

DataFileSound CDataFile::Sound(int64_t index) const
{
    const DataFileSound* sound = Element(sounds_, soundCount_, index);
    return sound ? *sound : DataFileSound();
}

std::span<const uint8_t> CDataFile::Settings() const
{
    if (!settingsLoaded_)
        return {};
    return {base_ + settingsOffset_, std::min<size_t>(kSettingsBlockReservedSize, size_ - settingsOffset_)};
}

// --- Release -------------------------------------------------------------------

void CDataFile::ReleaseFile()
{
    // The connection record carries the panel's private key: do not leave
    // it in freed memory. (A resource's bytes are the program's own.)
    const uint64_t connection = HeaderWord(kWordConnection);
    if (!fileBytes_.empty() && connection != 0 && FileReader(fileBytes_).Contains(connection, kConnectionRecordSize))
        SecureWipe(fileBytes_.data() + connection, kConnectionRecordSize);
    fileBytes_ = std::vector<uint8_t>();
    if (deleteOnClose_ && !filePath_.empty())
        host::RemoveFile(filePath_);
    filePath_.clear();
    deleteOnClose_ = false;
    base_ = nullptr;
    size_ = 0;
}

void CDataFile::Close()
{
    macros_.reset();
    ioCommands_.reset();
    images_.reset();
    buttons_.reset();
    pages_.reset();
    sounds_.reset();
    lists_.reset();
    items_.reset();
    connection_.reset();
    pageCount_ = buttonCount_ = imageCount_ = ioCommandCount_ = 0;
    macroCount_ = soundCount_ = listCount_ = itemCount_ = 0;
    settingsOffset_ = 0;
    settingsLoaded_ = false;
    backBufferDepth_ = 0;
    ReleaseFile();
}
