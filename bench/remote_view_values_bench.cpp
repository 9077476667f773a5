// A page of 500 bound buttons while the processor simulator sends 10,000
// value changes a second for 10 seconds, over loopback UDP to the view on
// its message loop. Each batch of 100 changes is stamped when it is sent;
// the UI thread, between messages, notes when every button of the batch
// shows its new state in the back buffer. Reported: the share of batches
// shown within one 20 ms frame, the 99th percentile and the worst delay,
// the UI thread's CPU share (checking the batches included) and the
// memory the program's bindings and the flowing values take.
//
// The seconds and the rate can be given: remote_view_values_bench
// [seconds [changes per second]].
#include "host/window.h"
#include "network/clients/tw_sv_client.h"
#include "network/clients/tw_sv_db.h"
#include "network/clients/tw_sv_db_internal.h"
#include "tests/support/display_program_writer.h"
#include "tests/support/panel_on_simulator.h"
#include "tests/support/view_host.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace quarro::test;
using Clock = std::chrono::steady_clock;

constexpr int kButtons = 500;
constexpr int kColumns = 25;
constexpr int kBatch = 100;
constexpr int kBatchesPerRound = kButtons / kBatch;
constexpr uint16_t kFirstVariable = 1000;
constexpr uint32_t kPage = 0x303030;
constexpr uint32_t kBox = 0x20C040;

int32_t ButtonX(int i) { return (i % kColumns) * 32 + 6; }
int32_t ButtonY(int i) { return (i / kColumns) * 24 + 2; }

std::vector<uint8_t> Program()
{
    DisplayProgramWriter writer;
    std::vector<uint32_t> elements;
    for (int i = 0; i < kButtons; ++i)
        elements.push_back(writer.AddButton(
            {.x = int16_t(ButtonX(i)), .y = int16_t(ButtonY(i)), .width = 20, .height = 20, .fillColour = kBox,
             .node = kSimProcessorNode,
             .bindings = {StateBinding(kSysVarVisibleState, uint16_t(kFirstVariable + i), false)}}));
    writer.AddPage({.backgroundColour = kPage, .elements = elements});
    return writer.Bytes();
}

// Kilobytes resident, from the kernel's account of the process.
long ResidentKb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return -1;
}

// CPU seconds of the calling thread (user and system), in the kernel's
// fixed 100 ticks a second of /proc.
double ThreadCpuSeconds()
{
    std::ifstream stat("/proc/thread-self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long user = 0, system = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14)
            user = std::stoul(field);
        if (i == 15) {
            system = std::stoul(field);
            break;
        }
    }
    return double(user + system) / 100.0;
}

Bytes ValuesMessage(int batch, bool state)
{
    Bytes message{kTwMsgSvValues};
    for (int i = 0; i < kBatch; ++i) {
        const uint16_t id = uint16_t(kFirstVariable + (batch % kBatchesPerRound) * kBatch + i);
        message.insert(message.end(), {uint8_t(id >> 8), uint8_t(id), kTwSvTypeBool, 0, 1, uint8_t(state)});
    }
    return message;
}

struct Run {
    std::mutex mutex;
    std::vector<Clock::time_point> sent; // by batch
    std::atomic<bool> done{false};
};

struct Check {
    Run* run;
    PanelOnSimulator* panel;
    size_t next = 0; // the first batch not yet seen whole
    std::vector<double> delaysMs;
    Clock::time_point end;
    std::atomic<bool> stopping{false};
};

bool BatchShown(PanelOnSimulator& panel, size_t batch)
{
    const bool state = (batch / kBatchesPerRound) % 2 == 0;
    const uint32_t expected = Pack565(state ? kBox : kPage);
    for (int i = 0; i < kBatch; ++i) {
        const int button = int(batch % kBatchesPerRound) * kBatch + i;
        if (panel.host->BackPixel(ButtonX(button) + 10, ButtonY(button) + 10) != expected)
            return false;
    }
    return true;
}

// Between messages: the batches sent and now shown whole get their delay.
bool KeepRunning(void* context)
{
    auto& check = *static_cast<Check*>(context);
    const auto now = Clock::now();
    for (;;) {
        Clock::time_point sentAt;
        {
            std::lock_guard lock(check.run->mutex);
            if (check.next >= check.run->sent.size())
                break;
            sentAt = check.run->sent[check.next];
        }
        if (!BatchShown(*check.panel, check.next))
            break;
        check.delaysMs.push_back(std::chrono::duration<double, std::milli>(now - sentAt).count());
        ++check.next;
    }
    if (check.run->done) {
        std::lock_guard lock(check.run->mutex);
        return check.next < check.run->sent.size() && now < check.end;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const int rate = argc > 2 ? std::atoi(argv[2]) : 10000;
    const int batchesPerSecond = std::max(rate / kBatch, 1);
    const long before = ResidentKb();
    PanelOnSimulator panel;
    if (!panel.Start(Program())) {
        std::fprintf(stderr, "the panel did not start\n");
        return 1;
    }
    const long loaded = ResidentKb();
    // Every button's variable is subscribed half a second after the page.
    const bool subscribed = panel.PumpUntil([&] {
        size_t ids = 0;
        for (const SimMessage& message : panel.sim.Messages())
            ids += !message.payload.empty() && message.payload[0] == 6 ? (message.payload.size() - 1) / 2 : 0;
        return ids >= size_t(kButtons);
    });
    if (!subscribed) {
        std::fprintf(stderr, "the page's variables were not subscribed\n");
        return 1;
    }

    Run run;
    const int batches = seconds * batchesPerSecond;
    std::thread sender([&] {
        const auto start = Clock::now();
        for (int batch = 0; batch < batches; ++batch) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t(batch) * 1000000 / batchesPerSecond));
            const Bytes message = ValuesMessage(batch, (batch / kBatchesPerRound) % 2 == 0);
            {
                std::lock_guard lock(run.mutex);
                run.sent.push_back(Clock::now());
            }
            panel.sim.SendDatagram(message);
        }
        run.done = true;
    });
    Check check{&run, &panel};
    check.end = Clock::now() + std::chrono::seconds(seconds + 5);
    const double cpuStart = ThreadCpuSeconds();
    const auto wallStart = Clock::now();
    const host::UINT wake = host::RegisterWindowMessage(u"QuarroBenchWake");
    std::thread waker([&] {
        // The loop waits for messages; once the sender is done, a message a
        // tick lets it see that.
        while (!check.stopping) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (run.done)
                host::PostMessage(panel.host->main.m_hWnd, wake, 0, 0);
        }
    });
    host::RunMessageLoopWhile(KeepRunning, &check);
    const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
    const double cpu = ThreadCpuSeconds() - cpuStart;
    check.stopping = true;
    sender.join();
    waker.join();
    const long flowing = ResidentKb();

    std::vector<double> delays = check.delaysMs;
    std::sort(delays.begin(), delays.end());
    const size_t withinFrame = size_t(std::count_if(delays.begin(), delays.end(), [](double d) { return d <= 20.0; }));
    const double p50 = delays.empty() ? 0 : delays[delays.size() / 2];
    const double p99 = delays.empty() ? 0 : delays[std::min(delays.size() - 1, delays.size() * 99 / 100)];
    std::printf("buttons %d, %d changes/s for %d s: %zu of %d batches of %d shown (%zu within 20 ms)\n", kButtons,
                batchesPerSecond * kBatch, seconds, delays.size(), batches, kBatch, withinFrame);
    std::printf("delay until a whole batch is in the back buffer: median %.2f ms, p99 %.2f ms, worst %.2f ms\n", p50,
                p99, delays.empty() ? 0.0 : delays.back());
    std::printf("UI thread CPU: %.2f s of %.2f s (%.0f %%)\n", cpu, wall, 100.0 * cpu / wall);
    std::printf("resident memory: %ld kB before, +%ld kB with the program, its bindings and the network, +%ld kB "
                "with the values flowing; %u values in the store\n",
                before, loaded - before, flowing - loaded, TwSvDbCountForTests());
    return delays.size() == size_t(batches) ? 0 : 1;
}
