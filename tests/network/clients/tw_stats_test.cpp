// Publishing the modules' counters into the store.
#include "network/clients/tw_sl_client.h"
#include "network/clients/tw_sl_client_internal.h"
#include "network/clients/tw_stats.h"
#include "network/clients/tw_sv_db.h"
#include "network/clients/tw_sv_db_internal.h"
#include "network/clients/tw_tc_clnt.h"
#include "network/clients/tw_tc_clnt_internal.h"
#include "network/transports/eth_tcpx.h"
#include "network/transports/ethx.h"
#include "network/transports/rs485x.h"
#include "network/transports/zbx.h"
#include "network/twt/twt.h"
#include "network/twt/twt_internal.h"

#include "platform/win_timer.h"

#include <gtest/gtest.h>

namespace {

// Drives the counters of several network modules and checks the values that appear in the variable
// store under fixed ids. A test raises counters directly or through real calls, then uses
// Published to write one id into the store and read it back. The counters outlive a single test,
// so SetUp zeroes the five sets that tests raise directly or through the command client. The timer
// service and the store have to be up before anything is published.
class TwStatsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(WinTimerInit());
        ASSERT_EQ(TwSvDbInit(), 0);
        ASSERT_EQ(TwtInit(), kTwtOk);
        EthxClearStats();
        EthTCPxClearStats();
        TwTcClntResetStats();
        ZbxClearStats();
        Rs485xClearStats();
    }

    void TearDown() override
    {
        TwTcClntResetForTests();
        TwtResetForTests();
        TwSvDbResetForTests();
        EthxClearStats();
        EthTCPxClearStats();
        WinTimerShutdown();
    }

    // The published value, or -1 when nothing was written.
    static int Published(uint16_t id)
    {
        // Without this delete, a value left by an earlier call for the same id would be read as if
        // this publish had written it, and -1 would never be seen for it.
        TwSvDbDeleteId(id);
        TwStatsPublishVar(id);
        uint8_t bytes[2] = {};
        uint32_t type = 0;
        // The length goes in as the buffer's capacity and comes back as the value's size. A value
        // longer than two bytes would make the read fail and show up as -1.
        uint16_t length = sizeof bytes;
        TwSvDbReadReq request{id, &type, &length, bytes};
        if (TwSvDbReadValue(&request) != 0)
            return -1;
        EXPECT_EQ(type, kTwSvTypeUInt16);
        EXPECT_EQ(length, 2);
        int32_t value = 0;
        EXPECT_EQ(TwSvDbGetInt(id, &value), 0);
        return value;
    }
};

TEST_F(TwStatsTest, IdsReadTheirModulesCounters)
{
    for (int i = 0; i < 3; ++i)
        TwtIncStat(kTwtTransportZigBee, 0);
    // The id is a base plus the counter number: counter 22 lands on 64634 + 22 = 64656, and RS-485
    // counter 5 on 64750 + 5 = 64755.
    TwtIncStat(kTwtTransportZigBee, 22);
    TwtIncStat(kTwtTransportRs485, 5);
    for (int i = 0; i < 4; ++i)
        TwtIncStat(kTwtTransportTcp, 20);
    EthxIncStat(kEthxCounterSent);
    EthxIncStat(kEthxCounterDelivered);
    EthxIncStat(kEthxCounterDelivered);
    EthTCPxIncStat(kEthTCPxStatFramesSent);
    for (int i = 0; i < 2; ++i)
        EthTCPxIncStat(kEthTCPxStatTooShort);
    for (int i = 0; i < 5; ++i)
        EthTCPxIncStat(kEthTCPxStatForwarded);

    struct Case {
        uint16_t id;
        int expected;
    };
    // An expected 0 means the id is published but its counter was not raised, as with 64772. An
    // expected -1 means that publishing wrote nothing, as with 64657, one past ZigBee's counter
    // 22.
    const Case cases[] = {
        {64634, 3}, {64656, 1}, {64657, -1}, {64755, 1}, {64772, 0}, {65020, 4}, {65021, -1},
        {64900, 1}, {64901, 2}, {64902, -1}, {64625, -1}, {64776, -1}, {64629, -1}, {100, -1},
        {64949, -1}, {64950, 1}, {64951, 0}, {64957, 2}, {64964, 5}, {64965, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Published(c.id), c.expected) << c.id;
}

TEST_F(TwStatsTest, RadioAndBusTransportIdsSkipTheirGaps)
{
    // Counter n is raised n + 1 times, so a mapping that is off by one gives a different value. Id
    // 64628 shows 19, which is counter 18, while 64630 shows 23, which is counter 22.
    for (uint32_t counter = 0; counter < kZbxCounterCount; ++counter)
        for (uint32_t i = 0; i <= counter; ++i)
            ZbxIncStat(counter);
    // These counts start at 11, so 64773 shows counter 0 and 64779, after the gap, shows 14 for
    // counter 3.
    for (uint32_t counter = 0; counter < kRs485xCounterCount; ++counter)
        for (uint32_t i = 0; i <= counter + 10; ++i)
            Rs485xIncStat(counter);
    struct Case {
        uint16_t id;
        int expected;
    };
    const Case cases[] = {
        {64606, -1}, {64607, 1},  {64615, 9},  {64624, 18}, {64625, -1}, {64627, -1}, {64628, 19}, {64629, -1},
        {64630, 23}, {64633, 26}, {64773, 11}, {64775, 13}, {64776, -1}, {64778, -1}, {64779, 14}, {64781, 16},
        {64782, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Published(c.id), c.expected) << c.id;
    Rs485xClearStats();
    ZbxClearStats();
    EXPECT_EQ(Published(64607), 0);
    EXPECT_EQ(Published(64781), 0);
}

TEST_F(TwStatsTest, CommandClientIdsMapNineAndEightCrosswise)
{
    struct Done {
        static void Ignore(void*) {}
    };
    ASSERT_EQ(TwTcClntInit(), 0);
    // The transport has to be busy before the command is queued; that is what raises the deferred
    // counter as well as the queued one.
    TwTcClntSetBusy(kTwtTransportEthernet, 1);
    ASSERT_EQ(TwTcClntQueueCommand(kTwtTransportEthernet, 1, 0, 0, 1, 0, 0, Done::Ignore, nullptr), 0);
    ASSERT_EQ(TwTcClntGetStat(kTwTcStatBusyDeferred), 1);
    EXPECT_EQ(Published(64700), 1); // queued
    EXPECT_EQ(Published(64708), 0); // counter 9, never counted
    EXPECT_EQ(Published(64709), 1); // counter 8, put off while busy
}

TEST_F(TwStatsTest, ResetShowsZeroForClearedModulesOnly)
{
    TwtIncStat(kTwtTransportZigBee, 0);
    EthxIncStat(kEthxCounterSent);
    EthTCPxIncStat(kEthTCPxStatOpened);
    // Seeing 1 before the reset proves that the 0 afterwards comes from the clearing.
    ASSERT_EQ(Published(64634), 1);
    // What the statistics reset clears: the transaction layer and the
    // command client, not the Ethernet or the TCP routing transport.
    TwtClearStats();
    TwTcClntResetStats();
    EXPECT_EQ(Published(64634), 0);
    EXPECT_EQ(Published(64900), 1);
    EXPECT_EQ(Published(64958), 1);
}

TEST_F(TwStatsTest, ListClientIdsReadItsFirstFiveCounters)
{
    ASSERT_EQ(TwSLClient::Init(), 0);
    // No transport is registered: the subscription cannot go out.
    const TwSubscribeItem item{300, kTwtTransportEthernet, 7};
    // The call still returns 0 when nothing can be sent; the effect is visible only in the counter
    // behind 64801.
    ASSERT_EQ(TwSLClient::Subscribe(&item, 1), 0);
    EXPECT_EQ(Published(64800), 0);
    EXPECT_EQ(Published(64801), 1);
    EXPECT_EQ(Published(64804), 0);
    EXPECT_EQ(Published(64805), -1);
    // TearDown does not reset the list client, so the test does it here.
    TwSLClient::ResetForTests();
}

} // namespace
