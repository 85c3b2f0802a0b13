/*
 * Checks the SDP writer and parser against each other and against packets assembled byte by byte,
 * so that an error common to both still shows. The layout the tests rely on is a 9-byte header
 * that ends in five descriptor slots, 45 bytes for a descriptor in use and a 4-byte footer, hence
 * sizes of 13 + 45 * n. Structural damage must give an error with an exact text, while a damaged
 * run-in or checksum only clears a flag in the parsed result.
 */
#include "lum-core/sdp.h"

#include <numeric>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/mutate.h"

namespace {

using namespace lum::sdp;
using lum::Bytes;

SdpPacket packet(uint8_t field, uint8_t line, uint8_t fill)
{
    SdpPacket p;
    p.field = field;
    p.line = line;
    for (size_t i = 0; i < p.data.size(); ++i)
        p.data[i] = uint8_t(fill + i);
    return p;
}

// Sum modulo 256; a finished SDP, checksum byte included, sums to 0.
uint8_t byte_sum(const Bytes& bytes)
{
    return uint8_t(std::accumulate(bytes.begin(), bytes.end(), 0u));
}

// Builds a packet by hand, independently of the writer.
Bytes hand_built(std::array<uint8_t, 5> descriptors, uint8_t length, size_t chunks)
{
    // The length byte is written as given and not derived from the chunks, so a test can claim 58
    // bytes and deliver 13. A consistent packet has 13 + 45 * chunks, for example 103 for two.
    lum::ByteWriter b;
    b.u8(0x51);
    b.u8(0x15);
    b.u8(length);
    b.u8(0x02);
    for (const uint8_t d : descriptors)
        b.u8(d);
    // The payload counts on across chunks: the second runs from 42 to 83, which shows whether the
    // parser took the right one.
    for (size_t c = 0; c < chunks; ++c) {
        b.u8(0x55);
        b.u8(0x55);
        b.u8(0x27);
        for (int i = 0; i < 42; ++i)
            b.u8(uint8_t(c * 42 + i));
    }
    b.u8(0x74);
    b.u16be(0x1234);
    // The sum is taken before the checksum is appended; its negation brings the total to 0 modulo
    // 256.
    b.u8(uint8_t(-byte_sum(b.view())));
    return std::move(b).take();
}

TEST(Sdp, EmptyPacketIsThirteenBytes)
{
    Sdp sdp;
    sdp.counter = 0x0102;
    const Bytes bytes = write_sdp(sdp);
    EXPECT_EQ(bytes, (Bytes{0x51, 0x15, 0x0D, 0x02, 0, 0, 0, 0, 0, 0x74, 0x01, 0x02,
                            uint8_t(-(0x51 + 0x15 + 0x0D + 0x02 + 0x74 + 0x01 + 0x02))}));
    const auto parsed = parse_sdp(bytes);
    ASSERT_TRUE(parsed) << to_string(parsed.error());
    EXPECT_TRUE(parsed->packets.empty());
    EXPECT_EQ(parsed->counter, 0x0102);
    EXPECT_TRUE(parsed->checksum_ok);
}

TEST(Sdp, ParsesPacketsOfUsedDescriptorsOnly)
{
    const Bytes bytes = hand_built({0x95, 0, 0x16, 0, 0}, 103, 2);
    const auto sdp = parse_sdp(bytes);
    ASSERT_TRUE(sdp) << to_string(sdp.error());
    ASSERT_EQ(sdp->packets.size(), 2u);
    EXPECT_EQ(sdp->packets[0].field, 1);
    EXPECT_EQ(sdp->packets[0].line, 21);
    EXPECT_EQ(sdp->packets[1].field, 2);
    EXPECT_EQ(sdp->packets[1].line, 22);
    EXPECT_EQ(sdp->packets[0].data[0], 0);
    EXPECT_EQ(sdp->packets[1].data[41], 83);
    EXPECT_TRUE(sdp->packets[0].framing_ok && sdp->packets[1].framing_ok);
    EXPECT_EQ(sdp->counter, 0x1234);
    EXPECT_TRUE(sdp->checksum_ok);
    EXPECT_EQ(sdp->format_code, 0x02);

    // Damaged run-in or framing code: the packet is still returned.
    Bytes damaged = bytes;
    // Offset 55 is the second run-in byte of the second chunk: 9 header bytes, 45 of the first
    // chunk, plus 1.
    damaged[9 + 45 + 1] = 0x54;
    const auto still = parse_sdp(damaged);
    ASSERT_TRUE(still);
    EXPECT_TRUE(still->packets[0].framing_ok);
    EXPECT_FALSE(still->packets[1].framing_ok);
    EXPECT_FALSE(still->checksum_ok); // and the checksum no longer matches
}

TEST(Sdp, RefusesMalformedPackets)
{
    const Bytes good = hand_built({0x95, 0, 0, 0, 0}, 58, 1);
    // Leaves the checksum stale. That alone is not an error, so a refusal comes from the changed
    // byte.
    auto with = [&](size_t at, uint8_t value) {
        Bytes b = good;
        b[at] = value;
        return b;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"12 bytes", Bytes(good.begin(), good.begin() + 12),
         "SDP is 12 bytes, too short for the header and footer"},
        {"identifier", with(1, 0x16), "SDP identifier is 51 16, expected 51 15"},
        {"field bit without line", with(4, 0x80), "SDP descriptor 0x80 is in use but names no VBI line"},
        {"length for one of two", with(5, 0x15), "SDP length 58 does not fit 2 packet(s) in 58 bytes"},
        {"length beyond buffer", hand_built({0x95, 0, 0, 0, 0}, 58, 0),
         "SDP length 58 does not fit 1 packet(s) in 13 bytes"},
        {"format", with(3, 0x03), "SDP format code 0x03 is not WST teletext (0x02)"},
        {"footer", with(54, 0x75), "SDP footer identifier is 0x75, expected 0x74"},
    };
    for (const auto& c : cases) {
        const auto sdp = parse_sdp(c.bytes);
        ASSERT_FALSE(sdp) << c.name;
        EXPECT_EQ(fmt::format("{}", sdp.error()), c.text) << c.name;
    }
    // The descriptor check comes before the length check.
    EXPECT_TRUE(parse_sdp(with(6, 0xA0)).error().is<SdpError::DescriptorWithoutLine>());
    // Two descriptors in use need 2 * 45 + 13 = 103 bytes, but the length byte still says 58.
    const auto mismatch = parse_sdp(with(5, 0x15));
    ASSERT_TRUE(!mismatch && mismatch.error().is<SdpError::LengthMismatch>());
    EXPECT_EQ(mismatch.error().as<SdpError::LengthMismatch>()->packets, 2u);
}

TEST(Sdp, WritesWhatItParses)
{
    Sdp sdp;
    sdp.counter = 0xBEEF;
    sdp.packets = {packet(1, 21, 0x10), packet(2, 22, 0x20), packet(1, 7, 0x30)};
    sdp.packets[1].framing_ok = false; // written clean regardless
    const Bytes bytes = write_sdp(sdp);
    EXPECT_EQ(bytes.size(), 3 * 45 + 13u);
    EXPECT_EQ(byte_sum(bytes), 0);
    EXPECT_EQ((Bytes{bytes[4], bytes[5], bytes[6], bytes[7], bytes[8]}), (Bytes{0x95, 0x16, 0x87, 0, 0}));
    const auto parsed = parse_sdp(bytes);
    ASSERT_TRUE(parsed);
    // The writer sent correct framing bytes, so the parsed flag is true and the original has to
    // agree before the comparison.
    sdp.packets[1].framing_ok = true;
    EXPECT_EQ(*parsed, sdp);

    // Only five packets fit; the sixth is left out.
    std::vector<SdpPacket> six;
    for (uint8_t i = 0; i < 6; ++i)
        six.push_back(packet(1, uint8_t(7 + i), uint8_t(i)));
    const Bytes full = write_sdp(Sdp{six, 1, true, kFormatWst});
    // 5 * 45 + 13 = 238 fits the one-byte length; a sixth packet would need 283.
    EXPECT_EQ(full.size(), 238u);
    EXPECT_EQ(full[2], 238);
    const auto five = parse_sdp(full);
    ASSERT_TRUE(five);
    six.pop_back();
    EXPECT_EQ(five->packets, six);
}

TEST(Sdp, SurvivesDamagedPackets)
{
    Sdp sdp;
    sdp.packets = {packet(1, 21, 0), packet(2, 21, 0x40)};
    const Bytes bytes = write_sdp(sdp);
    size_t parsed = 0;
    orv::test::for_each_mutation(orv::test::MutationBytes(bytes.begin(), bytes.end()), 47, 5000,
                                 [&](const orv::test::MutationBytes& variant) {
                                     const auto result = parse_sdp(variant);
                                     if (!result) {
                                         EXPECT_FALSE(to_string(result.error()).empty());
                                         return;
                                     }
                                     ++parsed;
                                     EXPECT_LE(result->packets.size(), 5u);
                                     // The parser may not report more packets than the buffer can
                                     // hold, whatever the descriptors claim.
                                     EXPECT_LE(result->packets.size() * 45 + 13, variant.size());
                                 });
    // If no variant parsed, the two bounds above would go unchecked.
    EXPECT_GT(parsed, 0u);
}

} // namespace
