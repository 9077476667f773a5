// Two panels on one simulated RS-485 bus, in real time: this one with the
// whole network object on a platform code whose policy starts the RS-485
// transport (COM1 is the bus), and a second panel instance in a process of
// its own (tools/rs485_node.cpp) that answers every request. Messages go
// through both transaction layers, acknowledgements included, while a
// third, simulated node listens.
#include "network/transports/remote_xports.h"
#include "network/transports/rs485x.h"

#include "host/registry.h"
#include "host/text.h"
#include "host/thread.h"
#include "network/clients/tw_page_sound_internal.h"
#include "network/clients/tw_sv_client_internal.h"
#include "network/clients/tw_sv_db_internal.h"
#include "network/clients/tw_tc_clnt_internal.h"
#include "network/transports/rs485x_internal.h"
#include "network/tunnel/tun_frame.h"
#include "network/twt/twt_internal.h"
#include "platform/platform.h"
#include "tests/support/rs485_bus.h"
#include "tests/support/temp_home.h"
#include "tests/support/timer_settle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

namespace {

using quarro::test::Bytes;
using quarro::test::BusFrame;
using quarro::test::Rs485Bus;
using quarro::test::WaitUntil;

// These addresses appear as source and destination bytes in every frame checked below, and the
// second process gets its own, its peer's and its port number on its command line. Both sides
// therefore have to agree on them.
constexpr uint8_t kPanel = 20;
constexpr uint8_t kSecondPanel = 33;
constexpr int kSecondPanelPort = 2;
constexpr uint8_t kService = 200;
constexpr int kRequests = 3;

// The callbacks fill both vectors while the test body polls them, so they are touched only under
// this lock. g_listening is atomic and needs no lock.
std::mutex g_mutex;
std::vector<Bytes> g_answers;
std::vector<uint32_t> g_done;
std::atomic<bool> g_listening{false};

// Sorts what the second panel sends by its first byte: 0xE0 opens the gate the test waits at, 0xE2
// is an answer and is kept whole, anything else is ignored. The length test has to come before
// data[0] is read.
void Receive(const TwtRxFrame* frame)
{
    if (frame->transportId != kTwtTransportRs485 || frame->sourceNode != kSecondPanel || frame->length < 1)
        return;
    if (frame->data[0] == 0xE0)
        g_listening = true;
    if (frame->data[0] != 0xE2)
        return;
    std::lock_guard lock(g_mutex);
    g_answers.emplace_back(frame->data, frame->data + frame->length);
}

void Complete(const TwtCompletion* completion)
{
    std::lock_guard lock(g_mutex);
    g_done.push_back(completion->status);
}

// Enters the terminal's path under the port's name, for example COM2 for port 2, so that opening a
// port by number reaches the simulated bus. It must run before the port is opened.
void MapPort(int port, const std::string& path)
{
    ASSERT_TRUE(host::RegistryWriteString(host::RegistryRoot::LocalMachine, host::kSerialPortsKey,
                                          u"COM" + host::Utf8ToUtf16(std::to_string(port)), host::Utf8ToUtf16(path)));
}

TEST(Rs485Panels, MessagesReachTheSecondPanelAndItsAnswersComeBack)
{
    {
        // These are globals, so a repeated run in the same process would otherwise start with the
        // answers of the run before.
        std::lock_guard lock(g_mutex);
        g_answers.clear();
        g_done.clear();
    }
    g_listening = false;
    quarro::test::TempHome home;
    // Terminal 0 is this panel, terminal 1 the second process, and node 2 is simulated without a
    // responder, so it only listens.
    Rs485Bus bus(3);
    ASSERT_TRUE(bus.Start());
    ASSERT_TRUE(bus.Simulate(2));
    MapPort(1, bus.TerminalPath(0));
    MapPort(kSecondPanelPort, bus.TerminalPath(1));
    ASSERT_TRUE(host::RegistryWriteDword(host::RegistryRoot::LocalMachine, kZylKey, kEnableSimControlValue, 1));

    // The second panel, for as long as it takes to answer every request.
    const std::string log = home.Path() + "/rs485_node.log";
    // With the constants above the arguments read 2 33 20 3 30: port, own address, this panel's
    // address, number of requests, and a last fixed value. Output goes to the log, which is shown
    // if the process fails.
    const std::string command = std::string(QUARRO_RS485_NODE) + " " + std::to_string(kSecondPanelPort) + " " +
                                std::to_string(kSecondPanel) + " " + std::to_string(kPanel) + " " + std::to_string(kRequests) + " 30 >" + log +
                                " 2>&1";
    // Starts at -1 so that a process that was never run cannot pass for one that ended with status
    // 0.
    std::atomic<int> childStatus{-1};
    host::Thread child;
    // std::system blocks until the process ends, so it needs a thread of its own while this panel
    // runs. The lambda refers to command and childStatus, which must stay alive until the thread
    // is joined.
    ASSERT_TRUE(child.Start([&] {
        childStatus = std::system(command.c_str());
        return 0u;
    }, "rs485 node"));

    {
        // The inner scope destroys the platform, and the network with it, before the layers are
        // reset at the end.
        CPlatform platform;
        platform.platformCode = 2; // a bus panel of the device family
        platform.rs485Switch = 1;
        platform.ethernetSwitch = 0;
        platform.ownZylAddr = kPanel;
        RemoteNetwork& network = *platform.network;
        ASSERT_TRUE(network.Initialize());
        ASSERT_TRUE(network.IsXportEnabled(kXportRs485));
        ASSERT_FALSE(network.IsXportEnabled(kXportZigBee));
        const TwtServiceReg service{kService, Receive, Complete};
        ASSERT_EQ(TwtRegisterService(&service), kTwtOk);
        const TwtTransportReg again{kTwtTransportRs485, kRs485xLargestFrame, kRs485xRetryPeriodMs, Rs485xSend};
        EXPECT_EQ(TwtRegisterTransport(&again), kTwtTransportRegistered) << "the manager registered it";

        // The second panel tells when it listens; requests before that would
        // only be retried.
        ASSERT_TRUE(WaitUntil([] { return g_listening.load(); }, 20000));
        // Each request has a row of its own, so filling in the next one leaves an earlier one,
        // perhaps still in flight, untouched.
        uint8_t requests[kRequests][2];
        for (int i = 0; i < kRequests; ++i) {
            requests[i][0] = 0xE1;
            requests[i][1] = static_cast<uint8_t>(0x80 + i);
            TwtSendRequest request{kService, kTwtTransportRs485, kSecondPanel, requests[i], 2, 3, nullptr,
                                   static_cast<uint8_t>(i)};
            ASSERT_EQ(TwtSend(&request), kTwtOk);
        }
        // Answers and completions arrive independently, so both counts are awaited: the third
        // answer may be here before the last completion. The comparison is "at least", since a
        // repeated answer may raise the count above three.
        const bool answered = WaitUntil(
            [] {
                std::lock_guard lock(g_mutex);
                return g_answers.size() >= kRequests && g_done.size() >= kRequests;
            },
            20000);
        // Not an ASSERT: on a timeout the test still goes on to join the process and print its
        // log.
        EXPECT_TRUE(answered);
        {
            std::lock_guard lock(g_mutex);
            std::vector<Bytes> answers = g_answers;
            // Neither order nor repetition matters here. Answers ending in 0x82, 0x80, 0x80, 0x81
            // are sorted and reduced to 0x80, 0x81, 0x82, which is one for each request.
            std::sort(answers.begin(), answers.end());
            answers.erase(std::unique(answers.begin(), answers.end()), answers.end());
            EXPECT_EQ(answers, (std::vector<Bytes>{{0xE2, 0x80}, {0xE2, 0x81}, {0xE2, 0x82}}));
            EXPECT_EQ(std::count(g_done.begin(), g_done.end(), 0u), kRequests) << "every request acknowledged";
        }
        // Only after the join does childStatus hold the exit status and the log its full text. The
        // lambda that reads the log runs only if the check fails.
        child.Join();
        EXPECT_EQ(childStatus, 0) << [&] {
            std::ifstream in(log);
            std::stringstream text;
            text << in.rdbuf();
            return text.str();
        }();
        // Three requests plus three acknowledgements of the answers make six frames sent, and the
        // same sum holds for the receiving side. Retries and the 0xE0 message can add to it, hence
        // "at least".
        EXPECT_GE(Rs485xGetStat(kRs485xStatConfirmed), 2 * kRequests) << "requests and acknowledgements";
        EXPECT_GE(Rs485xGetStat(kRs485xStatReceived), 2 * kRequests) << "answers and acknowledgements";

        // The listener heard both panels, every frame on bus 0.
        const std::vector<Bytes> heard = bus.Heard(2);
        bool fromPanel = false, fromSecond = false;
        for (const Bytes& message : heard) {
            // Bytes 0 to 2 are bus, source and destination, followed by two bytes of transaction
            // header, so five is the shortest complete message.
            ASSERT_GE(message.size(), 5u);
            EXPECT_EQ(message[0], 0);
            fromPanel |= message[1] == kPanel && message[2] == kSecondPanel;
            fromSecond |= message[1] == kSecondPanel && message[2] == kPanel;
        }
        EXPECT_TRUE(fromPanel && fromSecond);
        network.Shutdown();
        // Goes straight to the transport, past the transaction layer, to show that the transport
        // itself refuses frames once the network is down. The counter is read just before, so only
        // this send can account for the difference.
        const uint8_t header[2] = {kTwtFrameDatagram, 1};
        const TwtOutMsg late{kSecondPanel, header, 2, nullptr, 0};
        const uint16_t failedBefore = Rs485xGetStat(kRs485xStatSendFailed);
        Rs485xSend(&late);
        EXPECT_EQ(Rs485xGetStat(kRs485xStatSendFailed), failedBefore + 1) << "shut down with the network";
    }
    if (child.IsStarted())
        child.Join();
    // These layers keep state outside the platform object, so it is cleared here for the tests
    // that follow in this process. The bus stops last, when nothing uses its terminals any more.
    TwPageSoundResetForTests();
    TwTcClntResetForTests();
    TwSvClientResetForTests();
    TwtResetForTests();
    TwSvDbResetForTests();
    TunFrameShutdown();
    Rs485xResetForTests();
    bus.Stop();
}

} // namespace
