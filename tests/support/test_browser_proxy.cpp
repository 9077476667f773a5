/*
 * Plays a browser proxy process from start to exit code and logs each step for the test to read.
 * It finds its channel in the environment, may wait for a file, connects, registers a window and
 * then logs incoming frames until a close message, the end of the connection or a long silence.
 * ReadProxyLog is the test's side, reading the same log back as lines.
 */
#include "tests/support/test_browser_proxy.h"

#include "host/browser_proxy.h"
#include "host/clock.h"
#include "host/files.h"
#include "host/text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace quarro::test {

namespace {

constexpr uint32_t kRegister = 0x1001;
constexpr uint32_t kGoTo = 0x1007;
constexpr uint32_t kClose = 0x1008;
constexpr uint32_t kMoved = 0x1015;
constexpr uint32_t kWaitStepMs = 20;
constexpr uint32_t kLateWaitMs = 30000;
constexpr uint32_t kIdleLimitMs = 60000; // a view that never closes it

void Log(const std::string& line)
{
    const char* path = std::getenv(kTestProxyLogVariable);
    if (!path)
        return;
    // Opened and closed for each line, so a test can read a line while the proxy still runs.
    std::ofstream log(path, std::ios::app);
    log << line << '\n';
}

std::string Describe(const host::ProxyFrame& frame)
{
    char code[16];
    std::snprintf(code, sizeof code, "0x%04x", frame.code);
    std::string line = std::string("got ") + code + " " + std::to_string(frame.data.size());
    if (frame.code == kGoTo && frame.data.size() >= 2) {
        std::u16string url;
        // The URL comes as UTF-16 with the low byte first; an odd last byte is ignored and one
        // closing zero is dropped. Data 68 00 69 00 00 00 gives "got 0x1007 6 hi".
        for (size_t i = 0; i + 1 < frame.data.size(); i += 2)
            url += char16_t(frame.data[i] | frame.data[i + 1] << 8);
        if (!url.empty() && url.back() == u'\0')
            url.pop_back();
        line += " " + host::Utf16ToUtf8(url);
    }
    return line;
}

bool WaitForFile(const std::string& path)
{
    // Polls every 20 ms, at most 1500 times, before giving up after about 30 seconds.
    for (uint32_t waited = 0; waited < kLateWaitMs; waited += kWaitStepMs) {
        std::ifstream file(path);
        if (file)
            return true;
        host::Sleep(kWaitStepMs);
    }
    return false;
}

} // namespace

int RunTestBrowserProxy(int argc, char** argv)
{
    std::string start = "start";
    for (int i = 1; i < argc; ++i)
        start += std::string(" ") + argv[i];
    Log(start);
    const char* channel = std::getenv(host::kBrowserChannelVariable);
    if (!channel) {
        Log("no channel");
        return 2;
    }
    Log(std::string("channel ") + channel);
    const std::string mode = std::getenv(kTestProxyModeVariable) ? std::getenv(kTestProxyModeVariable) : "";
    // The file name follows the five characters of "late:". The wait comes before connecting, so
    // until then the view sees no connection at all.
    if (mode.starts_with("late:") && !WaitForFile(mode.substr(5)))
        return 3;
    host::BrowserProxyClient client;
    if (!client.Connect(channel)) {
        Log("no connection");
        return 4;
    }
    // Any number: the channel hands the view a stand-in window instead.
    const uint32_t window = 0x00C0FFEE;
    // Eight zeroed bytes, so that the wrong-size registration has defined bytes after the four of
    // the window.
    uint8_t handle[8] = {};
    std::memcpy(handle, &window, sizeof window);
    client.Send(kRegister, window, std::span<const uint8_t>(handle, mode == "wrong-size" ? 8 : 4));
    if (mode == "moved")
        client.Send(kMoved, window, {});
    for (uint32_t idle = 0; idle < kIdleLimitMs; idle += 1000) {
        host::ProxyFrame frame;
        if (!client.Receive(&frame, 1000)) {
            // A failed Receive is either a closed channel, which ends the run normally, or just a
            // second without a message.
            if (client.Closed()) {
                Log("end");
                return 0;
            }
            continue;
        }
        // The loop still adds 1000 after this, so after a message 59 quiet seconds end the run
        // with 5, against 60 at the start.
        idle = 0;
        Log(Describe(frame));
        // A close message ends the run without an "end" line, which tells it apart from a lost
        // connection.
        if (frame.code == kClose)
            return 0;
    }
    return 5;
}

std::vector<std::string> ReadProxyLog(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream log(path);
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    return lines;
}

} // namespace quarro::test
