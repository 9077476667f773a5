/*
 * Checks the proxy's message frames from both ends: what the encoder writes, and what the taker
 * accepts from a growing buffer. A frame is a 12-byte header of code, sender and data length, four
 * bytes each with the low byte first, followed by the data.
 */
#include "host/browser_proxy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using host::ProxyFrame;
using host::ProxyFrameResult;

// Built from a list because the frames contain zero bytes, at which a string made from a plain
// literal would end.
std::string Bytes(std::initializer_list<int> values)
{
    std::string bytes;
    for (const int value : values)
        bytes.push_back(char(value));
    return bytes;
}

TEST(BrowserProxyFrames, EncodedLittleEndianAndTakenWhole)
{
    const std::vector<uint8_t> data{'a', 0, 'b', 0, 0, 0};
    const std::string frame = host::EncodeProxyFrame(0x1007, 0x01020304, data);
    EXPECT_EQ(frame, Bytes({0x07, 0x10, 0, 0, 4, 3, 2, 1, 6, 0, 0, 0, 'a', 0, 'b', 0, 0, 0}));

    // Two messages arriving in pieces, with a third begun.
    std::string stream = frame + host::EncodeProxyFrame(0x1008, 9, {}) + frame.substr(0, 5);
    std::string buffer;
    std::vector<ProxyFrame> taken;
    // Feeding single bytes puts a cut at each position, in the middle of the length field too.
    for (const char byte : stream) {
        buffer.push_back(byte);
        ProxyFrame next;
        while (host::TakeProxyFrame(&buffer, &next) == ProxyFrameResult::Taken)
            taken.push_back(next);
    }
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].code, 0x1007u);
    EXPECT_EQ(taken[0].sender, 0x01020304u);
    EXPECT_EQ(taken[0].data, data);
    EXPECT_EQ(taken[1].code, 0x1008u);
    EXPECT_TRUE(taken[1].data.empty());
    // The five bytes of the unfinished third frame must still be there for the next read.
    EXPECT_EQ(buffer, frame.substr(0, 5));
}

TEST(BrowserProxyFrames, ALengthBeyondTheLimitIsRefused)
{
    // No data follows the header, so a length at the limit asks for more while one byte above it
    // is refused from the header alone.
    const struct {
        uint32_t length;
        ProxyFrameResult result;
    } cases[] = {
        {host::kMaxProxyFrameData, ProxyFrameResult::NeedMore},
        {host::kMaxProxyFrameData + 1, ProxyFrameResult::Bad},
        {0xFFFFFFFFu, ProxyFrameResult::Bad},
    };
    for (const auto& c : cases) {
        std::string buffer = Bytes({1, 0x10, 0, 0, 0, 0, 0, 0});
        for (int i = 0; i < 4; ++i)
            buffer.push_back(char(c.length >> (8 * i)));
        ProxyFrame frame;
        EXPECT_EQ(host::TakeProxyFrame(&buffer, &frame), c.result) << c.length;
        EXPECT_EQ(buffer.size(), host::kProxyFrameHeader); // nothing taken
    }
}

} // namespace
