// Video the panel does not decode itself: the HDMI area that the device's
// video hardware shows (signalled through named events), the intercom
// video-in and RTSP streams handed to the intercom engine, and the view's
// other calls into the intercom engine binding.
#include "panel/view/remote_view.h"
#include "panel/view/remote_view_internal.h"

#include "host/sync.h"
#include "network/clients/tw_sv_db.h"
#include "network/clients/url.h"
#include "network/tunnel/controller_connection.h"
#include "panel/model/data_file.h"
#include "panel/view/command_processor.h"
#include "platform/platform.h"
#include "shell/device_settings.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr uint32_t kPlatformHdmi = 28;
constexpr std::u16string_view kHdmiPrefix = u"%HDMIVID%";
constexpr std::u16string_view kVideoInPrefix = u"INTERCOM!VIDEOIN";
constexpr std::u16string_view kRtspPrefix = u"RTSP!VIEW";
constexpr uint32_t kHdmiHideWaitMs = 500;
// The built-in variables an RTSP view starts from zero.
constexpr uint16_t kRtspStateVariables[] = {65188, 65189, 65190, 65191};

// The flag word of a video stream.
constexpr uint32_t kStreamFlagB = 1u << 0;
constexpr uint32_t kStreamFlagA = 1u << 1;
constexpr uint32_t kStreamFlagOption = 1u << 2;

bool OnHdmiPlatform()
{
    return PlatformCode() == kPlatformHdmi;
}

void DoNothingOnIntercomEvent(void*, uint32_t, uint32_t) {}

constexpr uint16_t kRtspDefaultPort = 554;

// The stream's address as the engine takes it: "http://" for an http
// address, "rtsp://" for any other, then the host, the port (554 when the
// text names none) and the path; with the address's user and password.
// The texts the password passed through are wiped.
ViewCameraNotice* RtspNotice(std::u16string_view hostField)
{
    std::array<char, sizeof ViewCameraNotice::url> text{};
    IntercomText(hostField, text);
    CUrl url(text.data());
    auto* notice = new ViewCameraNotice;
    std::string address = url.scheme == kUrlSchemeHttp ? "http://" : "rtsp://";
    address += url.host;
    address += ":" + std::to_string(url.port != 0 ? url.port : kRtspDefaultPort);
    if (url.path)
        address += url.path;
    std::snprintf(notice->url, sizeof notice->url, "%s", address.c_str());
    std::snprintf(notice->user, sizeof notice->user, "%s", url.user);
    std::snprintf(notice->password, sizeof notice->password, "%s", url.password);
    SecureWipe(text.data(), text.size());
    SecureWipe(url.password, sizeof url.password);
    SecureWipe(address.data(), address.size());
    return notice;
}

uint32_t IntercomWord(uint32_t blockOffset)
{
    return g_deviceSettings ? g_deviceSettings->U32(kDeviceIntercom + blockOffset) : 0;
}

} // namespace

bool CRemoteView::IsHdmiVideoShown() const
{
    return OnHdmiPlatform() && hdmiShown;
}

bool CRemoteView::IsHdmiShowPending() const
{
    return OnHdmiPlatform() && hdmiShowPending;
}

// The hardware's area is fixed by the element's size (FitHdmiVideoElement),
// so the rectangle is not used.
bool CRemoteView::ShowHdmiVideo(int32_t, int32_t, int32_t, int32_t)
{
    if (OnHdmiPlatform()) {
        hdmiShown = true;
        hdmiShowPending = true;
    }
    return true;
}

void CRemoteView::ShowHdmiVideoRect(const CDisplayButton& element)
{
    if (OnHdmiPlatform())
        ShowHdmiVideo(element.x, element.y, element.x + element.width, element.y + element.height);
}

// Asks the device's video service to hide the video and waits a moment for
// its confirmation; without a service the wait runs out.
bool CRemoteView::HideHdmiVideo()
{
    if (!OnHdmiPlatform() || !hdmiShown)
        return true;
    hdmiShown = false;
    const host::Event hide = host::Event::CreateNamed(u"HDMI_DISPLAY_HIDE_EVENT", false, false);
    if (!hide)
        return true;
    hide.Set();
    const host::Event confirmed = host::Event::CreateNamed(u"HDMI_WAIT_HIDE_EVENT", false, false);
    if (!confirmed)
        return true;
    confirmed.Wait(kHdmiHideWaitMs);
    confirmed.Reset();
    return true;
}

// The hardware scales to 16:9 areas whose width is a multiple of 32 from
// 160 to 640 and whose height is a multiple of 4.
void CRemoteView::FitHdmiVideoElement()
{
    for (uint32_t p = 0; p < program_->PageCount(); ++p) {
        const CDisplayPage* page = program_->Page(p);
        for (uint32_t e = 0; page && e < page->count; ++e) {
            CDisplayButton* element = page->ElementAt(e);
            if (!element || !StartsWith(element->commandText, kHdmiPrefix))
                continue;
            const int32_t width = std::clamp(element->width, 160, 640) / 32 * 32;
            element->width = width;
            element->height = width * 9 / 16 / 4 * 4;
            return;
        }
    }
}

bool CRemoteView::StartVideoStream(const CDisplayButton* element, std::u16string_view text, bool start, bool rtsp)
{
    if (!element)
        return false;
    const CCommandTokens fields(text);
    if (!rtsp && fields.Count() != 3)
        return false;
    auto field = [&](uint32_t index) { return fields.GetArg(index).value_or(std::u16string_view()); };
    uint32_t numberA = 0, numberB = 0;
    bool videoOption = false;
    if (rtsp) {
        for (const uint16_t id : kRtspStateVariables) {
            const uint8_t zero = 0;
            const TwSvDbValue value{id, kTwSvTypeUInt8, 1, &zero};
            TwSvDbWriteValue(&value);
        }
        numberA = uint32_t(ParseCommandNumber(field(1)));
        numberB = uint32_t(ParseCommandNumber(field(3)));
        videoOption = fields.Count() > 4 && ParseCommandNumber(field(4)) != 0;
    } else {
        numberA = uint32_t(ParseCommandNumber(field(1)));
        numberB = uint32_t(ParseCommandNumber(field(2)));
    }
    host::RECT rect{element->x, element->y, element->x + element->width / 8 * 8,
                    element->y + element->height / 8 * 8};
    uint32_t flags = numberB != 0 ? kStreamFlagB : 0;
    if (rtsp) {
        if (numberA != 0)
            flags |= kStreamFlagA;
        if (videoOption)
            flags |= kStreamFlagOption;
    }
    uint32_t numbers[2] = {numberA, numberB};
    intercom_.Command(kIntercomVideoStream, &rect, numbers, &flags);
    if (start && rtsp) {
        ViewCameraNotice* notice = RtspNotice(field(2));
        if (!host::PostMessage(m_hWnd, WM_VIEW_CAMERA_NOTIFY, kCameraNoticeStream, host::LPARAM(notice),
                               DeleteViewCameraNotice))
            DeleteViewCameraNotice(host::LPARAM(notice));
    }
    return true;
}

// The view's creation tells the engine what the program holds: the engine
// is loaded for a device with the intercom switched on or for a program
// with an RTSP view, and the first video-in element (and those of the
// intercom's video page) set up its stream.
void CRemoteView::PrepareIntercom()
{
    bool loaded = false;
    if (IntercomWord(kIntercomOptionWord) & kIntercomOnBit) {
        intercom_.Load(DoNothingOnIntercomEvent, this);
        intercom_.ApplySettings();
        loaded = true;
    }
    const uint32_t videoPage = IntercomWord(kIntercomVideoPage);
    uint32_t videoInPresent = 0;
    for (uint32_t p = 0; p < program_->PageCount(); ++p) {
        const CDisplayPage* page = program_->Page(p);
        for (uint32_t e = 0; page && e < page->count; ++e) {
            const CDisplayButton* element = page->ElementAt(e);
            if (!element)
                continue;
            if (StartsWith(element->commandText, kVideoInPrefix)) {
                if (!videoInPresent || p == videoPage)
                    StartVideoStream(element, element->GetCommandText(), false, false);
                videoInPresent = 1;
            } else if (StartsWith(element->commandText, kRtspPrefix) && !loaded) {
                intercom_.Load(DoNothingOnIntercomEvent, this);
                intercom_.ApplySettings();
                loaded = true;
            }
        }
    }
    intercom_.Command(kIntercomVideoInPresent, &videoInPresent, nullptr, nullptr);
}

// After the device's control panel has run, its intercom switch may have
// changed.
void CRemoteView::ReloadIntercom()
{
    if (IntercomWord(kIntercomOptionWord) & kIntercomOnBit) {
        intercom_.Load(DoNothingOnIntercomEvent, this);
        intercom_.ApplySettings();
    } else {
        intercom_.Unload();
    }
}

void CRemoteView::SendDtmfLater(const PendingDtmf& dtmf)
{
    pendingDtmf_.push_back(dtmf);
    if (pendingDtmf_.size() == 1)
        host::SetTimer(m_hWnd, kTimerDtmf, ViewTimerPeriod(kTimerDtmf));
}

void CRemoteView::SendPendingDtmf()
{
    if (pendingDtmf_.empty()) {
        host::KillTimer(m_hWnd, kTimerDtmf);
        return;
    }
    PendingDtmf dtmf = pendingDtmf_.front();
    pendingDtmf_.pop_front();
    if (pendingDtmf_.empty())
        host::KillTimer(m_hWnd, kTimerDtmf);
    intercom_.Command(kIntercomSendDtmf, dtmf.digits.data(), &dtmf.x, &dtmf.y);
}

void CRemoteView::SetTalk(bool on)
{
    if (on == talk_)
        return;
    talk_ = on;
    intercom_.Command(on ? kIntercomTalkOn : kIntercomTalkOff, nullptr, nullptr, nullptr);
}
