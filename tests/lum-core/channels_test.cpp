#include <fstream>

#include <gtest/gtest.h>

#include "lum-core/cdp.h"
#include "lum-core/channels.h"
#include "mcc_sample.h"
#include "support/mutate.h"
#include "support/samples.h"

namespace lum::channels {
namespace {

/// Sets the CEA-608 odd-parity bit of a 7-bit value.
uint8_t par(uint8_t b)
{
    return uint8_t(__builtin_parity(b) ? b : b | 0x80);
}

CcTriplet f1(uint8_t b1, uint8_t b2)
{
    return {0xFC, par(b1), par(b2)};
}
CcTriplet f2(uint8_t b1, uint8_t b2)
{
    return {0xFD, par(b1), par(b2)};
}

Timecode at(uint8_t frame)
{
    return {false, 1, 0, 0, frame};
}

uint64_t chars(const ChannelScan& scan, std::string_view name)
{
    for (const auto& entry : scan.summary())
        if (entry.name == name)
            return entry.characters;
    return 0;
}

TEST(ChannelScan, PrintablePairsCountTheirNonSpaceCharacters)
{
    ChannelScan scan;
    scan.push(std::vector<CcTriplet>{f1('A', ' '), f1(' ', 'A'), f1('A', 'B'), f1('A', 0x00)}, at(1));
    scan.push(std::vector<CcTriplet>{f1(' ', ' '), {0xFC, 0x80, 0x80}, {0xF8, par('X'), par('Y')}}, at(2));
    EXPECT_EQ(chars(scan, "CC1"), 5u);
    scan.push(std::vector<CcTriplet>{{0xFC, 0x80, 0x00}, {0xFC, 0x41, 0xC1}}, at(3));
    EXPECT_EQ(scan.parity_errors, 2u);
    const auto summary = scan.summary();
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0], (ChannelSummary{"CC1", std::nullopt, "608", 5, at(1), at(1)}));
}

TEST(ChannelScan, ControlCodeRepeatsAreIgnoredOnce)
{
    ChannelScan scan;
    // Erase displayed memory and its repeat count nothing.
    scan.push(std::vector<CcTriplet>{f1(0x14, 0x2C), f1(0x14, 0x2C)}, at(0));
    EXPECT_TRUE(scan.summary().empty());
    // A special character sent three times: the second is the repeat, the third is new.
    scan.push(std::vector<CcTriplet>{f1(0x11, 0x30), f1(0x11, 0x30), f1(0x11, 0x30)}, at(1));
    EXPECT_EQ(chars(scan, "CC1"), 2u);
    // A printable pair in between ends the repeat window.
    scan.push(std::vector<CcTriplet>{f1(0x12, 0x25), f1('a', ' '), f1(0x12, 0x25)}, at(2));
    EXPECT_EQ(chars(scan, "CC1"), 5u);
}

TEST(ChannelScan, ControlCodesSelectChannelAndMode)
{
    ChannelScan scan;
    scan.push(std::vector<CcTriplet>{f1(0x14, 0x2D), f1('A', 'B')}, at(0)); // CR, data channel 1
    scan.push(std::vector<CcTriplet>{f1(0x1C, 0x2D), f1('C', 'D')}, at(1)); // CR, data channel 2
    scan.push(std::vector<CcTriplet>{f2(0x1C, 0x20), f2('E', ' ')}, at(2)); // RCL on channel 2, field 2
    scan.push(std::vector<CcTriplet>{f1(0x14, 0x2A), f1('T', 'x'), f1('t', ' ')}, at(3)); // text restart
    scan.push(std::vector<CcTriplet>{f1(0x14, 0x25), f1('R', 'U')}, at(4)); // roll-up 2: captions again
    // A control code with a second byte below 0x20 changes nothing.
    scan.push(std::vector<CcTriplet>{f1(0x1C, 0x10), f1('Z', ' ')}, at(5));
    std::vector<std::pair<std::string, uint64_t>> got;
    for (const auto& entry : scan.summary())
        got.emplace_back(entry.name, entry.characters);
    EXPECT_EQ(got,
              (std::vector<std::pair<std::string, uint64_t>>{{"CC1", 5}, {"CC2", 2}, {"CC4", 1}, {"T1", 3}}));
}

TEST(ChannelScan, XdsOnFieldTwoCountsNoCharacters)
{
    ChannelScan scan;
    scan.push(
        std::vector<CcTriplet>{f2(0x01, 0x03), f2('A', 'B'), f2(0x00, 0x00), f2(0x00, 'x'), f2(0x0F, 0x1D)},
        at(0));
    EXPECT_EQ(scan.xds_pairs, 4u); // start, data, continuation byte pair, end
    EXPECT_TRUE(scan.summary().empty());
    scan.push(std::vector<CcTriplet>{f2('H', 'i')}, at(1));
    EXPECT_EQ(chars(scan, "CC3"), 2u);
    // XDS control codes on field 1 are ordinary non-printing pairs.
    scan.push(std::vector<CcTriplet>{f1(0x01, 0x03), f1('O', 'K')}, at(2));
    EXPECT_EQ(scan.xds_pairs, 4u);
    EXPECT_EQ(chars(scan, "CC1"), 2u);
    // A control code ends XDS.
    scan.push(std::vector<CcTriplet>{f2(0x05, 0x01), f2(0x15, 0x2C), f2('N', 'o')}, at(3));
    EXPECT_EQ(chars(scan, "CC3"), 4u);
}

CcTriplet start(uint8_t b1, uint8_t b2)
{
    return {0xFF, b1, b2};
}
CcTriplet data(uint8_t b1, uint8_t b2)
{
    return {0xFE, b1, b2};
}

TEST(ChannelScan, DtvccPacketsAreAssembledAndTheirBlocksCounted)
{
    ChannelScan scan;
    // Size code 2: a 4-byte packet with one block of service 1 holding "Hi".
    scan.push(std::vector<CcTriplet>{start(0x02, 0x22), data('H', 'i')}, at(7));
    EXPECT_EQ(scan.packets, 1u);
    EXPECT_EQ(scan.packet_size, 0u);
    const auto summary = scan.summary();
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0], (ChannelSummary{"service1", std::nullopt, "708", 2, at(7), at(7)}));

    // Size code 1 closes at once; data without an open packet is ignored.
    scan.push(std::vector<CcTriplet>{start(0x01, 0x00), data('x', 'y')}, at(8));
    EXPECT_EQ(scan.packets, 2u);
    EXPECT_EQ(scan.bad_packets, 0u);

    // Size code 0 holds 128 bytes: 2 + 63 pairs.
    std::vector<CcTriplet> big = {start(0x00, 0x5F)}; // service 2, 31 bytes
    for (int i = 0; i < 63; ++i)
        big.push_back(data('a', 'b'));
    scan.push(big, at(9));
    EXPECT_EQ(scan.packets, 3u);
    EXPECT_EQ(chars(scan, "service2"), 31u);
    EXPECT_EQ(scan.bad_packets, 0u);

    // A new start closes a short packet as bad.
    scan.push(std::vector<CcTriplet>{start(0x03, 0x23), data('a', 'b'), start(0x01, 0x00)}, at(10));
    EXPECT_EQ(scan.packets, 5u);
    EXPECT_EQ(scan.bad_packets, 1u);
    EXPECT_EQ(chars(scan, "service1"), 4u);

    // A block running past the packet's end is counted up to it and marks the packet bad.
    scan.push(std::vector<CcTriplet>{start(0x02, 0x25), data('a', 'b')}, at(11));
    EXPECT_EQ(scan.bad_packets, 2u);
    EXPECT_EQ(chars(scan, "service1"), 6u);
}

TEST(ChannelScan, ServiceBlockCodesAndExtendedHeaders)
{
    struct Case {
        std::vector<uint8_t> packet; // packet header byte (filled in) first
        std::string service;
        uint64_t characters;
    } cases[] = {
        // Extended header naming service 3 (below 7): its 2 bytes are skipped.
        {{0x03, 0xE2, 0x03, 'H', 'i', 0x00}, "service3", 0},
        {{0x03, 0xE2, 0x08, 'H', 'i', 0x00}, "service8", 2},
        // Two blocks, the second for service 2.
        {{0x03, 0x21, 'a', 0x41, 'b', 0x00}, "service2", 1},
        // Space, C0, a C1 command with its parameters (DF0: 7 bytes), a G1
        // character and a G2 character after EXT1.
        {{0x00, 0x2C, ' ', 0x03, 0x98, 1, 2, 3, 4, 5, 6, 0xE9, 0x10, 0x76}, "service1", 2},
        // The 0x18 code (P16) counts one; C1 parameters that run past the block end it.
        {{0x03, 0x24, 0x18, 0x30, 0x00, 0x91, 0x00}, "service1", 1},
        // EXT1 with a variable-length code takes the rest of the block.
        {{0x03, 0x24, 0x10, 0x90, 'a', 'b', 0x00}, "service1", 0},
        // EXT1 as the last byte ends the block.
        {{0x02, 0x22, 'a', 0x10}, "service1", 1},
    };
    for (const Case& c : cases) {
        ChannelScan scan;
        std::vector<uint8_t> p = c.packet;
        if (p.size() % 2)
            p.push_back(0);
        p[0] = uint8_t(p.size() / 2);
        std::vector<CcTriplet> in = {start(p[0], p[1])};
        for (size_t i = 2; i < p.size(); i += 2)
            in.push_back(data(p[i], p[i + 1]));
        scan.push(in, at(0));
        EXPECT_EQ(scan.packets, 1u) << c.service;
        EXPECT_EQ(chars(scan, c.service), c.characters) << c.service << " " << to_hex(c.packet);
    }
}

TEST(ChannelScan, FlushWithoutAnOpenPacketCountsNothing)
{
    ChannelScan scan;
    scan.flush_packet(at(0));
    EXPECT_EQ(scan.packets, 0u);
    scan.push(std::vector<CcTriplet>{start(0x03, 0x22), data('o', 'k')}, at(1));
    scan.flush_packet(at(2));
    EXPECT_EQ(scan.packets, 1u);
    EXPECT_EQ(scan.bad_packets, 1u);
    EXPECT_EQ(chars(scan, "service1"), 2u);
}

TEST(ChannelScan, PaddingOnlyGivesAnEmptySummary)
{
    ChannelScan scan;
    for (int i = 0; i < 100; ++i)
        scan.push(std::vector<CcTriplet>(20, kPaddingTriplet), at(0));
    scan.push(std::vector<CcTriplet>{{0xFC, 0x80, 0x80}, {0xFD, 0x80, 0x80}}, at(0));
    EXPECT_TRUE(scan.summary().empty());
    EXPECT_EQ(scan.parity_errors, 0u);
}

// Damaged streams: packet sizes, block headers and extended service numbers
// take every value; the scan must stay inside its fixed buffers.
TEST(ChannelScan, DamagedStreamsStayInsideTheScan)
{
    const std::vector<CcTriplet> clean = {
        f1(0x14, 0x2C),  f1(0x14, 0x2C),    f1('H', 'i'),      f2(0x01, 0x03),
        f2('A', 'B'),    f2(0x0F, 0x1D),    start(0x00, 0x3F), data(0xE2, 0x09),
        data('a', 0x10), data(0x90, 1),     data(0x18, 0x30),  start(0x03, 0x22),
        data('o', 'k'),  start(0x02, 0xFF), data(0x9F, 0x10),  kPaddingTriplet};
    orv::test::MutationBytes bytes;
    for (const CcTriplet& t : clean)
        bytes.insert(bytes.end(), t.begin(), t.end());
    orv::test::for_each_mutation(bytes, 0x708, 3000, [](const orv::test::MutationBytes& variant) {
        std::vector<CcTriplet> triplets(variant.size() / 3);
        for (size_t i = 0; i < triplets.size(); ++i)
            triplets[i] = {variant[3 * i], variant[3 * i + 1], variant[3 * i + 2]};
        ChannelScan scan;
        for (int frame = 0; frame < 3; ++frame)
            scan.push(triplets, at(uint8_t(frame)));
        scan.flush_packet(at(3));
        EXPECT_EQ(scan.packet_size, 0u);
        EXPECT_LE(scan.bad_packets, scan.packets);
        for (const auto& entry : scan.summary())
            EXPECT_TRUE(entry.characters > 0 && entry.first && entry.last) << entry.name;
    });
}

/// Characters a 608 or 708 text dump shows between double quotes, spaces left out.
uint64_t quoted_characters(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::string line;
    uint64_t count = 0;
    while (std::getline(in, line)) {
        bool inside = false;
        for (size_t i = 0; i < line.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(line[i]);
            if (c == '"') {
                inside = !inside;
                continue;
            }
            if (inside && c != ' ' && (c & 0xC0) != 0x80) // one per UTF-8 character
                ++count;
        }
    }
    return count;
}

/// The timecode of the dump's first line that shows text.
Timecode first_text_line(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (line.find('"') != std::string::npos)
            return Timecode::parse(line.substr(0, 11)).value();
    return {};
}

int64_t label_count(const Timecode& t)
{
    return ((t.hours * 60 + t.minutes) * 60 + t.seconds) * 30 + t.frames;
}

// A real file with CEA-608 on CC1 and CEA-708 on service 1, against the text
// that an independent decoder made of it.
TEST(ChannelScan, RealFileFindsItsChannels)
{
    ORV_REQUIRE_SAMPLE(path, "mcc/v2-30df-608-708.mcc");
    ORV_REQUIRE_SAMPLE(cc1, "mcc/v2-30df-608-708.cc1.txt");
    ORV_REQUIRE_SAMPLE(s1, "mcc/v2-30df-608-708.s1.txt");
    ChannelScan scan;
    for (const auto& sample : orv::test::read_mcc_cdps(path)) {
        const auto cdp = lum::cdp::parse_cdp(sample.cdp);
        ASSERT_TRUE(cdp && cdp->cc_data);
        scan.push(*cdp->cc_data, Timecode::parse(sample.timecode).value());
    }
    const auto summary = scan.summary();
    ASSERT_EQ(summary.size(), 2u);
    EXPECT_EQ(summary[0].name, "CC1");
    EXPECT_EQ(summary[1].name, "service1");
    // Every character shown was sent; a few more were sent than shown
    // (captions replaced before display, special characters the dump leaves out).
    for (const auto& [entry, dump] : {std::pair{summary[0], cc1}, std::pair{summary[1], s1}}) {
        const uint64_t shown = quoted_characters(dump);
        EXPECT_GE(entry.characters, shown) << entry.name;
        EXPECT_LE(entry.characters, shown + shown / 10) << entry.name;
    }
    // Each channel's first characters arrive within a few frames of the
    // first caption the dump shows (stamped where its commands begin).
    for (const auto& [entry, dump] : {std::pair{summary[0], cc1}, std::pair{summary[1], s1}}) {
        ASSERT_TRUE(entry.first && entry.last);
        const int64_t delay = label_count(*entry.first) - label_count(first_text_line(dump));
        EXPECT_GE(delay, 0) << entry.name << " " << to_string(*entry.first);
        EXPECT_LE(delay, 15) << entry.name << " " << to_string(*entry.first);
        EXPECT_GT(label_count(*entry.last), label_count(*entry.first));
    }
    EXPECT_EQ(scan.parity_errors, 0u);
    EXPECT_EQ(scan.bad_packets, 0u);
}

} // namespace
} // namespace lum::channels
