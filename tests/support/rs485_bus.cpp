/*
 * Carries frames between pseudo-terminals on one polling thread: it cuts each node's bytes into
 * frames, settles each frame's fate and delivery time as it queues it, and writes it to the
 * terminals once due. Simulated nodes sit at the far ends with a reader thread each, so their
 * traffic takes the same path as that of code under test. The fault settings, the queue, the
 * record of carried frames and what simulated nodes heard share one mutex. That mutex is released
 * around terminal writes and responder calls, which may block or call back into the bus.
 */
#include "tests/support/rs485_bus.h"

#include "host/clock.h"
#include "host/pseudo_terminal.h"
#include "host/serial.h"
#include "host/thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quarro::test {

namespace {

constexpr size_t kReadChunk = 512;
constexpr uint32_t kBitsPerByte = 10; // start, 8 data, stop

uint64_t NowUs()
{
    const int64_t frequency = host::PerformanceFrequency();
    // The product is formed in 128 bits because 64 would overflow: at 1 GHz a signed 64-bit
    // product runs out after about 9200 seconds of counter time.
    return static_cast<uint64_t>(static_cast<__int128>(host::PerformanceCounter()) * 1000000 / frequency);
}

// A node whose far end the bus plays itself.
struct SimulatedNode {
    host::SerialPort port;
    // Keeps frames whole on the wire: Transmit writes from the test's thread while the reader
    // thread may be writing an answer.
    std::mutex writeMutex;
    host::Thread reader;
    Rs485Bus::Responder responder;
    // Guarded by the bus's mutex, not by writeMutex.
    std::vector<Bytes> heard;
};

struct Pending {
    int from;
    Bytes raw;
    // When the whole frame had been read from its node; collisions compare these times, while line
    // time and delays only move deliverUs.
    uint64_t startUs;
    uint64_t deliverUs;
    bool garbled;
    bool dropped;
};

} // namespace

struct Rs485Bus::Inner {
    std::vector<std::unique_ptr<host::PseudoTerminal>> terminals;
    std::vector<WireSplitter> splitters;
    std::vector<std::unique_ptr<SimulatedNode>> simulated;
    mutable std::mutex mutex;
    std::condition_variable carried;
    std::vector<Pending> pending;
    std::vector<BusFrame> frames;
    // Parallel to frames: entry i tells whether WaitForFrame has handed out frame i, so both must
    // grow under the same lock.
    std::vector<bool> returned;
    int dropNext = 0;
    int corruptNext = 0;
    int delayNext = 0;
    uint32_t delayMs = 0;
    uint32_t collisionMs = 0;
    uint32_t baud = 0;
    // When the line time of the last queued frame ends; the next frame cannot start before it.
    uint64_t lineFreeUs = 0;
    std::atomic<bool> stop{false};
    host::Thread thread;

    // Under mutex.
    void Queue(int from, Bytes raw)
    {
        const uint64_t now = NowUs();
        Pending frame{from, std::move(raw), now, now, false, false};
        // Drops are used up before corruptions: with one of each set, the first frame is dropped
        // and the second corrupted. The counts cover the whole bus, whichever node sends.
        if (dropNext > 0) {
            --dropNext;
            frame.dropped = true;
        } else if (corruptNext > 0) {
            --corruptNext;
            frame.raw = WireCorrupted(frame.raw);
            frame.garbled = true;
        }
        const uint64_t window = uint64_t{collisionMs} * 1000;
        if (window) {
            for (Pending& other : pending) {
                // The limit is inclusive: with a 5 ms window, starts 5000 us apart collide and
                // starts 5001 us apart do not.
                if (other.dropped || now - other.startUs > window)
                    continue;
                // The garbled flag keeps a frame from being corrupted a second time when it
                // collides with several others.
                if (!other.garbled)
                    other.raw = WireCorrupted(other.raw);
                other.garbled = true;
                if (!frame.garbled && !frame.dropped)
                    frame.raw = WireCorrupted(frame.raw);
                frame.garbled = true;
            }
            // A transmission occupies its window, so that one starting
            // inside it still finds it on the line.
            frame.deliverUs = now + window;
        }
        if (baud) {
            // Frames queue up behind each other on the line. At 9600 baud 96 bytes are 960 bits,
            // so 100 ms; a second such frame queued at the same moment is due at 200 ms. Dropped
            // frames take up line time too.
            const uint64_t start = std::max(now, lineFreeUs);
            lineFreeUs = start + frame.raw.size() * kBitsPerByte * 1000000ull / baud;
            frame.deliverUs = std::max(frame.deliverUs, lineFreeUs);
        }
        // Added last and not carried into lineFreeUs, so frames sent later can overtake a delayed
        // one.
        if (delayNext > 0) {
            --delayNext;
            frame.deliverUs += uint64_t{delayMs} * 1000;
        }
        pending.push_back(std::move(frame));
    }

    void ReadNodes()
    {
        for (size_t node = 0; node < terminals.size(); ++node) {
            const std::vector<uint8_t> bytes = terminals[node]->Read(kReadChunk, 0);
            if (bytes.empty())
                continue;
            // Queue needs the mutex held. The splitter belongs to the node and outlives this call,
            // so a frame may arrive over several reads.
            std::lock_guard lock(mutex);
            Bytes frame;
            for (uint8_t byte : bytes)
                if (splitters[node].Feed(byte, &frame))
                    Queue(static_cast<int>(node), std::move(frame));
        }
    }

    void DeliverDue()
    {
        std::vector<Pending> due;
        {
            std::lock_guard lock(mutex);
            const uint64_t now = NowUs();
            // Frames not yet due move to the front in their old order, which leaves the due ones
            // as a tail to cut off.
            auto split = std::stable_partition(pending.begin(), pending.end(),
                                               [now](const Pending& p) { return p.deliverUs > now; });
            due.assign(std::make_move_iterator(split), std::make_move_iterator(pending.end()));
            pending.erase(split, pending.end());
        }
        // By due time, not by queue order, since a delay can reverse the two; equal times keep the
        // queue order.
        std::stable_sort(due.begin(), due.end(),
                         [](const Pending& a, const Pending& b) { return a.deliverUs < b.deliverUs; });
        // The writes happen without the mutex: a simulated reader takes it to record each message
        // before reading on, so holding it during a write to a full terminal could block both
        // sides.
        for (const Pending& p : due) {
            if (!p.dropped)
                for (const auto& terminal : terminals)
                    terminal->Write(p.raw.data(), p.raw.size());
            BusFrame frame{p.from, {}, p.garbled, p.dropped, host::TickCount()};
            // A frame that a node itself sent malformed also counts as garbled.
            if (!p.dropped && !WireMessage(p.raw, &frame.message))
                frame.garbled = true;
            // Recorded after the writes, so a test woken by this frame knows it has reached the
            // terminals, though a node may not have read it yet.
            std::lock_guard lock(mutex);
            frames.push_back(std::move(frame));
            returned.push_back(false);
            carried.notify_all();
        }
    }

    void Run()
    {
        while (!stop) {
            // Reading comes first, so a frame with no wait of its own goes out in the same pass.
            ReadNodes();
            DeliverDue();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    bool Write(SimulatedNode& node, const Bytes& raw)
    {
        std::lock_guard lock(node.writeMutex);
        return node.port.Write(raw.data(), raw.size(), 1000) == static_cast<int>(raw.size());
    }

    uint32_t ReadSimulated(SimulatedNode& node)
    {
        WireDecoder decoder;
        uint8_t buffer[kReadChunk];
        for (;;) {
            const int count = node.port.Read(buffer, sizeof buffer);
            // The way out of the thread: Stop wakes the reader and relies on Read then returning
            // no bytes.
            if (count <= 0)
                return 0;
            std::vector<Bytes> messages;
            decoder.Feed(buffer, static_cast<size_t>(count), &messages);
            for (const Bytes& message : messages) {
                {
                    std::lock_guard lock(mutex);
                    node.heard.push_back(message);
                }
                if (!node.responder)
                    continue;
                // Called with no lock held, so a responder may use methods such as DropNext or
                // Frames. As the node hears its own answers, a responder that answers everything
                // would never fall silent.
                if (const std::optional<Bytes> answer = node.responder(message))
                    Write(node, WireFrame(*answer));
            }
        }
    }
};

Rs485Bus::Rs485Bus(int nodes) : inner_(std::make_unique<Inner>())
{
    for (int i = 0; i < nodes; ++i) {
        inner_->terminals.push_back(std::make_unique<host::PseudoTerminal>());
        inner_->splitters.emplace_back();
        // A null slot marks a node that is not simulated; all three lists are indexed by node
        // number.
        inner_->simulated.emplace_back();
    }
}

Rs485Bus::~Rs485Bus()
{
    Stop();
}

bool Rs485Bus::Start()
{
    for (const auto& terminal : inner_->terminals)
        if (!terminal->IsOpen())
            return false;
    inner_->stop = false;
    return inner_->thread.Start(
        [this] {
            inner_->Run();
            return 0u;
        },
        "Rs485Bus");
}

void Rs485Bus::Stop()
{
    // Simulated nodes go first, while the bus thread still drains the terminals, so a reader in
    // the middle of an answer can finish its write. Each reader is joined before its port closes
    // and its node is freed. What the nodes heard goes with them, so Heard is empty afterwards,
    // while Frames stays.
    for (auto& node : inner_->simulated) {
        if (!node)
            continue;
        node->port.WakeReader();
        if (node->reader.IsStarted())
            node->reader.Join();
        node->port.Close();
        node.reset();
    }
    inner_->stop = true;
    if (inner_->thread.IsStarted())
        inner_->thread.Join();
}

int Rs485Bus::NodeCount() const
{
    return static_cast<int>(inner_->terminals.size());
}

const std::string& Rs485Bus::TerminalPath(int node) const
{
    return inner_->terminals.at(static_cast<size_t>(node))->TerminalPath();
}

void Rs485Bus::SetBaud(uint32_t baud)
{
    std::lock_guard lock(inner_->mutex);
    inner_->baud = baud;
}

// Replaces what is left of an earlier count instead of adding to it; CorruptNext and DelayNext do
// the same.
void Rs485Bus::DropNext(int count)
{
    std::lock_guard lock(inner_->mutex);
    inner_->dropNext = count;
}

void Rs485Bus::CorruptNext(int count)
{
    std::lock_guard lock(inner_->mutex);
    inner_->corruptNext = count;
}

void Rs485Bus::DelayNext(uint32_t ms, int count)
{
    // The length is read when a frame is queued, so frames already waiting keep their times.
    std::lock_guard lock(inner_->mutex);
    inner_->delayMs = ms;
    inner_->delayNext = count;
}

void Rs485Bus::SetCollisionWindow(uint32_t ms)
{
    std::lock_guard lock(inner_->mutex);
    inner_->collisionMs = ms;
}

bool Rs485Bus::Simulate(int node, Responder responder)
{
    auto& slot = inner_->simulated.at(static_cast<size_t>(node));
    if (slot)
        return false;
    auto simulated = std::make_unique<SimulatedNode>();
    int error = 0;
    // The rate set here has no part in the bus's line time, which follows SetBaud alone.
    if (!simulated->port.Open(TerminalPath(node), &error) || !simulated->port.Configure(38400, &error))
        return false;
    simulated->responder = std::move(responder);
    // The reader keeps this pointer; it stays valid when the slot takes ownership below, because
    // only the unique_ptr moves.
    SimulatedNode* raw = simulated.get();
    if (!simulated->reader.Start([this, raw] { return inner_->ReadSimulated(*raw); }, "Rs485SimNode"))
        return false;
    slot = std::move(simulated);
    return true;
}

// True means the whole frame was written to the terminal, not that the bus has carried it; false
// also when the node is not simulated.
bool Rs485Bus::Transmit(int node, const Bytes& message)
{
    auto& slot = inner_->simulated.at(static_cast<size_t>(node));
    return slot && inner_->Write(*slot, WireFrame(message));
}

std::vector<Bytes> Rs485Bus::Heard(int node) const
{
    std::lock_guard lock(inner_->mutex);
    const auto& slot = inner_->simulated.at(static_cast<size_t>(node));
    return slot ? slot->heard : std::vector<Bytes>{};
}

std::vector<BusFrame> Rs485Bus::Frames() const
{
    std::lock_guard lock(inner_->mutex);
    return inner_->frames;
}

// A frame leaves this count when its delivery begins, so zero can be seen shortly before the frame
// appears in Frames.
size_t Rs485Bus::PendingCount() const
{
    std::lock_guard lock(inner_->mutex);
    return inner_->pending.size();
}

std::optional<BusFrame> Rs485Bus::WaitForFrame(const std::function<bool(const BusFrame&)>& match,
                                               uint32_t realTimeoutMs)
{
    std::unique_lock lock(inner_->mutex);
    std::optional<BusFrame> found;
    // Each wake scans from the oldest frame, so one carried before the call counts too; of two
    // equal frames the first call gets the first and the next call the second. The match runs
    // under the mutex and must not call the bus.
    inner_->carried.wait_for(lock, std::chrono::milliseconds(realTimeoutMs), [&] {
        for (size_t i = 0; i < inner_->frames.size(); ++i) {
            if (!inner_->returned[i] && match(inner_->frames[i])) {
                inner_->returned[i] = true;
                found = inner_->frames[i];
                return true;
            }
        }
        return false;
    });
    return found;
}

} // namespace quarro::test
