// Inside the page view: helpers its files share and the table of special
// element texts.
#pragma once

#include "host/gdi.h"
#include "host/registry.h"
#include "host/window.h"
#include "panel/model/display_button.h"
#include "panel/model/record_reader.h"
#include "platform/platform.h"
#include "shell/main_window.h"

#include <cstdint>
#include <iterator>
#include <string_view>

inline uint32_t PlatformCode()
{
    return g_platform ? g_platform->platformCode : kPlatformPc;
}

inline uint32_t Capabilities()
{
    return g_platform ? g_platform->capabilityFlags : kDefaultCapabilities;
}

// Flag bit 16 of an element: its page jump does not push history.
inline constexpr uint32_t kButtonFlagNoHistory = 1u << 16;

// Fields of the display program's settings block that the view reads.
inline constexpr uint32_t kSettingsDefaultActionKind = 4;
inline constexpr uint32_t kSettingsDefaultClickSound = 28;

// The element's rectangle in the view.
inline host::RECT ElementRect(const CDisplayButton& element)
{
    return host::RECT{element.x, element.y, element.x + element.width, element.y + element.height};
}

class CDataFile;
// The little-endian u32 at offset of the program's settings block, or
// fallback when the block is shorter.
uint32_t SettingsWord(const CDataFile& program, uint32_t offset, uint32_t fallback);

inline CMainWindow* MainWindow()
{
    return g_platform ? g_platform->mainWindow : nullptr;
}

// A radio code as the radio module sends it: 0xA0, 0x09 and the node, then
// the device id and three code bytes, each followed by its complement. It
// is written a few times, kRadioCodeGapMs apart.
struct RadioCode {
    uint8_t head[3];
    uint8_t body[8];
};
inline constexpr uint32_t kRadioCodeGapMs = 79;
inline constexpr uint32_t kRadioCodeWrites = 3;

constexpr RadioCode MakeRadioCode(uint8_t node, uint8_t deviceId, uint8_t first, uint8_t second, uint8_t third)
{
    return RadioCode{{0xA0, 0x09, node},
                     {deviceId, uint8_t(~deviceId), first, uint8_t(~first), second, uint8_t(~second), third,
                      uint8_t(~third)}};
}

// The device waits for its display's blanking interval before a copy to
// the screen; the main window knows whether there is one.
inline void WaitForVerticalBlank()
{
    if (CMainWindow* main = MainWindow())
        main->WaitForVerticalBlank();
}

// Whether the machine-wide DWORD under key is 1.
inline bool DwordIsOne(std::u16string_view key, std::u16string_view name)
{
    uint32_t value = 0;
    return host::RegistryReadDword(host::RegistryRoot::LocalMachine, key, name, &value) == host::RegistryStatus::Ok &&
           value == 1;
}

// A memory DC with a bitmap selected for one scope. A bitmap lies in one DC
// at a time, so every user of a surface takes it this way and gives it back.
class BufferDC {
public:
    explicit BufferDC(host::HBITMAP bitmap) : dc_(host::CreateCompatibleDC(nullptr))
    {
        if (dc_ && bitmap)
            previous_ = host::SelectObject(dc_, bitmap);
    }
    ~BufferDC()
    {
        if (!dc_)
            return;
        if (previous_)
            host::SelectObject(dc_, previous_);
        host::DeleteDC(dc_);
    }
    BufferDC(const BufferDC&) = delete;
    BufferDC& operator=(const BufferDC&) = delete;

    host::HDC Get() const { return dc_; }
    // Gives the bitmap back early, so that another DC can take it.
    void Release()
    {
        if (dc_ && previous_)
            host::SelectObject(dc_, previous_);
        previous_ = nullptr;
    }

private:
    host::HDC dc_;
    host::HBITMAP previous_ = nullptr;
};

// Command texts that make page display open something over the element,
// tested in this order against the start of the text (exact case); the
// first that matches decides, whatever its layer check then says.
enum class SpecialElement {
    SubWindow,
    ScrollingList,
    Browser,
    CameraApp,
    Camera,
    HttpTunnel,
    HdmiVideo,
    CompositeVideo,
    IntercomVideo,
    RtspView,
};

struct SpecialElementPrefix {
    std::u16string_view prefix;
    SpecialElement kind;
    bool currentLayerOnly;
};

inline constexpr SpecialElementPrefix kSpecialElements[] = {
    {u"%SUBWINDOW%", SpecialElement::SubWindow, false},
    {u"%SCROLLINGLIST%", SpecialElement::ScrollingList, true},
    {u"%IEXPLORE%", SpecialElement::Browser, true},
    {u"%IEXPNOAB%", SpecialElement::Browser, true},
    {u"%IEXPBARE%", SpecialElement::Browser, true},
    {u"%IEXPBRNK%", SpecialElement::Browser, true},
    {u"%IEXPNBNK%", SpecialElement::Browser, true},
    {u"%CAMAPP%", SpecialElement::CameraApp, false},
    {u"%MJPEGVIEW%", SpecialElement::Camera, true},
    {u"%MJPEGTUNNEL%", SpecialElement::Camera, true},
    {u"%MJPEGENCRYPTED%", SpecialElement::Camera, true},
    {u"HTTPREQTUNNEL!", SpecialElement::HttpTunnel, false},
    {u"%HDMIVID%", SpecialElement::HdmiVideo, true},
    {u"%COMPOSITEVID%", SpecialElement::CompositeVideo, true},
    {u"INTERCOM!VIDEOIN", SpecialElement::IntercomVideo, true},
    {u"RTSP!VIEW", SpecialElement::RtspView, true},
};
static_assert(std::size(kSpecialElements) == 16);

// Whether text begins with prefix (exact case).
bool StartsWith(const RecordText& text, std::u16string_view prefix);

// The entry whose prefix begins commandText, or null.
const SpecialElementPrefix* MatchSpecialElement(const RecordText& commandText);
