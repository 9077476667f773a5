// Browser elements: a web view of the host over the element, or on platform
// code 13 the browser proxy program, started with the element's geometry
// and driven with WM_COPYDATA messages through the host's proxy channel.
#include "panel/view/remote_view.h"
#include "panel/view/remote_view_internal.h"

#include "host/registry.h"
#include "host/text.h"
#include "panel/model/data_file.h"
#include "platform/debug_trace.h"
#include "platform/platform.h"
#include "shell/device_settings.h"

#include <cstring>
#include <string>

namespace {

constexpr uint32_t kBrowserPrefixLength = 10;
constexpr uint32_t kMaxProxyPathChars = 256;
constexpr uint32_t kDeviceBrowserOptionBit = 1u << 3;

struct BrowserOptionRule {
    std::u16string_view prefix;
    uint32_t options;
};

// The proxy's option bits by the element's prefix; "%IEXPLORE%" and any
// other text give kDefaultBrowserOptions.
constexpr BrowserOptionRule kBrowserOptions[] = {
    {u"%IEXPNOAB%", 0},
    {u"%IEXPBARE%", 8},
    {u"%IEXPBRNK%", 24},
    {u"%IEXPNBNK%", 16},
};
constexpr uint32_t kDefaultBrowserOptions = 2;

// The proxy program's path: an absolute one from the user's settings, or
// none (the device's default path means nothing here).
std::u16string ProxyProgramPath()
{
    std::u16string path;
    if (host::RegistryReadString(host::RegistryRoot::CurrentUser, kBrowserProxyKey, kBrowserProxyValue, &path) !=
            host::RegistryStatus::Ok ||
        path.size() > kMaxProxyPathChars)
        path = kDefaultBrowserProxyPath;
    return path;
}

} // namespace

uint32_t BrowserProxyOptions(std::u16string_view text, uint32_t deviceBrowserOptions)
{
    uint32_t options = kDefaultBrowserOptions;
    for (const BrowserOptionRule& rule : kBrowserOptions) {
        if (text.starts_with(rule.prefix))
            options = rule.options;
    }
    if (deviceBrowserOptions & kDeviceBrowserOptionBit)
        options |= 1;
    return options;
}

bool CRemoteView::CreateBrowser(const CDisplayButton& element, std::u16string_view text)
{
    host::RECT rect{element.x, element.y, element.x + element.width, element.y + element.height};
    if (HalfScale())
        rect = host::RECT{rect.left / 2, rect.top / 2, rect.right / 2, rect.bottom / 2};
    const std::u16string_view url = text.size() > kBrowserPrefixLength ? text.substr(kBrowserPrefixLength)
                                                                       : std::u16string_view();
    if (PlatformCode() == kPlatformQM27) {
        StartBrowserProxy(element, rect, url);
        return true;
    }
    browser_ = host::CreateWebView(m_hWnd, rect);
    if (!browser_)
        DebugPrintf("RemoteView: no web view can be shown\r\n");
    else if (!url.empty() && !browser_->Navigate(url))
        DebugPrintf("RemoteView: the browser opens only http and https pages\r\n");
    return true;
}

// The proxy is started with an argument vector: view window, rectangle,
// options and the URL each one argument, so that no text of the display
// program can change what runs.
void CRemoteView::StartBrowserProxy(const CDisplayButton& element, const host::RECT& rect, std::u16string_view url)
{
    const std::u16string path = ProxyProgramPath();
    if (path.empty() || path[0] != u'/') {
        DebugPrintf("RemoteView: no browser program (EmbroxPath must name an absolute path)\r\n");
        return;
    }
    const uint32_t deviceOptions = g_deviceSettings ? g_deviceSettings->U32(kDeviceBrowserOptions) : 0;
    const uint32_t options = BrowserProxyOptions(element.GetCommandText(), deviceOptions);
    std::vector<std::string> arguments;
    for (const uint32_t value : {m_hWnd.value, uint32_t(rect.left), uint32_t(rect.top), uint32_t(rect.right),
                                 uint32_t(rect.bottom), options})
        arguments.push_back(std::to_string(value));
    if (!url.empty()) {
        std::u16string address;
        if (host::NormaliseWebUrl(url, &address))
            arguments.push_back(host::Utf16ToUtf8(address));
        else
            DebugPrintf("RemoteView: the browser opens only http and https pages\r\n");
    }
    if (!proxyChannel_.IsOpen() && !proxyChannel_.Open(m_hWnd, kProxyRegister)) {
        DebugPrintf("RemoteView: no channel for the browser program\r\n");
        return;
    }
    if (!proxyChannel_.Start(path, arguments)) {
        DebugPrintf("RemoteView: the browser program could not be started\r\n");
        return;
    }
    proxyPage_ = currentPage_;
    proxyLayer_ = currentLayer_;
}

bool CRemoteView::IsBrowserOpen() const
{
    if (PlatformCode() == kPlatformQM27)
        return host::IsWindow(proxyWindow_);
    return browser_ != nullptr;
}

void CRemoteView::GetBrowserProxyWindow(host::HWND* out) const
{
    *out = PlatformCode() == kPlatformQM27 ? proxyWindow_ : host::HWND();
}

host::WebView* CRemoteView::GetWebBrowser() const
{
    return PlatformCode() == kPlatformQM27 ? nullptr : browser_.get();
}

void CRemoteView::SendToBrowserProxy(host::HWND proxy, uint32_t code, std::span<const uint8_t> data)
{
    host::COPYDATASTRUCT message{code, uint32_t(data.size()), data.empty() ? nullptr : const_cast<uint8_t*>(data.data())};
    host::SendMessage(proxy, host::WM_COPYDATA, host::WPARAM(m_hWnd.value), host::LPARAM(&message));
}

bool CRemoteView::OnCopyData(host::WPARAM, const host::COPYDATASTRUCT* data)
{
    if (!data)
        return false;
    if (data->dwData == kProxyMoved) {
        host::SetTimer(m_hWnd, kTimerBrowserRefresh, ViewTimerPeriod(kTimerBrowserRefresh));
        return false;
    }
    if (data->dwData != kProxyRegister || data->cbData != 4 || !data->lpData)
        return false;
    const host::HWND old = host::IsWindow(proxyWindow_) ? proxyWindow_ : host::HWND();
    uint32_t handle = 0;
    std::memcpy(&handle, data->lpData, sizeof handle);
    proxyWindow_ = host::HWND(handle);
    if (old)
        SendToBrowserProxy(old, kProxyClose, {});
    // The user left the page (or layer) while the proxy was coming up.
    if (proxyPage_ != currentPage_ || proxyLayer_ != currentLayer_) {
        if (host::IsWindow(proxyWindow_))
            SendToBrowserProxy(proxyWindow_, kProxyClose, {});
        proxyWindow_ = host::HWND();
    }
    return true;
}

// The old page's browser goes with it. True when there was one.
bool CRemoteView::CloseBrowser()
{
    if (PlatformCode() == kPlatformQM27) {
        if (!host::IsWindow(proxyWindow_))
            return false;
        SendToBrowserProxy(proxyWindow_, kProxyClose, {});
        proxyWindow_ = host::HWND();
        return true;
    }
    if (!browser_)
        return false;
    browser_.reset();
    return true;
}
