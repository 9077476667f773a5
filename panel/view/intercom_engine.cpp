/*
 * Forwards command codes and queries to a registered engine and pushes the stored device settings
 * to it as a series of commands. Load takes the registered entry points into the binding and
 * Unload drops them; calls made without an engine, or without the function they need, do nothing.
 * ApplySettings reads the arguments of each table row from the intercom block into local holders
 * and passes their addresses to Command.
 */
#include "panel/view/intercom_engine.h"

#include "host/text.h"
#include "panel/model/record_reader.h"
#include "platform/platform.h"
#include "shell/device_settings.h"

#include <array>
#include <cstring>
#include <string>

// The intercom block is the last part of the settings record, so the subspan in ApplySettings ends
// exactly at the record's end.
static_assert(kDeviceIntercom + kIntercomBlockSize == kDeviceSettingsSize);

namespace {

const IntercomEngineEntryPoints* g_engineSource = nullptr;

// Bits 3 to 5 of 0x2A give (0x2A >> 3) & 7 = 5. A count of 32 needs its own mask, since shifting a
// 32-bit value by 32 is undefined.
uint32_t BitField(uint32_t value, uint8_t first, uint8_t count)
{
    const uint32_t mask = count >= 32 ? 0xFFFFFFFFu : (1u << count) - 1;
    return (value >> first) & mask;
}

// One argument of a setting, kept alive for the call: a number or a text.
struct SettingArg {
    uint32_t number = 0;
    std::array<char, kIntercomSettingTextSize> text{};
    // Points into this same object or is null for no argument, so a filled holder must not be
    // copied or moved.
    void* pointer = nullptr;
};

void ReadSettingArg(const FileReader& block, const IntercomArg& arg, SettingArg* out)
{
    out->pointer = &out->number;
    switch (arg.kind) {
    case IntercomArgKind::None: out->pointer = nullptr; break;
    case IntercomArgKind::WordBits: out->number = BitField(block.U32(arg.offset), arg.first, arg.count); break;
    case IntercomArgKind::ByteBits: out->number = BitField(block.U8(arg.offset), arg.first, arg.count); break;
    case IntercomArgKind::Value32: out->number = block.U32(arg.offset); break;
    case IntercomArgKind::Value16: out->number = block.U16(arg.offset); break;
    case IntercomArgKind::VideoSourceDefault:
        out->number = IntercomDefaultVideoSource();
        break;
    case IntercomArgKind::Text: {
        std::u16string text;
        // A full field has no terminator, so the count ends the loop. Its 64 units need at most
        // 192 bytes of UTF-8, which fit the buffer with the NUL.
        for (uint32_t i = 0; i < kIntercomSettingTextChars; ++i) {
            const char16_t unit = block.U16(arg.offset + 2 * i);
            if (unit == 0)
                break;
            text += unit;
        }
        IntercomText(text, out->text);
        out->pointer = out->text.data();
        break;
    }
    }
}

} // namespace

void SetIntercomEngineSource(const IntercomEngineEntryPoints* engine)
{
    g_engineSource = engine;
}

uint32_t IntercomDefaultVideoSource()
{
    const uint32_t platformCode = g_platform ? g_platform->platformCode : kPlatformPc;
    return platformCode >= 25 && platformCode <= 27 ? 1 : 0;
}

size_t IntercomText(std::u16string_view text, std::span<char> buffer)
{
    // Without this test, size() - 1 would wrap around for an empty buffer.
    if (buffer.empty())
        return 0;
    const std::string bytes = host::Utf16ToUtf8Cut(text, buffer.size() - 1);
    std::memcpy(buffer.data(), bytes.data(), bytes.size());
    buffer[bytes.size()] = '\0';
    return bytes.size();
}

bool CIntercomEngine::Load(IntercomEventCallback, void*)
{
    const uint32_t capabilities = g_platform ? g_platform->capabilityFlags : kDefaultCapabilities;
    if (!(capabilities & kCapIntercom)) {
        module_ = nullptr;
        return false;
    }
    // A repeated Load keeps the engine already bound. The result is true even when none is
    // registered, so IsLoaded is what tells whether there is one.
    if (!module_)
        module_ = g_engineSource;
    return true;
}

void CIntercomEngine::Unload()
{
    if (module_ && module_->shutdownFn)
        module_->shutdownFn();
    module_ = nullptr;
}

void CIntercomEngine::ApplySettings()
{
    if (!module_ || !module_->commandFn)
        return;
    // Without device settings the commands are still sent, read from zeros: numbers are 0, texts
    // are empty and selector rows use codeWhenClear.
    static const std::array<uint8_t, kIntercomBlockSize> kNoSettings{};
    const std::span<const uint8_t> block =
        g_deviceSettings ? g_deviceSettings->Record().subspan(kDeviceIntercom, kIntercomBlockSize)
                         : std::span<const uint8_t>(kNoSettings);
    const FileReader reader(block);
    const uint32_t options = reader.U32(kIntercomOptionWord);
    for (const IntercomSetting& setting : kIntercomSettings) {
        // The row {72, 73, 8} sends 72 when option bit 8 is set, else 73. Testing for -1 first
        // keeps a negative count out of the shift.
        const bool set = setting.selectorBit >= 0 && (options >> setting.selectorBit) & 1;
        const uint32_t code = set || setting.selectorBit < 0 ? setting.codeWhenSet : setting.codeWhenClear;
        SettingArg a, b, c;
        ReadSettingArg(reader, setting.a, &a);
        ReadSettingArg(reader, setting.b, &b);
        ReadSettingArg(reader, setting.c, &c);
        Command(code, a.pointer, b.pointer, c.pointer);
    }
}

uint32_t CIntercomEngine::Command(uint32_t code, void* a, void* b, void* c)
{
    return module_ && module_->commandFn ? module_->commandFn(code, a, b, c) : 0;
}

bool CIntercomEngine::Query(uint32_t id, void* out1, void* out2)
{
    return module_ && module_->queryFn && module_->queryFn(id, out1, out2) != 0;
}
