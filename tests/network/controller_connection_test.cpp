/*
 * Builds connection records byte by byte and checks what CControllerConnection makes of them.
 * MakeRecord fills a record with known values, LoadFromRecord turns it into hosts, ports, keys and
 * flags, and the tests read these back through fields and getters. The flags decide which address
 * GetHost and GetPort give: the primary pair, which SetPrimary can replace, or the fixed relay
 * pair. The programmed pair keeps what was loaded.
 */
#include "network/tunnel/controller_connection.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace {

using Record = std::array<uint8_t, kConnectionRecordSize>;

// Copies the value in the machine's own byte order. There is no bounds check: offset plus 4 must
// lie within the record.
void PutU32(Record& record, size_t offset, uint32_t value)
{
    std::memcpy(record.data() + offset, &value, 4);
}

// Writes units without a terminator of their own.
void PutUnits(Record& record, size_t offset, std::u16string_view text)
{
    // Two bytes per unit, low byte first, so 128 units take 256 bytes from offset. The caller must
    // make sure the text fits its field.
    for (size_t i = 0; i < text.size(); ++i) {
        record[offset + 2 * i] = static_cast<uint8_t>(text[i]);
        record[offset + 2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
    }
}

// Makes a complete record in which only the host and the flags vary between tests.
Record MakeRecord(std::u16string_view host, uint32_t flags)
{
    // The zero fill also ends every text shorter than its field, since PutUnits writes no
    // terminator.
    Record record{};
    PutU32(record, kConnectionPort, 4110);
    PutUnits(record, kConnectionHost, host);
    PutU32(record, kConnectionSecondaryPort, 4111);
    PutUnits(record, kConnectionSecondaryHost, u"backup");
    // Each key byte depends on its index, so a block loaded from a shifted offset would show: byte
    // 200 of the processor key is 200, and byte 1 of the private key is ~1, or 0xFE.
    for (size_t i = 0; i < kConnectionKeyBlockSize; ++i) {
        record[kConnectionProcessorKey + i] = static_cast<uint8_t>(i);
        record[kConnectionPanelPrivateKey + i] = static_cast<uint8_t>(~i);
    }
    std::memset(record.data() + kConnectionPasswordSalt, 0x33, kConnectionSaltSize);
    PutU32(record, kConnectionFlags, flags);
    record[kConnectionProcessorAddress] = 17;
    // A relay uid that fills all of its 128 units, without a terminator.
    PutUnits(record, kConnectionRelayUid, std::u16string(kConnectionRelayUidUnits, u'u'));
    return record;
}

TEST(ControllerConnection, LoadsTheRecord)
{
    CControllerConnection connection;
    // Before a load the address is 255 and there is no host, so the values checked below must come
    // from the record.
    EXPECT_EQ(connection.processorAddress, 255);
    EXPECT_EQ(connection.GetHost(), nullptr);
    ASSERT_TRUE(connection.LoadFromRecord(MakeRecord(u"10.0.0.5", kConnectionRemote)));
    EXPECT_EQ(*connection.programmedHost, u"10.0.0.5");
    EXPECT_EQ(std::u16string(connection.GetHost()), u"10.0.0.5");
    EXPECT_EQ(connection.GetPort(), 4110u);
    EXPECT_EQ(*connection.secondaryHost, u"backup");
    EXPECT_EQ(connection.secondaryPort, 4111u);
    EXPECT_EQ(connection.processorAddress, 17);
    EXPECT_EQ(connection.processorKey[200], 200);
    EXPECT_EQ(connection.panelPrivateKey[1], 0xFE);
    EXPECT_EQ(connection.passwordSalt[19], 0x33);
    // The remote flag alone turns this off; records with no flags set give true.
    EXPECT_FALSE(connection.UseLocalNetwork());
    // Without the relay flag the relay uid is never read.
    EXPECT_EQ(connection.RelayUidText(), u"");
}

// A text that fills its field has no terminator to stop at, so the reader must stop by itself: of
// 256 units it keeps 255.
TEST(ControllerConnection, HostFields)
{
    const struct {
        const char* name;
        std::u16string field;
        std::u16string expected;
    } cases[] = {
        {"empty host gives an empty copy", u"", u""},
        {"ordinary host", u"panel.example", u"panel.example"},
        {"256 units without a terminator are cut at 255", std::u16string(256, u'h'), std::u16string(255, u'h')},
    };
    for (const auto& c : cases) {
        CControllerConnection connection;
        ASSERT_TRUE(connection.LoadFromRecord(MakeRecord(c.field, 0))) << c.name;
        // An empty host field is still a host: the optional holds an empty string and GetHost is
        // not null, unlike on an object that was never loaded.
        ASSERT_TRUE(connection.primaryHost.has_value()) << c.name;
        EXPECT_EQ(*connection.primaryHost, c.expected) << c.name;
        EXPECT_NE(connection.GetHost(), nullptr) << c.name;
        EXPECT_TRUE(connection.UseLocalNetwork());
    }
}

// With the relay flag set, neither the record's host nor a later SetPrimary changes what GetHost
// and GetPort return. The uid fills its field, so reading must stop after 128 units and not run
// into the bytes behind it.
TEST(ControllerConnection, RelayReplacesThePrimaryPairAndReadsAtMost128Units)
{
    CControllerConnection connection;
    ASSERT_TRUE(connection.LoadFromRecord(MakeRecord(u"10.0.0.5", kConnectionRelay)));
    EXPECT_EQ(std::u16string(connection.GetHost()), std::u16string(kRelayHost));
    EXPECT_EQ(connection.GetPort(), kRelayPort);
    connection.SetPrimary(u"desktop.setting", 9000);
    EXPECT_EQ(std::u16string(connection.GetHost()), std::u16string(kRelayHost));
    EXPECT_EQ(connection.GetPort(), kRelayPort);
    EXPECT_EQ(connection.RelayUidText(), std::u16string(kConnectionRelayUidUnits, u'u'));
}

TEST(ControllerConnection, SetPrimaryAndSecondary)
{
    CControllerConnection connection;
    ASSERT_TRUE(connection.LoadFromRecord(MakeRecord(u"first", 0)));
    // The object's own host as the argument: it is copied before the old
    // copy goes.
    connection.SetPrimary(connection.primaryHost->c_str(), 5000);
    EXPECT_EQ(*connection.primaryHost, u"first");
    EXPECT_EQ(connection.primaryPort, 5000u);
    // The secondary host is passed its own text too, so it needs the same copy before the old
    // string is released.
    connection.SetSecondary(connection.secondaryHost->c_str(), 5001);
    EXPECT_EQ(*connection.secondaryHost, u"backup");
    EXPECT_EQ(connection.secondaryPort, 5001u);

    // A null host leaves none and keeps the port.
    connection.SetPrimary(nullptr, 1);
    EXPECT_FALSE(connection.primaryHost.has_value());
    EXPECT_EQ(connection.GetHost(), nullptr);
    EXPECT_EQ(connection.primaryPort, 5000u);
    // The programmed pair stays as loaded.
    EXPECT_EQ(*connection.programmedHost, u"first");
    // 4110 comes from the record; neither the 5000 set above nor the refused 1 reaches it.
    EXPECT_EQ(connection.programmedPort, 4110u);
}

TEST(ControllerConnection, WipeKeysClearsEveryKeyBlockAndTheSalt)
{
    CControllerConnection connection;
    ASSERT_TRUE(connection.LoadFromRecord(MakeRecord(u"x", 0)));
    connection.WipeKeys();
    // One zero block serves all four comparisons. The salt is compared over its own length, which
    // must not exceed a key block.
    const uint8_t zeros[kConnectionKeyBlockSize] = {};
    EXPECT_EQ(std::memcmp(connection.processorKey, zeros, sizeof zeros), 0);
    EXPECT_EQ(std::memcmp(connection.panelPublicKey, zeros, sizeof zeros), 0);
    EXPECT_EQ(std::memcmp(connection.panelPrivateKey, zeros, sizeof zeros), 0);
    EXPECT_EQ(std::memcmp(connection.passwordSalt, zeros, kConnectionSaltSize), 0);
}

} // namespace
