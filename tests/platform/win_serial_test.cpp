/*
 * Checks WinSerial over a pseudo-terminal: the test works one end, and the port opens the other
 * through a COM entry in the registry. SendFrame encodes up to three pieces into one frame and
 * writes it; a reader thread decodes what arrives and calls CollectFrame, which is why g_frames
 * has a mutex. Mode, line flag and lines object are set before Initialize, because the lines are
 * switched while the port opens. Tests that use DecodeAtFarEnd close the port first.
 */
#include "platform/win_serial.h"

#include "host/clock.h"
#include "host/pseudo_terminal.h"
#include "host/registry.h"
#include "host/text.h"
#include "host/thread.h"
#include "platform/debug_trace.h"
#include "platform/ser_frame.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kPort = 5;
constexpr uint32_t kSlot = 1;

std::mutex g_framesMutex;
std::vector<Bytes> g_frames;

void CollectFrame(uint8_t* data, uint32_t length)
{
    std::lock_guard lock(g_framesMutex);
    g_frames.emplace_back(data, data + length);
}

// Returns a copy made under the lock, so the caller can look at it while the reader adds more.
std::vector<Bytes> Frames()
{
    std::lock_guard lock(g_framesMutex);
    return g_frames;
}

// Records each line change in order, so that a test can compare the whole sequence.
struct RecordedLines : WinSerialLines {
    std::vector<std::pair<host::SerialLine, bool>> calls;
    void Set(host::SerialLine line, bool on) override { calls.emplace_back(line, on); }
};

std::vector<std::string> g_traces;
void CollectTrace(std::u16string_view line, void*)
{
    g_traces.push_back(host::Utf16ToUtf8(line));
}

Bytes Encoded(const Bytes& message)
{
    uint8_t frame[200];
    const uint8_t length = SerFrameEncode(message.data(), static_cast<uint8_t>(message.size()), frame, sizeof frame);
    return Bytes(frame, frame + length);
}

class WinSerialTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The terminal must be open and its path in the registry before a test opens kPort.
        // SerFrameInit frees slots that an earlier test left open.
        ASSERT_TRUE(terminal_.IsOpen());
        MapPort(kPort, terminal_.TerminalPath());
        SerFrameInit();
        std::lock_guard lock(g_framesMutex);
        g_frames.clear();
    }

    static void MapPort(int port, const std::string& path)
    {
        ASSERT_TRUE(host::RegistryWriteString(host::RegistryRoot::LocalMachine, host::kSerialPortsKey,
                                              u"COM" + host::Utf8ToUtf16(std::to_string(port)),
                                              host::Utf8ToUtf16(path)));
    }

    bool Open(WinSerial& serial, uint32_t mode, uint32_t lineFlag)
    {
        serial.SetMode(mode);
        serial.lineFlag = lineFlag;
        serial.SetLines(&lines_);
        return serial.Initialize(kPort, 115200, kSlot, 140, &CollectFrame);
    }

    // What the far end receives, through a decoder as the far end's own.
    // The port must be closed: the frame slots are not shared with a
    // running reader.
    std::vector<Bytes> DecodeAtFarEnd(const Bytes& wire)
    {
        // Static because a lambda used as a plain function pointer cannot capture, hence the clear
        // on entry. Slot 9 stays open on return, so a second call needs a SerFrameInit before it.
        static std::vector<Bytes> decoded;
        decoded.clear();
        uint8_t buffer[200];
        EXPECT_EQ(SerFrameOpen(9, buffer, sizeof buffer), kSerFrameOk);
        SerFrameSetFrameCB(9, [](uint8_t* data, uint32_t length) { decoded.emplace_back(data, data + length); });
        for (uint8_t byte : wire)
            SerFrameRxByte(9, byte);
        return decoded;
    }

    quarro::test::TempHome home_;
    host::PseudoTerminal terminal_;
    RecordedLines lines_;
};

TEST_F(WinSerialTest, ModeZeroWritesAWakeUpBeforeEveryFrame)
{
    WinSerial serial;
    ASSERT_TRUE(Open(serial, 0, 0));
    const Bytes message = {0x05, 0x10, 0x20};
    ASSERT_TRUE(serial.SendFrame(message.data(), 3, nullptr, 0, nullptr, 0));
    const Bytes frame = Encoded(message);
    // The wake-up repeats the first two bytes of the frame, here 0x81 0x05. The frame's own 0x81
    // then restarts the decoder, which drops them.
    Bytes expected = {frame[0], frame[1]};
    expected.insert(expected.end(), frame.begin(), frame.end());
    EXPECT_EQ(terminal_.Read(expected.size(), 1000), expected);
    serial.Close();
    EXPECT_EQ(DecodeAtFarEnd(expected), std::vector<Bytes>{message}) << "the wake-up is discarded";
    EXPECT_EQ(lines_.calls, (std::vector<std::pair<host::SerialLine, bool>>{{host::SerialLine::Dtr, false},
                                                                           {host::SerialLine::Rts, false}}));
}

TEST_F(WinSerialTest, WakeUpNeverEndsOnAnEscapeByte)
{
    WinSerial serial;
    ASSERT_TRUE(Open(serial, 0, 0));
    const Bytes message = {0x81, 0x01, 0x02}; // its frame begins 0x81 0x80
    ASSERT_TRUE(serial.SendFrame(message.data(), 3, nullptr, 0, nullptr, 0));
    const Bytes frame = Encoded(message);
    ASSERT_EQ(frame[1], kSerFrameEscape);
    // The wake-up is one byte here. After 0x81 0x80 the frame's start marker would be read as
    // escaped data: the decoder would store 0x81 twice, the sum would come to 0x81 instead of 0,
    // and the message would be lost.
    Bytes expected = {frame[0]};
    expected.insert(expected.end(), frame.begin(), frame.end());
    const Bytes wire = terminal_.Read(expected.size(), 1000);
    EXPECT_EQ(wire, expected);
    serial.Close();
    EXPECT_EQ(DecodeAtFarEnd(wire), std::vector<Bytes>{message});
}

TEST_F(WinSerialTest, ModeOneWritesFramesAloneAndHoldsTheDirectionLine)
{
    struct Case {
        uint32_t lineFlag;
        std::vector<std::pair<host::SerialLine, bool>> calls;
    };
    // The first two calls set both lines and the third sets the direction line again: RTS with
    // kLineFlagRts, DTR with 0. A fourth call would mean that sending switches a line.
    const Case cases[] = {
        {WinSerial::kLineFlagRts,
         {{host::SerialLine::Dtr, false}, {host::SerialLine::Rts, true}, {host::SerialLine::Rts, true}}},
        {0, {{host::SerialLine::Dtr, true}, {host::SerialLine::Rts, false}, {host::SerialLine::Dtr, true}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.lineFlag);
        // Empties the slot table, as each case opens kSlot again.
        SerFrameInit();
        lines_.calls.clear();
        WinSerial serial;
        ASSERT_TRUE(Open(serial, WinSerial::kModeRs485, test.lineFlag));
        const uint8_t header[3] = {0x00, 0x09, 0x02};
        const uint8_t payload[2] = {0x82, 0x44};
        ASSERT_TRUE(serial.SendFrame(header, 3, payload, 2, nullptr, 0));
        // Asks for more than the 9 bytes of the frame, so that a wake-up or a trailing byte would
        // show.
        const Bytes wire = terminal_.Read(64, 200);
        EXPECT_EQ(wire, Encoded({0x00, 0x09, 0x02, 0x82, 0x44})) << "no wake-up";
        EXPECT_EQ(lines_.calls, test.calls) << "set once at open and left set";
    }
}

TEST_F(WinSerialTest, FramesFromThePortReachTheFrameCallback)
{
    WinSerial serial;
    ASSERT_TRUE(Open(serial, 0, 0));
    Bytes wire = {0x55, 0x81, 0x01}; // noise and a cut frame before the real ones
    for (const Bytes& message : {Bytes{0x01, 0x02}, Bytes{0x80, 0x81, 0x82, 0x00}}) {
        const Bytes frame = Encoded(message);
        wire.insert(wire.end(), frame.begin(), frame.end());
    }
    ASSERT_TRUE(terminal_.Write(wire.data(), wire.size()));
    // The reader delivers on its own thread, so the test polls, for about a second at most (200 *
    // 5 ms).
    for (int i = 0; i < 200 && Frames().size() < 2; ++i)
        host::Sleep(5);
    EXPECT_EQ(Frames(), (std::vector<Bytes>{{0x01, 0x02}, {0x80, 0x81, 0x82, 0x00}}));
}

TEST_F(WinSerialTest, SendFrameGathersPiecesAndRefusesWhatDoesNotFit)
{
    WinSerial serial;
    ASSERT_TRUE(Open(serial, WinSerial::kModeRs485, WinSerial::kLineFlagRts));
    const Bytes first = {0x00, 0x07, 0x80};
    const Bytes middle = {0x11, 0x81};
    const Bytes last = {0x82, 0x33, 0x44};
    ASSERT_TRUE(serial.SendFrame(first.data(), 3, middle.data(), 2, last.data(), 3));
    EXPECT_EQ(terminal_.Read(64, 200), Encoded({0x00, 0x07, 0x80, 0x11, 0x81, 0x82, 0x33, 0x44}));

    const Bytes markers(120, 0x81); // 240 bytes once escaped
    const Bytes big(250, 0x01);
    EXPECT_FALSE(serial.SendFrame(markers.data(), 120, nullptr, 0, nullptr, 0));
    // The first piece would fit by itself. The read below shows that it does not go out before the
    // rest is known to fit.
    EXPECT_FALSE(serial.SendFrame(first.data(), 3, markers.data(), 120, nullptr, 0));
    EXPECT_FALSE(serial.SendFrame(big.data(), 250, nullptr, 0, nullptr, 0)) << "refused, not narrowed to 250 - 256";
    // Taken as 0, the second piece would count as empty, and the three header bytes would go out
    // as a valid frame.
    EXPECT_FALSE(serial.SendFrame(first.data(), 3, big.data(), 256, nullptr, 0)) << "256 would narrow to 0";
    EXPECT_TRUE(terminal_.Read(64, 200).empty()) << "a frame that does not fit is not written at all";
}

TEST_F(WinSerialTest, MissingDeviceFailsWithItsTrace)
{
    MapPort(9, home_.Path() + "/no-such-tty");
    g_traces.clear();
    DebugSetTraceEnabled(true);
    DebugSetTraceSink(&CollectTrace, nullptr);
    WinSerial serial;
    EXPECT_FALSE(serial.Initialize(9, 115200, kSlot, 140, &CollectFrame));
    // Sink and switch are reset before the ASSERT below, which leaves the test on failure and
    // would otherwise keep tracing on for later tests.
    DebugSetTraceSink(nullptr, nullptr);
    DebugSetTraceEnabled(false);
    ASSERT_EQ(g_traces.size(), 1u);
    // Searched for, not compared, as the line starts with the thread prefix. Error 2 is the
    // system's code for a missing file.
    EXPECT_NE(g_traces[0].find("WinSerial::Initialize - failed to open comm port 9 gle 2\r\n"), std::string::npos);
    const uint8_t message[2] = {1, 2};
    EXPECT_FALSE(serial.SendFrame(message, 2, nullptr, 0, nullptr, 0));
}

TEST_F(WinSerialTest, PortIsExclusiveAndRefusesWhatItCannotConfigure)
{
    WinSerial first;
    ASSERT_TRUE(Open(first, 0, 0));
    EXPECT_FALSE(Open(first, 0, 0)) << "open already";
    WinSerial second;
    EXPECT_FALSE(second.Initialize(kPort, 115200, 2, 140, &CollectFrame)) << "exclusive";
    first.Close();
    SerFrameInit();
    EXPECT_FALSE(second.Initialize(kPort, 12345, 2, 140, &CollectFrame)) << "no such baud rate";
    EXPECT_FALSE(second.Initialize(kPort, 115200, 2, 300, &CollectFrame)) << "a frame slot holds 255 bytes";
    // Same port and slot as the refused calls, so those must leave neither of them taken.
    EXPECT_TRUE(second.Initialize(kPort, 38400, 2, 100, &CollectFrame));
}

TEST_F(WinSerialTest, CloseEndsTheBlockedReaderAndLaterSendsFail)
{
    WinSerial serial;
    ASSERT_TRUE(Open(serial, 0, 0));
    host::Sleep(50); // the reader is waiting for bytes
    const auto start = host::TickCount();
    serial.Close();
    // No byte arrives to wake the reader, so Close has to end its wait itself, within 500 ms.
    EXPECT_LT(host::TickCount() - start, 500u);
    const uint8_t message[2] = {1, 2};
    EXPECT_FALSE(serial.SendFrame(message, 2, nullptr, 0, nullptr, 0));
    const Bytes frame = Encoded({0x01, 0xFF});
    // The test's end still takes bytes after the port is closed, so an empty list means that no
    // reader was left behind.
    ASSERT_TRUE(terminal_.Write(frame.data(), frame.size()));
    host::Sleep(50);
    EXPECT_TRUE(Frames().empty()) << "nothing reads a closed port";
}

TEST_F(WinSerialTest, WritersOnSeveralThreadsNeverInterleaveFrames)
{
    WinSerial serial;
    ASSERT_TRUE(Open(serial, WinSerial::kModeRs485, WinSerial::kLineFlagRts));
    constexpr int kFramesPerWriter = 50;
    host::Thread writers[2];
    for (int w = 0; w < 2; ++w) {
        ASSERT_TRUE(writers[w].Start([&serial, w] {
            for (int i = 0; i < kFramesPerWriter; ++i) {
                // The fill bytes 0x80 and 0x81 are markers, so 19 of them take 38 bytes on the
                // wire and a frame at least 42. Long frames give the two writers more chance to
                // collide.
                Bytes message(20, static_cast<uint8_t>(0x80 + w));
                message[0] = static_cast<uint8_t>(i);
                if (!serial.SendFrame(message.data(), 20, nullptr, 0, nullptr, 0))
                    return 1u;
            }
            return 0u;
        }, "writer"));
    }
    for (host::Thread& writer : writers) {
        writer.Join();
        EXPECT_EQ(writer.ExitCode(), 0u);
    }
    serial.Close();
    const Bytes wire = terminal_.Read(1 << 16, 200);
    // In a mixed-up stream a foreign 0x81 would restart a frame or its checksum would fail, so 100
    // messages mean that the frames went out whole.
    EXPECT_EQ(DecodeAtFarEnd(wire).size(), 2u * kFramesPerWriter);
}

} // namespace
