// The radio module's messages: every request's bytes, every response's
// record, and the minimum lengths below which nothing is filled.
#include "network/transports/zbx_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kNetworkId[8] = {0x51, 0x55, 0x41, 0x52, 0x52, 0x4F, 0x00, 0x01};
constexpr uint8_t kGuard = 0xA5;

// What an encoder wrote, checked to stay inside its length.
Bytes Encoded(const std::function<size_t(uint8_t*)>& encode)
{
    // Four bytes more than the longest request, so a small overrun lands in guard bytes of this
    // array and not beyond it.
    uint8_t out[kZbxLongestRequest + 4];
    std::memset(out, kGuard, sizeof out);
    const size_t length = encode(out);
    EXPECT_LE(length, kZbxLongestRequest);
    // Checks from the returned length to the end of the array, so an encoder that writes more than
    // it reports is caught even when the message is a short one.
    for (size_t i = length; i < sizeof out; ++i)
        EXPECT_EQ(out[i], kGuard) << "written past the message at " << i;
    return Bytes(out, out + length);
}

TEST(ZbxCodec, EveryRequestEncodesItsBytes)
{
    struct Case {
        const char* name;
        // Wraps encoders with different parameters behind one signature; each lambda binds the
        // arguments and leaves just the output buffer open.
        std::function<size_t(uint8_t*)> encode;
        Bytes expected;
    };
    // Each message is its id, a length byte and the payload, with wider values high byte first:
    // 7200 is 0x1C20 and goes out as 0x1C, 0x20. The length 14 of configuration 0x20 is 8 id
    // bytes, 2 single bytes and a 4-byte value.
    const Case cases[] = {
        {"network parameters", [](uint8_t* o) { return ZbxEncodeEmpty(o, kZbxReqNetworkParams); }, {0x04, 0x00}},
        {"radio power", [](uint8_t* o) { return ZbxEncodeByte(o, kZbxReqRadioPower, 0xEC); }, {0x06, 0x01, 0xEC}},
        {"configuration 0x20",
         [](uint8_t* o) { return ZbxEncodeConfig20(o, kNetworkId, 20, 0xFFFFFFFF); },
         {0x20, 14, 0x51, 0x55, 0x41, 0x52, 0x52, 0x4F, 0x00, 0x01, 20, 3, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"configuration 0x20 value order",
         [](uint8_t* o) { return ZbxEncodeConfig20(o, kNetworkId, 7, 0x01020304); },
         {0x20, 14, 0x51, 0x55, 0x41, 0x52, 0x52, 0x4F, 0x00, 0x01, 7, 3, 0x01, 0x02, 0x03, 0x04}},
        {"configuration 0x21",
         [](uint8_t* o) { return ZbxEncodeConfig21(o, 20, kNetworkId, 2, 9); },
         {0x21, 11, 20, 0x51, 0x55, 0x41, 0x52, 0x52, 0x4F, 0x00, 0x01, 2, 9}},
        {"configuration 0x26",
         [](uint8_t* o) { return ZbxEncodeConfig26(o, 20, kNetworkId, 3, 0); },
         {0x26, 5, 20, 0x51, 0x55, 3, 0}},
        {"configuration 0x90",
         [](uint8_t* o) { return ZbxEncodeConfig90(o, 20, kNetworkId); },
         {0x90, 9, 20, 0x51, 0x55, 0x41, 0x52, 0x52, 0x4F, 0x00, 0x01}},
        {"form", [](uint8_t* o) { return ZbxEncodeEmpty(o, kZbxReqForm); }, {0x30, 0}},
        {"join", [](uint8_t* o) { return ZbxEncodeEmpty(o, kZbxReqJoin); }, {0x31, 0}},
        {"leave", [](uint8_t* o) { return ZbxEncodeEmpty(o, kZbxReqLeave); }, {0x32, 0}},
        {"data head", [](uint8_t* o) { return ZbxEncodeDataHeader(o, 9, 12); }, {0x40, 13, 9}},
        {"normal", [](uint8_t* o) { return ZbxEncodeEmpty(o, kZbxReqModeNormal); }, {0x50, 0}},
        {"slow poll", [](uint8_t* o) { return ZbxEncodeSlowPoll(o, 120, 7200); }, {0x51, 0x03, 0x78, 0x1C, 0x20}},
        {"off", [](uint8_t* o) { return ZbxEncodeEmpty(o, kZbxReqModeOff); }, {0x52, 0}},
        {"status query", [](uint8_t* o) { return ZbxEncodeEmpty(o, kZbxReqStatus); }, {0x60, 0}},
        {"query 0x62", [](uint8_t* o) { return ZbxEncodeEmpty(o, kZbxReqQuery62); }, {0x62, 0}},
        {"query 0x66", [](uint8_t* o) { return ZbxEncodeByte(o, kZbxReqQuery66, 5); }, {0x66, 1, 5}},
        {"query 0x6C", [](uint8_t* o) { return ZbxEncodeEmpty(o, kZbxReqQuery6C); }, {0x6C, 0}},
        {"manufacturing start",
         [](uint8_t* o) { return ZbxEncodeMfgStart(o, 1, 2, 0x0304, 5); },
         {0x80, 0x05, 0x01, 0x02, 0x03, 0x04, 0x05}},
        {"power 433", [](uint8_t* o) { return ZbxEncodePower433(o, 0xC0); }, {0xA2, 8, 0, 0xC0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes message = Encoded(c.encode);
        EXPECT_EQ(message, c.expected);
        // The data head is left out because its length byte also counts a payload that the encoder
        // does not write: for 12 payload bytes it says 13, the node byte plus 12, while the head
        // itself has only one byte after the length.
        if (message.size() >= 2 && c.expected[0] != kZbxReqData) {
            EXPECT_EQ(message[1], message.size() - 2) << "the length byte counts the payload";
        }
    }
}

// A decoder as the table below runs it: into a record of recordBytes bytes.
struct Decoder {
    uint8_t id;
    // How many bytes the decoder may write. The tests place guard bytes directly after them.
    size_t recordBytes;
    // Returns true when the message is refused and false when the record was filled, the same
    // sense as the decoders themselves.
    std::function<bool(const uint8_t*, size_t, void*)> decode;
};

template <class Record>
Decoder Make(uint8_t id, bool (*decode)(const uint8_t*, size_t, Record*))
{
    // The record type is hidden behind void* so that decoders for different structs fit into one
    // table. The cast back is right only because the same template call also supplies
    // sizeof(Record) as the buffer size.
    return {id, sizeof(Record),
            [decode](const uint8_t* f, size_t l, void* out) { return decode(f, l, static_cast<Record*>(out)); }};
}

Decoder MakeBytes(uint8_t id, size_t bytes, bool (*decode)(const uint8_t*, size_t, uint8_t*))
{
    // A plain byte array has no type to take the size from, so the caller's count must match what
    // the decoder fills; too small a count makes a correct decoder look like an overrun.
    return {id, bytes, [decode](const uint8_t* f, size_t l, void* out) { return decode(f, l, static_cast<uint8_t*>(out)); }};
}

std::vector<Decoder> Decoders()
{
    // Holds one entry per message id and not per function: the last two ids share ZbxDecodeByte
    // but are listed apart, because the size of this table is compared with that of the minimum
    // lengths.
    return {
        Make<ZbxCommandResponse>(kZbxMsgCommandResponse, ZbxDecodeCommandResponse),
        MakeBytes(kZbxMsgReset, 1, ZbxDecodeReset),
        MakeBytes(kZbxMsgNetworkParams, kZbxNetworkParamsBytes, ZbxDecodeNetworkParams),
        MakeBytes(kZbxMsgStackStatus, 1, ZbxDecodeStackStatus),
        Make<ZbxDataConfirm>(kZbxMsgDataConfirm, ZbxDecodeDataConfirm),
        Make<ZbxDataIndication>(kZbxMsgData, ZbxDecodeData),
        MakeBytes(kZbxMsgStatus, kZbxStatusBytes, ZbxDecodeStatus),
        MakeBytes(kZbxMsgReply63, 8, ZbxDecodeReply63),
        Make<ZbxReply65>(kZbxMsgReply65, ZbxDecodeReply65),
        MakeBytes(kZbxMsgReply67, 10, ZbxDecodeReply67),
        Make<ZbxReply69>(kZbxMsgReply69, ZbxDecodeReply69),
        Make<ZbxReply6B>(kZbxMsgReply6B, ZbxDecodeReply6B),
        Make<ZbxReply6D>(kZbxMsgReply6D, ZbxDecodeReply6D),
        MakeBytes(kZbxMsgReply8E, 5, ZbxDecodeReply8E),
        MakeBytes(kZbxMsgByteB0, 1, ZbxDecodeByte),
        MakeBytes(kZbxMsgByteB1, 1, ZbxDecodeByte),
    };
}

// A message of the id whose bytes count up from 0x10, so each field shows
// where it came from.
Bytes Counting(uint8_t id, size_t length)
{
    Bytes frame(length);
    // A length of 4 gives id, 2, 0x12, 0x13: from the third byte on, a value minus 0x10 is its
    // index in the message.
    for (size_t i = 0; i < length; ++i)
        frame[i] = static_cast<uint8_t>(0x10 + i);
    if (length > 0)
        frame[0] = id;
    // Only written when there is a second byte, which also keeps length - 2 from wrapping round
    // for lengths 0 and 1.
    if (length > 1)
        frame[1] = static_cast<uint8_t>(length - 2);
    return frame;
}

TEST(ZbxCodec, DecodersRefuseFramesShorterThanTheirMinimumAndFillNothing)
{
    const std::vector<Decoder> decoders = Decoders();
    // The loop walks the decoders and not the minimums, so without this check a new minimum with
    // no decoder here would go untested.
    ASSERT_EQ(decoders.size(), std::size(kZbxMinimumLengths)) << "one decoder per minimum";
    for (const Decoder& d : decoders) {
        SCOPED_TRACE(testing::Message() << "id 0x" << std::hex << int(d.id));
        const size_t minimum = ZbxMinimumLength(d.id);
        // A minimum of 0, as an id with nothing to decode has, would let the loop over short
        // lengths run zero times and pass without testing anything.
        ASSERT_GT(minimum, 2u);
        // Eight guard bytes follow the record, and the record itself starts out as guard bytes, so
        // both a partial fill and an overrun can be seen.
        std::vector<uint8_t> record(d.recordBytes + 8, kGuard);
        for (size_t length = 0; length < minimum; ++length) {
            // Exactly the short frame's bytes, so a read past them shows.
            const Bytes frame = Counting(d.id, length);
            // At length 0 the frame pointer may itself be null, as data() of an empty vector need
            // not point at anything.
            EXPECT_TRUE(d.decode(frame.data(), frame.size(), record.data())) << length << " bytes";
        }
        // One check after the loop is enough, because all the short lengths were decoded into the
        // same record.
        EXPECT_EQ(record, std::vector<uint8_t>(d.recordBytes + 8, kGuard)) << "nothing filled";
        const Bytes exact = Counting(d.id, minimum);
        // The message is long enough here, so the missing record is the only reason left to refuse
        // it.
        EXPECT_TRUE(d.decode(exact.data(), exact.size(), nullptr)) << "no record";
        EXPECT_FALSE(d.decode(exact.data(), exact.size(), record.data()));
        for (size_t i = d.recordBytes; i < record.size(); ++i)
            EXPECT_EQ(record[i], kGuard) << "written past the record at " << i;
    }
    EXPECT_EQ(ZbxMinimumLength(kZbxMsgDataConfirm), 4) << "its layout holds four bytes";
    EXPECT_EQ(ZbxMinimumLength(kZbxMsgBusyOn), 0) << "nothing to decode";
}

TEST(ZbxCodec, RecordsTakeTheirFieldsFromTheDocumentedBytes)
{
    // Messages one byte longer than their minimum: the extra byte is never
    // read into a record.
    ZbxCommandResponse response{};
    // The payload bytes are 0x12 to 0x15. The first three become the fields in order, and 0x15 is
    // the extra one.
    Bytes frame = Counting(kZbxMsgCommandResponse, 6);
    ASSERT_FALSE(ZbxDecodeCommandResponse(frame.data(), frame.size(), &response));
    EXPECT_EQ(response.commandId, 0x12u);
    EXPECT_EQ(response.status, 0x13);
    EXPECT_EQ(response.info, 0x14);

    uint8_t params[kZbxNetworkParamsBytes];
    frame = Counting(kZbxMsgNetworkParams, 31);
    // Bytes 11 and 12 form a 16-bit value, high byte first. Byte 18 is set to 0x7E because it is
    // spread over three bytes of the record.
    frame[11] = 0xAB;
    frame[12] = 0xCD;
    frame[18] = 0x7E;
    ASSERT_FALSE(ZbxDecodeNetworkParams(frame.data(), frame.size(), params));
    const uint16_t wireU16 = 0xABCD;
    // The record keeps the 16-bit value in the machine's own byte order, so the expected bytes are
    // taken from a real uint16_t: CD AB on a little-endian machine, AB CD on a big-endian one.
    uint8_t hostU16[2];
    std::memcpy(hostU16, &wireU16, 2);
    // The record is not in wire order. It takes message bytes 3 to 10, the 16-bit value, bytes 22
    // to 29, then byte 2 and bytes 13 to 17. Byte 18, 0x7E or 0 111 1110 in binary, appears as
    // 0x00, 0x07 and 0x0E, and bytes 19 to 21 come last. The extra byte 30, 0x2E, is absent.
    const Bytes expectedParams = {0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, hostU16[0], hostU16[1],
                                  0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x12,      0x1D,
                                  0x1E, 0x1F, 0x20, 0x21, 0x00, 0x07, 0x0E, 0x23, 0x24,      0x25};
    EXPECT_EQ(Bytes(params, params + sizeof params), expectedParams);

    uint8_t status[kZbxStatusBytes];
    // Filled with the guard so that a last byte the decoder forgot to clear would read 0xA5 and
    // not happen to be 0.
    std::memset(status, kGuard, sizeof status);
    frame = Counting(kZbxMsgStatus, 18);
    frame[6] = 0x01;
    frame[7] = 0x02;
    ASSERT_FALSE(ZbxDecodeStatus(frame.data(), frame.size(), status));
    const uint16_t statusU16 = 0x0102;
    std::memcpy(hostU16, &statusU16, 2);
    // Message bytes 2 to 5, the 16-bit value from bytes 6 and 7, and byte 8 come first; bytes 10
    // to 16 fill record bytes 8 to 14. Record byte 7 is expected to be 0x12, the value in message
    // byte 2, and not the 0x19 of byte 9.
    const Bytes expectedStatus = {0x12, 0x13, 0x14, 0x15, hostU16[0], hostU16[1], 0x18, 0x12,
                                  0x1A, 0x1B, 0x1C, 0x1D, 0x1E,       0x1F,       0x20, 0x00};
    EXPECT_EQ(Bytes(status, status + sizeof status), expectedStatus) << "byte 15 is cleared, not left";

    ZbxReply69 reply69{};
    frame = Counting(kZbxMsgReply69, 17);
    ASSERT_FALSE(ZbxDecodeReply69(frame.data(), frame.size(), &reply69));
    EXPECT_EQ(reply69.first, 0x12);
    // The value is read high byte first from message bytes 3 and 4, here 0x13 and 0x14. The array
    // behind it starts at byte 5, so its element 11 comes from byte 16.
    EXPECT_EQ(reply69.value, 0x1314);
    EXPECT_EQ(reply69.bytes[0], 0x15);
    EXPECT_EQ(reply69.bytes[11], 0x20);

    ZbxReply6B reply6B{};
    frame = Counting(kZbxMsgReply6B, 9);
    ASSERT_FALSE(ZbxDecodeReply6B(frame.data(), frame.size(), &reply6B));
    // The two values lie back to back in message bytes 3 to 6, and the single bytes follow at 7
    // and 8.
    EXPECT_EQ(reply6B.value1, 0x1314);
    EXPECT_EQ(reply6B.value2, 0x1516);
    EXPECT_EQ(reply6B.second, 0x17);
    EXPECT_EQ(reply6B.third, 0x18);

    ZbxReply6D reply6D{};
    frame = Counting(kZbxMsgReply6D, 7);
    ASSERT_FALSE(ZbxDecodeReply6D(frame.data(), frame.size(), &reply6D));
    EXPECT_EQ(reply6D.value, 0x1314);
    // From message byte 6; the byte before it, 0x15, is not checked here.
    EXPECT_EQ(reply6D.third, 0x16);

    uint8_t reply63[8];
    frame = Counting(kZbxMsgReply63, 10);
    ASSERT_FALSE(ZbxDecodeReply63(frame.data(), frame.size(), reply63));
    EXPECT_EQ(reply63[0], 0x12);
    EXPECT_EQ(reply63[7], 0x19);

    ZbxDataConfirm confirm{};
    // Written out by hand at exactly the minimum of four bytes: id, length, status and one more
    // byte.
    const Bytes confirmFrame = {0x41, 0x02, 0x00, 0x31};
    ASSERT_FALSE(ZbxDecodeDataConfirm(confirmFrame.data(), confirmFrame.size(), &confirm));
    EXPECT_EQ(confirm.status, 0);
    EXPECT_EQ(confirm.extra, 0x31);
}

TEST(ZbxCodec, DataIndicationsPointIntoTheMessage)
{
    // Just the five fixed bytes: id, length 3, source, RSSI and LQI.
    const Bytes empty = {0x42, 0x03, 9, 0xC4, 200};
    ZbxDataIndication data{};
    ASSERT_FALSE(ZbxDecodeData(empty.data(), empty.size(), &data));
    EXPECT_EQ(data.source, 9);
    EXPECT_EQ(data.rssi, 0xC4);
    EXPECT_EQ(data.lqi, 200);
    // Null and not a pointer to the end of the message, so a caller can tell that there is no
    // frame from either field.
    EXPECT_EQ(data.frame, nullptr) << "exactly 5 bytes carry no frame";
    EXPECT_EQ(data.frameLength, 0);

    const Bytes full = {0x42, 0x06, 9, 0xC4, 200, 0x01, 0x07, 0xEE};
    ASSERT_FALSE(ZbxDecodeData(full.data(), full.size(), &data));
    // The record points into the message and copies nothing, so the message has to outlive every
    // use of the frame. Its 8 bytes less the 5 fixed ones leave a frame length of 3.
    EXPECT_EQ(data.frame, full.data() + 5);
    EXPECT_EQ(data.frameLength, 3);
}

TEST(ZbxCodec, MessageIdNeedsTwoBytes)
{
    const uint8_t frame[2] = {kZbxMsgStatus, 0};
    EXPECT_EQ(ZbxMessageId(frame, 2), kZbxMsgStatus);
    EXPECT_EQ(ZbxMessageId(frame, 1), kZbxNoMessageId);
    EXPECT_EQ(ZbxMessageId(frame, 0), kZbxNoMessageId);
    // The length alone would do here, so the null pointer has to be checked separately.
    EXPECT_EQ(ZbxMessageId(nullptr, 2), kZbxNoMessageId);
    uint8_t status[kZbxStatusBytes];
    // Byte 14 of the record comes from message byte 16, so a message needs 17 bytes and this one
    // is a single byte short.
    const Bytes sixteen = Counting(kZbxMsgStatus, 16);
    EXPECT_TRUE(ZbxDecodeStatus(sixteen.data(), sixteen.size(), status)) << "a status message of 16 bytes";
}

} // namespace
