// Frame codec: exact bytes on the wire, decoding of what a peer may send, code tables, CRC-32.
#include "protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using mc::FrameCodec;

// Lets tables spell bytes as plain unsigned literals; each value is narrowed to one byte.
std::vector<std::uint8_t> bytes(std::initializer_list<unsigned> list)
{
    return std::vector<std::uint8_t>(list.begin(), list.end());
}

// Copies the first size bytes of the write buffer, prefix included, so a test compares a whole
// frame header.
std::vector<std::uint8_t> written(const FrameCodec& codec, std::uint32_t size)
{
    return std::vector<std::uint8_t>(codec.writeBuffer(), codec.writeBuffer() + size);
}

// Puts what a peer sent into the read buffer.
void receive(FrameCodec& codec, const std::vector<std::uint8_t>& frame)
{
    // A failing ASSERT here returns from this helper only, skipping the copy for a frame longer
    // than MAX_HEADER_SIZE; the calling test goes on.
    ASSERT_LE(frame.size(), FrameCodec::MAX_HEADER_SIZE);
    std::memcpy(codec.readBuffer(), frame.data(), frame.size());
}

std::vector<std::uint8_t> defaultHello()
{
    // The header encodeHello writes after the HELLO prefix for 16384, 0, 4 and 4; decodeHello
    // reads these same values back from it.
    return bytes({0x00, 0x00, 0x00, 0x1c, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00,
                  0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x04, 0x3b, 0x27, 0xc5, 0xe6});
}

TEST(SarvoFrameCodec, Crc32CheckValue)
{
    // 0xCBF43926 is the well-known CRC-32 check value for the ASCII digits 1 to 9; empty input
    // gives 0.
    EXPECT_EQ(0xCBF43926u, FrameCodec::crc32("123456789", 9));
    EXPECT_EQ(0u, FrameCodec::crc32("", 0));
}

TEST(SarvoFrameCodec, ClientHelloWithDefaultAttributes)
{
    FrameCodec codec;
    // encodePrefix returns its 4 bytes, while encodeHello returns 28, the whole header counting
    // the prefix, which itself carries that size 28.
    EXPECT_EQ(4u, codec.encodePrefix(FrameCodec::headerSize(FrameCodec::FRAME_TYPE_HELLO), FrameCodec::FRAME_TYPE_HELLO));
    EXPECT_EQ(28u, codec.encodeHello(16384, 0, 4, 4));
    EXPECT_EQ(defaultHello(), written(codec, 28));
}

TEST(SarvoFrameCodec, PingPongAndPostPrefixes)
{
    FrameCodec codec;
    codec.encodePrefix(FrameCodec::headerSize(FrameCodec::FRAME_TYPE_PING), FrameCodec::FRAME_TYPE_PING);
    // The prefix is one big-endian word with the type in its top four bits and the frame size in
    // the low 28: PING, type 2, size 4 gives 0x20000004; POST, type 7, with 16 header bytes plus
    // 100 gives 0x70000074.
    EXPECT_EQ(bytes({0x20, 0x00, 0x00, 0x04}), written(codec, 4));
    codec.encodePrefix(FrameCodec::headerSize(FrameCodec::FRAME_TYPE_PONG), FrameCodec::FRAME_TYPE_PONG);
    EXPECT_EQ(bytes({0x30, 0x00, 0x00, 0x04}), written(codec, 4));
    codec.encodePrefix(FrameCodec::headerSize(FrameCodec::FRAME_TYPE_POST) + 100, FrameCodec::FRAME_TYPE_POST);
    EXPECT_EQ(bytes({0x70, 0x00, 0x00, 0x74}), written(codec, 4));
    codec.encodePrefix(mc::MAX_FRAME_SIZE, FrameCodec::FRAME_TYPE_DATA);
    // MAX_FRAME_SIZE fills all 28 size bits, so with DATA's type 8 every other bit is set.
    EXPECT_EQ(bytes({0x8f, 0xff, 0xff, 0xff}), written(codec, 4));
}

TEST(SarvoFrameCodec, HeaderSizesAndKinds)
{
    // Indexed by frame type number, HELLO 0 through DATA 8.
    const std::uint32_t sizes[] = {28, 8, 4, 4, 12, 20, 24, 16, 8};
    const char* names[] = {"HELLO", "BYE", "PING", "PONG", "ACK", "REQ", "RESP", "POST", "DATA"};
    for (int type = 0; type <= 8; ++type) {
        SCOPED_TRACE(type);
        EXPECT_TRUE(FrameCodec::isValidFrameType(type));
        EXPECT_EQ(sizes[type], FrameCodec::headerSize(type));
        // Types 0 to 4, HELLO to ACK, are control frames.
        EXPECT_EQ(type <= 4, FrameCodec::isControlFrame(type));
        EXPECT_STREQ(names[type], FrameCodec::frameTypeName(type));
    }
    // 9 to 15 are the remaining values of the four-bit type field; names for them fall back to
    // "unknown".
    for (unsigned type = 9; type <= 15; ++type) EXPECT_FALSE(FrameCodec::isValidFrameType(type));
    EXPECT_STREQ("unknown", FrameCodec::frameTypeName(9));
}

TEST(SarvoFrameCodec, DecodesInvalidFrameTypesFromThePrefix)
{
    struct Case {
        std::vector<std::uint8_t> prefix;
        std::uint32_t size;
        int type;
    };
    // decodePrefix reports the raw type even when invalid, leaving the check to isValidFrameType;
    // the third row shows the size taken from the low 28 bits alone.
    const Case cases[] = {
        {bytes({0x90, 0x00, 0x00, 0x0c}), 12, 9},
        {bytes({0xf0, 0x00, 0x00, 0x04}), 4, 15},
        {bytes({0x6f, 0xff, 0xff, 0xff}), 0x0fffffff, 6},
    };
    for (const Case& c : cases) {
        FrameCodec codec;
        receive(codec, c.prefix);
        std::uint32_t size = 0;
        int type = -1;
        codec.decodePrefix(&size, &type);
        EXPECT_EQ(c.size, size);
        EXPECT_EQ(c.type, type);
    }
}

TEST(SarvoFrameCodec, DataFrameHeadersHaveTheirFieldsInWireOrder)
{
    FrameCodec codec;
    // The wire puts the id first, then the status, here NOT_FOUND as 300, 0x012c.
    EXPECT_EQ(12u, codec.encodeAck(FrameCodec::ACK_STATUS_NOT_FOUND, 3));
    EXPECT_EQ(bytes({0, 0, 0, 3, 0, 0, 0x01, 0x2c}), std::vector<std::uint8_t>(codec.writeBuffer() + 4, codec.writeBuffer() + 12));

    // The last argument goes first on the wire, then the others in call order; -2 appears as its
    // two's-complement bytes.
    EXPECT_EQ(20u, codec.encodeReq(1000, -2, 0x01020304, 1));
    EXPECT_EQ(bytes({0, 0, 0, 1, 0, 0, 0x03, 0xe8, 0xff, 0xff, 0xff, 0xfe, 1, 2, 3, 4}),
              std::vector<std::uint8_t>(codec.writeBuffer() + 4, codec.writeBuffer() + 20));

    EXPECT_EQ(24u, codec.encodeResp(5, 7, 9, -1, 2));
    EXPECT_EQ(bytes({0, 0, 0, 2, 0, 0, 0, 5, 0, 0, 0, 7, 0, 0, 0, 9, 0xff, 0xff, 0xff, 0xff}),
              std::vector<std::uint8_t>(codec.writeBuffer() + 4, codec.writeBuffer() + 24));

    // Post keeps the same order: 0 first, then 100 and 42.
    EXPECT_EQ(16u, codec.encodePost(100, 42, 0));
    EXPECT_EQ(bytes({0, 0, 0, 0, 0, 0, 0, 100, 0, 0, 0, 42}),
              std::vector<std::uint8_t>(codec.writeBuffer() + 4, codec.writeBuffer() + 16));

    EXPECT_EQ(8u, codec.encodeData(0xdeadbeef));
    EXPECT_EQ(bytes({0xde, 0xad, 0xbe, 0xef}), std::vector<std::uint8_t>(codec.writeBuffer() + 4, codec.writeBuffer() + 8));

    // AUTH_ERROR is written as 200.
    EXPECT_EQ(8u, codec.encodeBye(FrameCodec::BYE_REASON_AUTH_ERROR));
    EXPECT_EQ(bytes({0, 0, 0, 200}), std::vector<std::uint8_t>(codec.writeBuffer() + 4, codec.writeBuffer() + 8));
}

TEST(SarvoFrameCodec, EncodedHeadersDecodeToTheSameValues)
{
    FrameCodec codec;
    // Copies an encoded header into the read buffer, using the size the encoder returned.
    auto loop = [&codec](std::uint32_t size) { std::memcpy(codec.readBuffer(), codec.writeBuffer(), size); };

    std::uint32_t a = 0, b = 0, c = 0, d = 0;
    int type = 0, result = 0;

    loop(codec.encodeAck(FrameCodec::ACK_STATUS_UNSUPPORTED, 7));
    // Decoders hand values back in the encoder's argument order, not wire order: status 200 before
    // id 7.
    codec.decodeAck(&a, &b);
    EXPECT_EQ(200u, a);
    EXPECT_EQ(7u, b);

    // Values near the field limits and a negative type survive the round trip.
    loop(codec.encodeReq(65536, -100, 0xfffffffe, 2));
    codec.decodeReq(&a, &type, &b, &c);
    EXPECT_EQ(65536u, a);
    EXPECT_EQ(-100, type);
    EXPECT_EQ(0xfffffffeu, b);
    EXPECT_EQ(2u, c);

    loop(codec.encodeResp(0, 12, 99, -7, 3));
    codec.decodeResp(&a, &type, &b, &result, &c);
    EXPECT_EQ(0u, a);
    EXPECT_EQ(12, type);
    EXPECT_EQ(99u, b);
    EXPECT_EQ(-7, result);
    EXPECT_EQ(3u, c);

    loop(codec.encodePost(17, 5, 1));
    codec.decodePost(&a, &type, &b);
    EXPECT_EQ(17u, a);
    EXPECT_EQ(5, type);
    EXPECT_EQ(1u, b);

    loop(codec.encodeData(4));
    codec.decodeData(&a);
    EXPECT_EQ(4u, a);

    loop(codec.encodeBye(300));
    codec.decodeBye(&a);
    EXPECT_EQ(300u, a);

    // Only decodeHello returns success, since it checks the version and the checksum.
    loop(codec.encodeHello(1u << 20, 4096, 8, 2));
    ASSERT_TRUE(codec.decodeHello(&a, &b, &c, &d));
    EXPECT_EQ(1u << 20, a);
    EXPECT_EQ(4096u, b);
    EXPECT_EQ(8u, c);
    EXPECT_EQ(2u, d);
}

TEST(SarvoFrameCodec, HelloOfAnotherVersionStoresNothing)
{
    FrameCodec codec;
    std::vector<std::uint8_t> hello = defaultHello();
    // Changes the version field so it no longer matches; the outputs are preset to 11 to 14 to
    // show that a failed decode writes none of them.
    hello[7] = 2;
    receive(codec, hello);
    std::uint32_t a = 11, b = 12, c = 13, d = 14;
    EXPECT_FALSE(codec.decodeHello(&a, &b, &c, &d));
    EXPECT_EQ(11u, a);
    EXPECT_EQ(12u, b);
    EXPECT_EQ(13u, c);
    EXPECT_EQ(14u, d);
}

TEST(SarvoFrameCodec, HelloWithAnyFlippedBitFailsItsChecksum)
{
    FrameCodec codec;
    std::uint32_t a, b, c, d;
    receive(codec, defaultHello());
    ASSERT_TRUE(codec.decodeHello(&a, &b, &c, &d));
    EXPECT_EQ(16384u, a);
    EXPECT_EQ(0u, b);
    EXPECT_EQ(4u, c);
    EXPECT_EQ(4u, d);
    // Every bit of the checked fields (offsets 8-23; 4-7 is the version) and of the checksum itself.
    for (std::size_t bit = 8 * 8; bit < 28 * 8; ++bit) {
        std::vector<std::uint8_t> hello = defaultHello();
        hello[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        receive(codec, hello);
        EXPECT_FALSE(codec.decodeHello(&a, &b, &c, &d)) << "bit " << bit;
    }
}

TEST(SarvoFrameCodec, ByeReasonsNormaliseAndPrint)
{
    struct Case {
        std::uint32_t received, normalised;
        const char* name;
    };
    // Reasons 0, 100 and 200 are kept; any other value becomes 100, rejected.
    const Case cases[] = {
        {0, 0, "shutdown"},          {100, 100, "rejected"}, {200, 200, "authentication error"},
        {300, 100, "rejected"},      {1, 100, "rejected"},   {0xffffffff, 100, "rejected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.received);
        EXPECT_EQ(c.normalised, FrameCodec::normalizeByeReason(c.received));
        EXPECT_STREQ(c.name, FrameCodec::byeReasonName(FrameCodec::normalizeByeReason(c.received)));
    }
    // Names cover only normalised values, so a raw 300 prints as "unknown".
    EXPECT_STREQ("unknown", FrameCodec::byeReasonName(300));
}

TEST(SarvoFrameCodec, AckStatusesNormaliseAndPrint)
{
    struct Case {
        std::uint32_t received, normalised;
        const char* name;
    };
    // Statuses 0, 100, 200 and 300 are kept; anything else, even 150 between two known codes,
    // becomes 100.
    const Case cases[] = {
        {0, 0, "OK"},           {100, 100, "rejected"},  {200, 200, "unsupported operation"},
        {300, 300, "not found"}, {150, 100, "rejected"}, {400, 100, "rejected"},
        {7, 100, "rejected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.received);
        EXPECT_EQ(c.normalised, FrameCodec::normalizeAckStatus(c.received));
        EXPECT_STREQ(c.name, FrameCodec::ackStatusName(FrameCodec::normalizeAckStatus(c.received)));
    }
    EXPECT_STREQ("unknown", FrameCodec::ackStatusName(400));
}

#if !defined(__SANITIZE_THREAD__)
TEST(SarvoFrameCodecDeathTest, NoFrameIsEncodedBeyondThePrefixSizeField)
{
    // The threadsafe style re-runs the test binary for the child instead of forking the running
    // process, which matters once earlier tests have started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FrameCodec codec;
    // One past MAX_FRAME_SIZE cannot fit the 28-bit size field, and the process must die with an
    // assertion message naming this condition.
    EXPECT_DEATH(codec.encodePrefix(mc::MAX_FRAME_SIZE + 1, FrameCodec::FRAME_TYPE_DATA), "frameSize <= MAX_FRAME_SIZE");
}
#endif

}  // namespace
