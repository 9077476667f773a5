// The transport manager and the network object: the transport policy, the
// start and shutdown orders, the Ethernet retry, the discovery hook and the
// radio wake-up, against the processor simulator on loopback UDP.
#include "network/transports/remote_xports.h"

#include "host/clock.h"
#include "host/net.h"
#include "host/registry.h"
#include "network/clients/tw_dc_clnt.h"
#include "network/clients/tw_dc_clnt_internal.h"
#include "network/clients/tw_page_sound.h"
#include "network/clients/tw_page_sound_internal.h"
#include "network/clients/tw_sl_client.h"
#include "network/clients/tw_sl_client_internal.h"
#include "network/clients/tw_sv_client.h"
#include "network/clients/tw_sv_client_internal.h"
#include "network/clients/tw_sv_db.h"
#include "network/clients/tw_sv_db_internal.h"
#include "network/clients/tw_tc_clnt_internal.h"
#include "network/tunnel/controller_connection.h"
#include "network/tunnel/tun_frame.h"
#include "network/tunnel/tw_tun.h"
#include "network/twt/twt_internal.h"
#include "platform/platform.h"
#include "tests/support/processor_simulator.h"
#include "tests/support/temp_home.h"
#include "tests/support/process_threads.h"
#include "tests/support/timer_settle.h"
#include "tests/support/window_recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <string>

namespace {

using host::RegistryRoot;
using quarro::test::ProcessorSimulator;
using quarro::test::SettleTimers;
using quarro::test::ThreadsNamed;
using quarro::test::WaitUntil;

constexpr uint8_t kPanelNode = 20;
constexpr uint8_t kProcessorNode = 7;
constexpr uint8_t kPanelIp[4] = {127, 0, 0, 1};
// Differs from the panel's address so that a host name learned from discovery can be told from the
// configured 127.0.0.1.
constexpr uint8_t kSimIp[4] = {127, 0, 0, 2};
constexpr uint8_t kSystemId[8] = {0x51, 0x55, 0x41, 0x52, 0x52, 0x4F, 0x00, 0x01};

// Atomic because the tests poll it with WaitUntil while the completion callback may run on another
// thread.
std::atomic<int> g_commandsDone{0};

void CommandDone(void*)
{
    g_commandsDone.fetch_add(1);
}

void WriteSimControl(uint32_t value)
{
    ASSERT_TRUE(host::RegistryWriteDword(RegistryRoot::LocalMachine, kZylKey, kEnableSimControlValue, value));
}

uint32_t HostOrder(const uint8_t ip[4])
{
    return uint32_t{ip[0]} << 24 | uint32_t{ip[1]} << 16 | uint32_t{ip[2]} << 8 | ip[3];
}

// The modules the network object starts keep their state for the process:
// each test begins afresh.
void ResetModules()
{
    TwPageSoundResetForTests();
    TwSLClient::ResetForTests();
    TwDcClntResetForTests();
    TwTcClntResetForTests();
    TwSvClientResetForTests();
    TwtResetForTests();
    TwSvDbResetForTests();
    TunFrameShutdown();
}

// A platform context on a virtual clock with a temporary registry, and the
// Ethernet transport moved onto free loopback ports beside the simulator.
class RemoteXportsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_commandsDone = 0;
        platform_.emplace();
        ASSERT_NE(platform_->network, nullptr);
        platform_->systemId = kSystemId;
        platform_->ownZylAddr = kPanelNode;
        // The same two ports go into both configurations: the Ethernet transport binds them and
        // the simulator sends to them. If the two differed, neither discovery replies nor messages
        // would arrive.
        const auto ports = quarro::test::PickFreeUdpPorts(2, kPanelIp);
        ASSERT_EQ(ports.size(), 2u);
        simConfig_.node = kProcessorNode;
        simConfig_.panelPlainPort = ports[0];
        simConfig_.panelDiscoveryPort = ports[1];
        simConfig_.retryMs = 1000;
        config_.plainPort = ports[0];
        config_.discoveryPort = ports[1];
        std::memcpy(config_.bindAddress, kPanelIp, 4);
        config_.broadcastTargets[0] = HostOrder(kSimIp);
        config_.broadcastTargetCount = 1;
    }

    // The network shuts down while the simulator, the connection and the platform still exist. The
    // modules are reset after that, and the platform goes last.
    void TearDown() override
    {
        if (platform_) {
            Network().Shutdown();
            Network().SetControllerConnection(nullptr);
        }
        sim_.Stop();
        ResetModules();
        // These settings belong to the process, not to the fixture, so they are put back here or
        // they would carry over into the next test.
        EthxSetNetworkConfig(nullptr);
        EthxEnableLevel2Discovery(1);
        platform_.reset();
    }

    RemoteNetwork& Network() { return *platform_->network; }

    // Must run before Network().Initialize(), which starts the Ethernet transport. The simulator's
    // own ports are known only once it has started, so the peer ports are filled in afterwards.
    void StartSimulator()
    {
        ASSERT_TRUE(sim_.Start(simConfig_));
        config_.peerPlainPort = sim_.PlainPort();
        config_.peerDiscoveryPort = sim_.DiscoveryPort();
        EthxSetNetworkConfig(&config_);
    }

    // Moving the virtual clock makes timers due. Settling then waits for their work, as otherwise
    // the next check could run ahead of a callback.
    void Advance(uint32_t ms)
    {
        clock_.Advance(ms);
        ASSERT_TRUE(SettleTimers());
    }

    void Settle() { ASSERT_TRUE(SettleTimers()); }

    // The return value only tells whether the command was queued. How it ended shows later,
    // through CommandDone and the transaction statistics.
    bool Send(uint8_t transport, uint16_t code)
    {
        return Network().SendCommand(kProcessorNode, transport, 0x31, 0x10, code, 0, 0, CommandDone, nullptr);
    }

    int32_t WakeCount()
    {
        // Starts at -1 so that a failed read cannot pass for a count of zero.
        int32_t value = -1;
        EXPECT_EQ(TwSvDbGetInt(kWakeAttemptsVariable, &value), 0);
        return value;
    }

    // Declared before platform_, so the clock and the temporary home exist before the platform is
    // created and outlast it if TearDown is cut short.
    host::VirtualClock clock_{200000};
    quarro::test::TempHome home_;
    std::optional<CPlatform> platform_;
    quarro::test::SimulatorConfig simConfig_;
    ProcessorSimulator sim_;
    EthxNetworkConfig config_;
    // Outlives the network's shutdown in TearDown.
    CControllerConnection connection_;
};

// A null host leaves the host and port as the connection was constructed, which gives the policy
// test its connection without a host.
void FillConnection(CControllerConnection* connection, uint32_t flags, const char16_t* host)
{
    connection->flags = flags;
    if (host) {
        connection->primaryHost = host;
        connection->primaryPort = 1;
    }
    connection->processorAddress = kProcessorNode;
}

TEST_F(RemoteXportsTest, PolicyByPlatformCodeOptionsAndConnection)
{
    // kDiscover is a connection with a host that also asks for the processor to be discovered.
    // kNoHost is a connection object that names no host, as opposed to kNone, where there is no
    // object.
    enum Conn { kNone, kPlain, kDiscover, kNoHost };
    struct Case {
        uint32_t code;
        uint32_t option1;
        uint8_t ethernet;
        uint8_t rs485;
        uint8_t mainApp;
        uint32_t processorTransport;
        Conn connection;
        bool enabled[5]; // kinds 1 to 5
    };
    // Code 12 shows how the columns combine. Processor transport 2 gives kind 2. Transport 4 gives
    // kind 4, but only when the connection names a host, and discovery adds kind 2 beside it. With
    // the Ethernet switch off, that discovery row loses both kinds. Code 11 stays on kind 2 even
    // with transport 4.
    const Case cases[] = {
        // This program's own codes: Ethernet only, the tunnel on the desktop edition.
        {11, 0, 1, 1, 0, 2, kPlain, {false, true, false, false, false}},
        {13, 0, 1, 1, 0, 2, kNone, {false, true, false, false, false}},
        {11, 0, 0, 1, 0, 2, kPlain, {false, false, false, false, false}},
        {11, kOptionNoTransports, 1, 1, 1, 2, kPlain, {false, false, false, false, false}},
        {12, 0, 1, 1, 0, 2, kPlain, {false, true, false, false, false}},
        {12, 0, 1, 1, 0, 4, kPlain, {false, false, false, true, false}},
        {12, 0, 1, 1, 0, 4, kNone, {false, false, false, false, false}},
        {12, 0, 1, 1, 0, 4, kDiscover, {false, true, false, true, false}},
        {12, 0, 1, 1, 0, 4, kNoHost, {false, false, false, false, false}},
        {12, 0, 0, 1, 0, 4, kDiscover, {false, false, false, false, false}},
        {11, 0, 1, 1, 0, 4, kPlain, {false, true, false, false, false}},
        // The device family's other codes.
        {1, 0, 1, 1, 0, 2, kNone, {true, true, false, false, false}},
        {22, 0, 1, 0, 0, 2, kNone, {true, true, false, false, false}},
        {2, 0, 1, 1, 0, 2, kNone, {false, true, true, false, false}},
        {27, 0, 1, 0, 0, 2, kNone, {false, true, false, false, false}},
        {23, 0, 1, 1, 0, 2, kNone, {true, true, true, false, false}},
        {29, 0, 1, 1, 1, 2, kNone, {false, true, false, false, true}},
        {28, 0, 1, 1, 1, 2, kNone, {false, true, false, false, true}},
        {3, 0, 1, 1, 0, 2, kNone, {false, true, false, false, false}},
    };
    for (const Case& c : cases) {
        // The platform fields are changed without restarting the network, so the policy has to be
        // worked out from their current values at each call.
        CPlatform& platform = *platform_;
        platform.platformCode = c.code;
        platform.optionWord1 = c.option1;
        platform.ethernetSwitch = c.ethernet;
        platform.rs485Switch = c.rs485;
        platform.mainAppPresent = c.mainApp;
        platform.processorTransport = c.processorTransport;
        CControllerConnection connection;
        if (c.connection == kDiscover)
            FillConnection(&connection, kConnectionDiscoverProcessor, u"panel.example");
        else
            FillConnection(&connection, 0, c.connection == kNoHost ? nullptr : u"panel.example");
        Network().SetControllerConnection(c.connection == kNone ? nullptr : &connection);
        for (uint32_t kind = 1; kind <= 5; ++kind)
            EXPECT_EQ(Network().IsXportEnabled(kind), c.enabled[kind - 1]) << "code " << c.code << " kind " << kind;
        // 0 and 6 lie just outside the valid kinds and must be answered with false.
        EXPECT_FALSE(Network().IsXportEnabled(0));
        EXPECT_FALSE(Network().IsXportEnabled(6));
        // The connection is local to this pass, so it is detached before it goes out of scope.
        Network().SetControllerConnection(nullptr);
    }
}

// Being present asks for more than being enabled. Code 23 enables Ethernet throughout the first
// half, yet clearing its capability flag is enough to make it absent.
TEST_F(RemoteXportsTest, PresenceFollowsTheKindAndTheCapabilities)
{
    CPlatform& platform = *platform_;
    platform.platformCode = 23;
    platform.rs485Switch = 1;
    EXPECT_FALSE(Network().IsXportPresent(kXportZigBee)) << "no module reported";
    EXPECT_TRUE(Network().IsXportPresent(kXportRs485));
    EXPECT_TRUE(Network().IsXportPresent(kXportEthernet));
    platform.capabilityFlags &= ~kCapEthernet;
    EXPECT_FALSE(Network().IsXportPresent(kXportEthernet));
    EXPECT_FALSE(Network().IsXportPresent(kXportLoopback)) << "not enabled";
    // The RS-485 switch is still on here. The new platform code alone takes the transport away.
    platform.platformCode = 11;
    EXPECT_FALSE(Network().IsXportPresent(kXportRs485)) << "not enabled";
}

TEST_F(RemoteXportsTest, RegistrySettings)
{
    struct SimCase {
        std::optional<uint32_t> value;
        // Only the exact value 1 switches it on. A missing value counts as off, and so does 2, so
        // this is not a test for non-zero.
        bool enabled;
    } simCases[] = {{std::nullopt, false}, {0, false}, {1, true}, {2, false}};
    for (const SimCase& c : simCases) {
        if (c.value)
            WriteSimControl(*c.value);
        else
            host::RegistryDeleteValue(RegistryRoot::LocalMachine, kZylKey, kEnableSimControlValue);
        EXPECT_EQ(RemoteXports::IsSimControlEnabled(), c.enabled);
    }

    // The number is cut to its low byte: 300 is 256 + 44 and gives 44, and 123456789 is 0x075BCD15
    // and gives 0x15. Text without digits gives 0. Ten characters are too many and give 255, the
    // same as a missing value.
    struct PowerCase {
        std::optional<std::u16string> text;
        uint8_t power;
    } powerCases[] = {
        {std::nullopt, 255}, {u"17", 17}, {u"300", 44}, {u"abc", 0}, {u"123456789", 0x15}, {u"1234567890", 255},
    };
    // The missing case has to come first, because the loop writes the value but does not delete it
    // between cases.
    for (const PowerCase& c : powerCases) {
        if (c.text) {
            ASSERT_TRUE(
                host::RegistryWriteString(RegistryRoot::LocalMachine, kZylKey, kZigBeeRadioPowerValue, *c.text));
        }
        EXPECT_EQ(RemoteXports::ReadZigBeeRadioPower(), c.power) << (c.text ? "text" : "missing");
    }
}

TEST_F(RemoteXportsTest, WithoutSimControlClientsRunAndCommandsFailAtTheTransactionLayer)
{
    // Without the registry value Initialize() still succeeds and brings up the clients. Only the
    // transports are held back, which is why IsInitialised() and IsStarted() differ.
    ASSERT_TRUE(Network().Initialize());
    EXPECT_TRUE(Network().IsInitialised());
    EXPECT_FALSE(Network().IsStarted());
    EXPECT_FALSE(Network().IsEthernetRunning());
    EXPECT_EQ(WakeCount(), 0);
    // Every client runs already.
    EXPECT_EQ(TwtInit(), kTwtAlreadyInitialised);
    // The modules report a repeated start in their own ways, so the checks differ: a named code,
    // exactly 1, or just something other than zero.
    EXPECT_EQ(TwTcClntInit(), 1);
    EXPECT_NE(TwPageSoundInit(), 0);
    EXPECT_NE(TwSvClientInit(), 0);
    EXPECT_FALSE(Network().Initialize()) << "a second start is refused";

    EXPECT_FALSE(Send(0, 5)) << "transport 0 queues nothing";
    // Ethernet is accepted into the queue although it is not running. The failure comes later, in
    // the transaction layer, which still calls CommandDone.
    ASSERT_TRUE(Send(kTwtTransportEthernet, 5));
    Settle();
    ASSERT_TRUE(WaitUntil([] { return g_commandsDone.load() == 1; }));
    // The attempt counts as sent and as failed, so the sent count alone does not prove that a
    // command left the panel.
    EXPECT_EQ(TwTcClntGetStat(kTwTcStatSendFailed), 1);
    EXPECT_EQ(TwTcClntGetStat(kTwTcStatSent), 1);
}

TEST_F(RemoteXportsTest, OptionBitStopsEveryTransportButNotTheClients)
{
    WriteSimControl(1);
    platform_->optionWord1 = kOptionNoTransports;
    StartSimulator();
    ASSERT_TRUE(Network().Initialize());
    // IsStarted() is true with no transport running, so it must not be read as a sign that there
    // is a link.
    EXPECT_TRUE(Network().IsStarted());
    EXPECT_FALSE(Network().IsEthernetRunning());
    ASSERT_TRUE(Send(kTwtTransportEthernet, 5));
    Settle();
    ASSERT_TRUE(WaitUntil([] { return g_commandsDone.load() == 1; }));
    EXPECT_EQ(TwTcClntGetStat(kTwTcStatSendFailed), 1);
}

TEST_F(RemoteXportsTest, WithSimControlOnlyEthernetStartsAndCommandsReachTheProcessor)
{
    WriteSimControl(1);
    StartSimulator();
    ASSERT_TRUE(Network().Initialize());
    EXPECT_TRUE(Network().IsStarted());
    EXPECT_TRUE(Network().IsEthernetRunning());
    EXPECT_FALSE(Network().IsLoopbackRunning());
    EXPECT_EQ(ThreadsNamed("EthxReader"), 1u);

    // The panel does not know the processor's address until the first discovery round, so a
    // command sent earlier would have nowhere to go.
    Advance(kEthxFirstDiscoveryMs);
    // The reply crosses a real socket, and moving the virtual clock cannot hurry it, so this polls
    // instead.
    ASSERT_TRUE(WaitUntil([] {
        uint8_t ip[4];
        return GetIpFromZylAddr(kProcessorNode, ip, nullptr) == 0;
    }));
    // Fixes the tag at 40 so that the last payload byte is known and the status sent below can
    // quote it.
    TwTcClntSetTagCounterForTests(40);
    ASSERT_TRUE(Send(kTwtTransportEthernet, 0x0102));
    Settle();
    const auto command = sim_.WaitForMessageType(kTwMsgTcCommand);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->source, kPanelNode);
    // The code 0x0102 travels high byte first, as 0x01, 0x02, and the tag follows it.
    EXPECT_EQ(command->payload, (quarro::test::Bytes{kTwMsgTcCommand, 0x31, 0x10, 0x01, 0x02, 40}));
    // The status finds its command by the tag. The panel then calls CommandDone and sends a
    // release back to the processor.
    ASSERT_TRUE(sim_.SendCommandStatus(kTwTcStatusDone, 40));
    Settle();
    ASSERT_TRUE(WaitUntil([] { return g_commandsDone.load() == 1; }));
    ASSERT_TRUE(sim_.WaitForMessageType(kTwMsgTcRelease));

    Network().Shutdown();
    EXPECT_FALSE(Network().IsEthernetRunning());
    EXPECT_FALSE(Network().IsInitialised());
    EXPECT_TRUE(WaitUntil([] { return ThreadsNamed("EthxReader") == 0; })) << "the reader stays";
    EXPECT_EQ(TwSvDbCountForTests(), 0u) << "the store is cleared";
}

// With a co-resident main application the loopback runs too, and the
// Ethernet transport, which holds transport id 2, relays to it.
TEST_F(RemoteXportsTest, WithTheMainApplicationTheLoopbackRunsBesideEthernet)
{
    WriteSimControl(1);
    platform_->mainAppPresent = 1;
    // The loopback needs two ports of its own, and they must be set before Initialize() because
    // that call starts it.
    const auto ports = quarro::test::PickFreeUdpPorts(2, kPanelIp);
    ASSERT_EQ(ports.size(), 2u);
    const EthLoopxPorts loopbackPorts{ports[0], ports[1]};
    EthLoopxSetPorts(&loopbackPorts);
    StartSimulator();
    ASSERT_TRUE(Network().Initialize());
    EXPECT_TRUE(Network().IsEthernetRunning());
    EXPECT_TRUE(Network().IsLoopbackRunning());
    // A probe that offers the loopback's callback under the Ethernet id. The result shows that the
    // id was already registered.
    const TwtTransportReg again{kTwtTransportEthernet, 1500, 500, EthLoopxSendCB};
    EXPECT_EQ(TwtRegisterTransport(&again), kTwtTransportRegistered) << "Ethernet registered first";
    Network().Shutdown();
    EXPECT_FALSE(Network().IsEthernetRunning());
    EXPECT_FALSE(Network().IsLoopbackRunning());
    // The ports structure is local, so the setting is withdrawn once the network has shut down and
    // before the structure goes out of scope.
    EthLoopxSetPorts(nullptr);
}

TEST_F(RemoteXportsTest, EthernetStartIsRetriedEvery3000msWhileThePortIsTaken)
{
    // A retry needs a connection that is not remote. With no connection, or with a remote one, a
    // failed start is final even after the port is free again.
    struct Case {
        bool connection;
        bool remote;
        bool retried;
    } cases[] = {{true, false, true}, {false, false, false}, {true, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "connection " << c.connection << " remote " << c.remote);
        WriteSimControl(1);
        // No simulator is needed, since the test only looks at whether the transport can bind its
        // port.
        EthxSetNetworkConfig(&config_);
        CControllerConnection connection;
        FillConnection(&connection, c.remote ? kConnectionRemote : 0, u"panel.example");
        Network().SetControllerConnection(c.connection ? &connection : nullptr);

        // Holds the port that the Ethernet transport is about to bind, so its first start fails.
        const host::NetSocket blocker = host::NetCreate(host::NetProtocol::Udp);
        ASSERT_NE(blocker, host::kNoSocket);
        host::NetAddress local;
        std::memcpy(local.ip, kPanelIp, 4);
        local.port = config_.plainPort;
        ASSERT_EQ(host::NetBind(blocker, local), 0);

        ASSERT_TRUE(Network().Initialize());
        EXPECT_TRUE(Network().IsStarted());
        EXPECT_FALSE(Network().IsEthernetRunning());
        // Stopping 1 ms short and then taking the last step pins the retry to the full period,
        // neither earlier nor later.
        Advance(kXportRetryMs - 1);
        EXPECT_FALSE(Network().IsEthernetRunning());
        Advance(1);
        EXPECT_FALSE(Network().IsEthernetRunning()) << "still taken";
        // With a period of 3000 ms, the attempt at 3000 has failed by now. The port is freed
        // straight after it, so the next attempt, at 6000, is the first that can succeed.
        host::NetClose(blocker);
        Advance(kXportRetryMs - 1);
        EXPECT_FALSE(Network().IsEthernetRunning());
        Advance(1);
        EXPECT_EQ(Network().IsEthernetRunning(), c.retried);
        // One more period shows that a running transport stays up and that the other cases do not
        // start late.
        Advance(kXportRetryMs);
        EXPECT_EQ(Network().IsEthernetRunning(), c.retried);

        Network().Shutdown();
        EXPECT_FALSE(Network().IsEthernetRunning());
        Network().SetControllerConnection(nullptr);
        // Takes the modules back to their first state, since the next pass calls Initialize()
        // again within the same test.
        ResetModules();
    }
}

TEST_F(RemoteXportsTest, DiscoveryRepointsTheTunnelOncePerAddressChange)
{
    platform_->platformCode = kPlatformDesktop;
    platform_->processorTransport = kTwtTransportTcp;
    // The configured host refuses at once: nothing listens there.
    const auto closed = quarro::test::PickFreeUdpPorts(1, kPanelIp);
    // Uses the fixture's connection and not a local one, because the network keeps it until
    // TearDown shuts the network down.
    FillConnection(&connection_, kConnectionDiscoverProcessor, u"127.0.0.1");
    connection_.primaryPort = closed.at(0);
    Network().SetControllerConnection(&connection_);
    StartSimulator();
    ASSERT_TRUE(Network().Initialize());
    // The test writes no simulator control value, yet Ethernet runs: a desktop connection that
    // asks for discovery starts it beside the tunnel.
    EXPECT_TRUE(Network().IsEthernetRunning());
    char host[kTwTunHostBytes + 1] = {};
    TwTunGetHostName(host);
    EXPECT_STREQ(host, "127.0.0.1");

    // The simulator answers the first discovery round from 127.0.0.2.
    Advance(kEthxFirstDiscoveryMs);
    ASSERT_TRUE(WaitUntil([&] {
        TwTunGetHostName(host);
        return std::string(host) == "127.0.0.2";
    }));

    // The same address again leaves the tunnel alone; another node too.
    TwTunSetHosts("elsewhere", 1, nullptr, 0, 1);
    const uint8_t same[4] = {127, 0, 0, 2};
    RemoteXports::DiscoveryHookCB(kProcessorNode, 1, same);
    // This address is new, but it comes from a node other than the connection's processorAddress,
    // so it is ignored.
    const uint8_t other[4] = {127, 0, 0, 9};
    RemoteXports::DiscoveryHookCB(kProcessorNode + 1, 1, other);
    TwTunGetHostName(host);
    EXPECT_STREQ(host, "elsewhere");
    // The same new address from the right node does move the tunnel.
    RemoteXports::DiscoveryHookCB(kProcessorNode, 1, other);
    TwTunGetHostName(host);
    EXPECT_STREQ(host, "127.0.0.9");
}

TEST_F(RemoteXportsTest, DesktopConnectionWithoutNetworkStartsNothing)
{
    platform_->platformCode = kPlatformDesktop;
    FillConnection(&connection_, kConnectionNoNetwork, u"panel.example");
    Network().SetControllerConnection(&connection_);
    // Having nothing to start is not an error: Initialize() still returns true.
    ASSERT_TRUE(Network().Initialize());
    EXPECT_FALSE(Network().IsStarted());
    EXPECT_FALSE(Network().IsEthernetRunning());
}

TEST_F(RemoteXportsTest, WakeUpRetriesThenLetsTheWaitingCommandGo)
{
    ASSERT_TRUE(Network().Initialize());
    // Slow poll stands for a sleeping radio. A ZigBee command sent in this state clears it, starts
    // the wake-up timer and waits.
    Network().SetSlowPoll(true);
    ASSERT_TRUE(Network().IsSlowPoll());
    ASSERT_TRUE(Send(kTwtTransportZigBee, 9));
    EXPECT_FALSE(Network().IsSlowPoll()) << "the radio is asked to wake";
    Settle();
    // At least one, because a waiting command may be deferred more than once before it goes.
    EXPECT_GE(TwTcClntGetStat(kTwTcStatBusyDeferred), 1);
    // The first three timer periods each add one attempt, seen both in the stored variable and in
    // the network object, and leave the command waiting. The fourth releases it without a report
    // that the radio woke.
    for (int fired = 1; fired <= 3; ++fired) {
        Advance(kWakeRetryMs);
        EXPECT_EQ(WakeCount(), fired);
        EXPECT_EQ(Network().WakeAttempts(), uint32_t(fired));
        EXPECT_EQ(TwTcClntGetStat(kTwTcStatSent), 0) << "the command still waits";
    }
    Advance(kWakeRetryMs);
    EXPECT_EQ(WakeCount(), 4);
    EXPECT_EQ(TwTcClntGetStat(kTwTcStatSent), 1) << "sent anyway";
    ASSERT_TRUE(WaitUntil([] { return g_commandsDone.load() == 1; }));
    // Four more periods would add four attempts if the timer were still running.
    Advance(kWakeRetryMs * 4);
    EXPECT_EQ(WakeCount(), 4) << "the timer stopped";
}

TEST_F(RemoteXportsTest, AwakeReportEndsTheWakeUpEarly)
{
    ASSERT_TRUE(Network().Initialize());
    Network().SetSlowPoll(true);
    ASSERT_TRUE(Send(kTwtTransportZigBee, 9));
    Advance(kWakeRetryMs);
    EXPECT_EQ(WakeCount(), 1);
    // Calls the status callback directly, with the network object as its context. Status 1 leaves
    // the command waiting, and status 0 is the report that the radio is awake.
    RemoteNetwork::ZigBeeStatusCB(1, &Network());
    Settle();
    EXPECT_EQ(TwTcClntGetStat(kTwTcStatSent), 0) << "only the awake report counts";
    RemoteNetwork::ZigBeeStatusCB(0, &Network());
    Settle();
    EXPECT_EQ(TwTcClntGetStat(kTwTcStatSent), 1);
    // The count stays at 1 because the awake report also stops the timer, so the remaining
    // attempts are not made.
    Advance(kWakeRetryMs * 4);
    EXPECT_EQ(WakeCount(), 1);
}

TEST_F(RemoteXportsTest, SlowPollIsLeftAloneWithoutADisplayProgram)
{
    ASSERT_TRUE(Network().Initialize());
    // The event is created already set and is found by its name. While it is set, SetSlowPoll()
    // changes nothing in either direction.
    host::Event noDataFile = host::Event::CreateNamed(kNoDataFileEventName, true, true);
    Network().SetSlowPoll(true);
    EXPECT_FALSE(Network().IsSlowPoll());
    noDataFile.Reset();
    Network().SetSlowPoll(true);
    EXPECT_TRUE(Network().IsSlowPoll());
    // The reverse case: slow poll is on, and with the event set again a request to turn it off is
    // ignored too.
    noDataFile.Set();
    Network().SetSlowPoll(false);
    EXPECT_TRUE(Network().IsSlowPoll());
}

// A fixture of its own, because the status functions are static and need a window but no platform
// or network object.
class NetworkStatusTest : public quarro::test::WindowTest {};

TEST_F(NetworkStatusTest, PostsToTheRegisteredWindowOnly)
{
    constexpr host::UINT kStatusMessage = 0x8295;
    RemoteNetwork::PostNetworkStatusMessage(); // nobody registered: nothing happens
    quarro::test::RecordingWindow window;
    const host::HWND hwnd = window.CreateTop({0, 0, 10, 10});
    ASSERT_TRUE(host::IsWindow(hwnd));
    RemoteNetwork::SetStatusWindow(hwnd, kStatusMessage);
    RemoteNetwork::PostNetworkStatusMessage();
    // A null window withdraws the registration. Of the three posts in this test, only the middle
    // one has a window to go to.
    RemoteNetwork::SetStatusWindow(host::HWND(), 0);
    RemoteNetwork::PostNetworkStatusMessage();
    host::MSG msg;
    // The message is posted, not sent, so it sits in the queue until this loop dispatches it.
    // Counting before the loop would find none.
    while (host::PeekMessage(&msg))
        host::DispatchMessage(&msg);
    EXPECT_EQ(window.Count(kStatusMessage), 1u);
    host::DestroyWindow(hwnd);
}

} // namespace
