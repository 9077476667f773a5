// The network modules' statistics counters published as built-in system
// variables, so a service page of the display program can show them.
//
// When a page shows such an id, the page view's built-in refresh calls
// TwStatsPublishVar about once a second; the counter is read from its module
// at that moment and written into the store as an unsigned 16-bit value
// (no options, no expiry), so only counters that moved notify the page.
#pragma once

#include <cstdint>

enum class TwStatsModule : uint8_t {
    ZigBee, // ZigBee transport
    Xport1, // transaction layer, transport 1
    Xport3, // transaction layer, transport 3
    Rs485,  // RS-485 transport
    Eth,    // Ethernet transport
    EthTcp, // TCP routing transport
    Xport4, // transaction layer, transport 4
    TwTc,   // command client
    TwSl,   // list client
};

// Ids firstId to lastId read counters firstCounter upwards of the module.
struct TwStatsRange {
    uint16_t firstId;
    uint16_t lastId;
    TwStatsModule module;
    uint16_t firstCounter;
};

// The ranges of the modules this program has; ids in between are not
// counters.
inline constexpr TwStatsRange kTwStatsRanges[] = {
    {64607, 64624, TwStatsModule::ZigBee, 0},
    {64628, 64628, TwStatsModule::ZigBee, 18},
    {64630, 64633, TwStatsModule::ZigBee, 22},
    {64634, 64656, TwStatsModule::Xport1, 0},
    {64700, 64707, TwStatsModule::TwTc, 0},
    {64708, 64708, TwStatsModule::TwTc, 9},
    {64709, 64709, TwStatsModule::TwTc, 8},
    {64750, 64772, TwStatsModule::Xport3, 0},
    {64773, 64775, TwStatsModule::Rs485, 0},
    {64779, 64781, TwStatsModule::Rs485, 3},
    {64800, 64804, TwStatsModule::TwSl, 0},
    {64900, 64901, TwStatsModule::Eth, 0},
    {64950, 64964, TwStatsModule::EthTcp, 0},
    {65000, 65020, TwStatsModule::Xport4, 0},
};

constexpr bool TwStatsRangesSound()
{
    for (const TwStatsRange& range : kTwStatsRanges) {
        if (range.firstId < 64500 || range.lastId < range.firstId)
            return false;
        for (const TwStatsRange& other : kTwStatsRanges)
            if (&other != &range && other.firstId <= range.lastId && range.firstId <= other.lastId)
                return false;
    }
    return true;
}
static_assert(TwStatsRangesSound(), "counter ranges must be built-in ids and must not overlap");

// One publisher per module: true when the id is its own (the counter is
// then written), false otherwise (nothing written).
bool TwStatsPublishZigBee(uint16_t id);
bool TwStatsPublishXport1(uint16_t id);
bool TwStatsPublishXport3(uint16_t id);
bool TwStatsPublish485(uint16_t id);
bool TwStatsPublishEth(uint16_t id);
bool TwStatsPublishEthTcp(uint16_t id);
bool TwStatsPublishXport4(uint16_t id);
bool TwStatsPublishTwTc(uint16_t id);
bool TwStatsPublishTwSl(uint16_t id);

// Tries the publishers in turn; an id none owns writes nothing.
void TwStatsPublishVar(uint16_t id);
