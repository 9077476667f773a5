// Publishing of the statistics counters. See tw_stats.h.
#include "network/clients/tw_stats.h"

#include "network/clients/tw_sl_client.h"
#include "network/clients/tw_sv_db.h"
#include "network/clients/tw_tc_clnt.h"
#include "network/transports/eth_tcpx.h"
#include "network/transports/ethx.h"
#include "network/transports/rs485x.h"
#include "network/transports/zbx.h"
#include "network/twt/twt.h"

#include <cstring>

namespace {

// Copies one module counter into the variable store on request. The id is looked up in
// kTwStatsRanges for a given module, turned into a counter index, read through that module's
// getter and written as a two-byte value. The functions named after a module only fix the module;
// TwStatsPublishVar tries them in turn until one reports that it wrote. No state is kept here
// between calls.
uint16_t ReadCounter(TwStatsModule module, uint16_t counter)
{
    switch (module) {
    case TwStatsModule::ZigBee: return ZbxGetStat(counter);
    case TwStatsModule::Rs485: return Rs485xGetStat(counter);
    case TwStatsModule::Xport1: return TwtGetStat(kTwtTransportZigBee, counter);
    case TwStatsModule::Xport3: return TwtGetStat(kTwtTransportRs485, counter);
    case TwStatsModule::Xport4: return TwtGetStat(kTwtTransportTcp, counter);
    case TwStatsModule::Eth: return EthxGetStat(counter);
    case TwStatsModule::EthTcp: return EthTCPxGetStat(counter);
    case TwStatsModule::TwTc: return TwTcClntGetStat(counter);
    case TwStatsModule::TwSl: return TwSLClient::GetStat(counter);
    }
    return 0;
}

bool Publish(TwStatsModule module, uint16_t id)
{
    for (const TwStatsRange& range : kTwStatsRanges) {
        // The module must match as well as the id, and the search goes on after a miss because one
        // module can own several ranges, as ZigBee does.
        if (range.module != module || id < range.firstId || id > range.lastId)
            continue;
        // Adds the id's offset in its range to the range's first counter. ZigBee id 64631 lies in
        // the range starting at 64630 with counter 22, so it reads counter 23.
        const uint16_t counter = ReadCounter(module, static_cast<uint16_t>(range.firstCounter + id - range.firstId));
        uint8_t bytes[2];
        std::memcpy(bytes, &counter, sizeof bytes); // the store keeps integers in host order
        const TwSvDbValue value{id, kTwSvTypeUInt16, 2, bytes};
        TwSvDbWriteValue(&value);
        return true;
    }
    return false;
}

} // namespace

bool TwStatsPublishZigBee(uint16_t id)
{
    return Publish(TwStatsModule::ZigBee, id);
}

bool TwStatsPublishXport1(uint16_t id)
{
    return Publish(TwStatsModule::Xport1, id);
}

bool TwStatsPublishXport3(uint16_t id)
{
    return Publish(TwStatsModule::Xport3, id);
}

bool TwStatsPublish485(uint16_t id)
{
    return Publish(TwStatsModule::Rs485, id);
}

bool TwStatsPublishEth(uint16_t id)
{
    return Publish(TwStatsModule::Eth, id);
}

bool TwStatsPublishEthTcp(uint16_t id)
{
    return Publish(TwStatsModule::EthTcp, id);
}

bool TwStatsPublishXport4(uint16_t id)
{
    return Publish(TwStatsModule::Xport4, id);
}

bool TwStatsPublishTwTc(uint16_t id)
{
    return Publish(TwStatsModule::TwTc, id);
}

bool TwStatsPublishTwSl(uint16_t id)
{
    return Publish(TwStatsModule::TwSl, id);
}

void TwStatsPublishVar(uint16_t id)
{
    constexpr bool (*kPublishers[])(uint16_t) = {
        TwStatsPublishZigBee, TwStatsPublishXport1, TwStatsPublishXport3, TwStatsPublish485,
        TwStatsPublishEth,    TwStatsPublishEthTcp, TwStatsPublishXport4, TwStatsPublishTwTc,
        TwStatsPublishTwSl,
    };
    // The order does not affect the result, since kTwStatsRanges is asserted free of overlaps and
    // so at most one publisher can accept an id.
    for (const auto publish : kPublishers)
        if (publish(id))
            return;
}
