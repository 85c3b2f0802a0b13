/*
 * Checks how caption packets are read, written, numbered and quickly inspected, from hand-made
 * bytes up to packets taken from sample files. The helpers build framed packets with a matching
 * length and checksum, so that a test can put one fault into an otherwise well-formed packet.
 * Round trips go through write_cdp and parse_cdp and compare bytes or whole Cdp values, while
 * refusals are compared as exact CdpError values with their offsets and counts. The tests share no
 * state, but inside the sequencer test the order of calls matters, because each packet handed out
 * moves the counter on.
 */
#include <gtest/gtest.h>

#include "lum-core/cdp.h"
#include "mcc_sample.h"
#include "support/mutate.h"
#include "support/samples.h"

namespace lum::cdp {
namespace {

/// Sets the last byte so that the packet sums to 0.
Bytes with_checksum(Bytes packet)
{
    // The sum wraps modulo 256. The ten bytes before the checksum of the smallest packet below add
    // up to 0x1DC, which leaves 0xDC, and its negation 0x24 is that packet's last byte.
    uint8_t sum = 0;
    // Written as i + 1 < size() because size() - 1 would wrap to a huge value for an empty packet.
    for (size_t i = 0; i + 1 < packet.size(); ++i)
        sum = uint8_t(sum + packet[i]);
    // back() on an empty vector is undefined, so an empty packet is returned as it came.
    if (!packet.empty())
        packet.back() = uint8_t(-sum);
    return packet;
}

/// A packet with the given flags, counter and section bytes, framed and summed.
Bytes packet(uint8_t rate_byte, uint8_t flags, std::initializer_list<uint8_t> sections, uint16_t counter = 7,
             uint16_t footer_counter = 7)
{
    // The third byte, cdp_length, is only a placeholder until the sections are in. Seven header
    // bytes and four footer bytes make 11, the smallest packet, and put the first section at
    // offset 7.
    Bytes p = {0x96, 0x69, 0x00, rate_byte, flags, uint8_t(counter >> 8), uint8_t(counter)};
    p.insert(p.end(), sections);
    p.insert(p.end(), {0x74, uint8_t(footer_counter >> 8), uint8_t(footer_counter), 0x00});
    // Has to come before with_checksum, since the length byte is part of the sum. It holds one
    // byte, so sections passed here must keep the packet at 255 bytes or fewer.
    p[2] = uint8_t(p.size());
    return with_checksum(p);
}

// EXPECT_FALSE records a failure but lets the function go on, so the return must cope with a
// packet that parsed: error() is read only when there is one, and the stand-by value merely gives
// the caller something to compare.
CdpError parse_error(const Bytes& bytes)
{
    const auto result = parse_cdp(bytes);
    EXPECT_FALSE(result) << to_hex(bytes);
    return result ? CdpError::missing_identifier() : result.error();
}

TEST(Cdp, SmallestPacketParsesAndWritesBack)
{
    // 0x0B is the length 11, the high nibble of 0x4F is rate code 4 for 29.97, and flags 0x01
    // announce no section. The footer id 0x74 therefore follows the header directly, and its
    // counter repeats the header's 7.
    const Bytes bytes = {0x96, 0x69, 0x0B, 0x4F, 0x01, 0x00, 0x07, 0x74, 0x00, 0x07, 0x24};
    const Cdp cdp = parse_cdp(bytes).value();
    EXPECT_EQ(cdp.frame_rate, FrameRate::Fps29_97);
    EXPECT_EQ(cdp.sequence_counter, 7);
    EXPECT_FALSE(cdp.caption_service_active);
    EXPECT_FALSE(cdp.time_code || cdp.cc_data || cdp.svc_info);
    EXPECT_TRUE(cdp.future_sections.empty());
    EXPECT_EQ(write_cdp(cdp).value(), bytes);

    // Bytes after cdp_length are not part of the packet.
    Bytes longer = bytes;
    // cdp_length still says 11, so both the checksum and the footer position must be taken from
    // that length and not from the buffer's end.
    longer.insert(longer.end(), {0xDE, 0xAD});
    EXPECT_EQ(parse_cdp(longer).value(), cdp);
}

TEST(Cdp, EverySectionRoundTrips)
{
    // Fills every optional part at once, so that a wrong size in one section shifts the fixed
    // offsets checked for the later ones.
    Cdp cdp;
    cdp.frame_rate = FrameRate::Fps59_94;
    cdp.caption_service_active = true;
    cdp.sequence_counter = 0xBEEF;
    cdp.time_code = TimeCodeSection{true, {true, 1, 2, 3, 4}};
    cdp.cc_data =
        std::vector<CcTriplet>{{0xFC, 0x94, 0x2C}, {0xFD, 0x80, 0x80}, {0xFF, 0x02, 0x21}, kPaddingTriplet};
    cdp.svc_info = CcSvcInfo{true, false, true, {{{0xE1, 'e', 'n', 'g', 0xC1, 0x3F, 0xFF}}}};
    cdp.future_sections = {{0x75, {1, 2, 3}}, {0xEF, {}}};
    const Bytes bytes = write_cdp(cdp).value();
    // Rate code 7 in the high nibble, with the low nibble all ones.
    EXPECT_EQ(bytes[3], 0x7F);
    // Flags: time code, ccdata, svcinfo with start and complete, active, reserved bit.
    EXPECT_EQ(bytes[4], 0x80 | 0x40 | 0x20 | 0x10 | 0x04 | 0x02 | 0x01);
    // The time code section takes five bytes from offset 7. The digits 1, 2, 3 and 4 sit in the
    // low bits, under marker bits or, in the last two bytes, the two flags that are set.
    EXPECT_EQ(Bytes(bytes.begin() + 7, bytes.begin() + 12), (Bytes{0x71, 0xC1, 0x82, 0x83, 0x84}));
    EXPECT_EQ(bytes[12], 0x72);
    // The low five bits hold the triplet count, here 4. The section is 2 + 4 * 3 = 14 bytes long,
    // which puts the next one at 12 + 14 = 26.
    EXPECT_EQ(bytes[13], 0xE4);
    EXPECT_EQ(bytes[26], 0x73);
    // Start is 0x40 and complete 0x10. The unset middle flag leaves 0x20 clear, and the low bits
    // count one service.
    EXPECT_EQ(bytes[27], 0x80 | 0x40 | 0x10 | 1);
    EXPECT_EQ(bytes.size(), bytes[2]);
    EXPECT_EQ(parse_cdp(bytes).value(), cdp);
}

TEST(Cdp, TimeCodeDigitsAreReadWithoutRangeChecks)
{
    // The hours byte 0x3F has tens 3 and units 15, which gives 3 * 10 + 15 = 45. The value is
    // kept, not rejected.
    const Cdp cdp = parse_cdp(packet(0x4F, 0x81, {0x71, 0x3F, 0x80, 0x00, 0x00})).value();
    ASSERT_TRUE(cdp.time_code);
    EXPECT_EQ(cdp.time_code->timecode.hours, 45);
    EXPECT_FALSE(cdp.time_code->field_flag);
}

TEST(Cdp, ParseFaultsInCheckOrder)
{
    // Rows built with packet() have a correct length and checksum, so parsing gets as far as the
    // fault they are about. In "ccdata into footer", for example, 0xE2 announces two triplets, six
    // bytes, but only three come before the footer. Where a row holds two faults, the expected
    // error fixes which check runs first.
    struct Case {
        const char* what;
        Bytes bytes;
        CdpError expected;
    } cases[] = {
        {"ten bytes", Bytes(10, 0x96), CdpError::too_short(10)},
        {"identifier", Bytes{0x96, 0x68, 0x0B, 0x4F, 0x01, 0, 7, 0x74, 0, 7, 0x25},
         CdpError::missing_identifier()},
        {"length beyond buffer",
         [] {
             // The bytes do not sum to 0 either, so this row also pins the length check ahead of
             // the checksum.
             Bytes b(30, 0);
             b[0] = 0x96;
             b[1] = 0x69;
             b[2] = 40;
             return b;
         }(),
         CdpError::length_mismatch(40, 30)},
        {"length below 11",
         [] {
             // The length is lowered after packet() has set it, to one below the 11-byte minimum,
             // while the buffer itself stays 11 bytes long.
             Bytes b = packet(0x4F, 0x01, {});
             b[2] = 10;
             return b;
         }(),
         CdpError::length_mismatch(10, 11)},
        {"rate nibble 0", packet(0x0F, 0x01, {}), CdpError::unknown_frame_rate(0)},
        {"rate nibble 9", packet(0x9F, 0x01, {}), CdpError::unknown_frame_rate(9)},
        // A wrong checksum is reported before the rate.
        {"checksum first",
         [] {
             // Byte 10 is the checksum of an 11-byte packet. Raising it by 0x10 moves the sum from
             // 0 to 0x10, the value the error reports.
             Bytes b = packet(0x9F, 0x01, {});
             b[10] = uint8_t(b[10] + 0x10);
             return b;
         }(),
         CdpError::checksum_failed(0x10)},
        {"footer id",
         [] {
             // The id goes up by one and the checksum down by one, so the sum stays 0 and the id
             // check is reached. Although 0x75 is a valid future section id, offset 7 is where the
             // footer must start here, so it is refused as a footer.
             Bytes b = packet(0x4F, 0x01, {});
             b[7] = 0x75;
             b[10] -= 1;
             return b;
         }(),
         CdpError::unexpected_section(0x74, 0x75, 7)},
        {"counters", packet(0x4F, 0x01, {}, 0x0102, 0x0103), CdpError::sequence_mismatch(0x0102, 0x0103)},
        {"ccdata announced, svcinfo found", packet(0x4F, 0x41, {0x73, 0x80}),
         CdpError::unexpected_section(0x72, 0x73, 7)},
        {"ccdata not announced", packet(0x4F, 0x01, {0x72, 0xE0}),
         CdpError::unexpected_section(0x74, 0x72, 7)},
        {"ccdata into footer", packet(0x4F, 0x41, {0x72, 0xE2, 0xFC, 0x80, 0x80}),
         CdpError::section_into_footer(0x72)},
        {"ccdata header into footer", packet(0x4F, 0x41, {}), CdpError::section_into_footer(0x72)},
        {"svcinfo into footer", packet(0x4F, 0x21, {0x73, 0x81, 1, 2, 3}),
         CdpError::section_into_footer(0x73)},
        {"time code id", packet(0x4F, 0x81, {0x72, 0, 0, 0, 0}), CdpError::unexpected_section(0x71, 0x72, 7)},
        {"time code without room", packet(0x4F, 0x81, {}), CdpError::section_into_footer(0x71)},
        {"time code cut short", packet(0x4F, 0x81, {0x71, 0xC0}), CdpError::section_into_footer(0x71)},
        {"future section into footer", packet(0x4F, 0x01, {0x80, 0x05, 1}),
         CdpError::section_into_footer(0x80)},
        {"unknown id after sections", packet(0x4F, 0x01, {0xF0, 0x00}),
         CdpError::unexpected_section(0x74, 0xF0, 7)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_error(c.bytes), c.expected) << c.what << ": " << to_string(parse_error(c.bytes));
}

TEST(Cdp, ErrorTexts)
{
    // Pins the exact wording, including the number bases: section ids and the byte sum print in
    // hex, while counts, lengths and sequence counters print in decimal.
    struct Case {
        CdpError error;
        const char* text;
    } cases[] = {
        {CdpError::too_short(10), "CDP too short (10 bytes)"},
        {CdpError::missing_identifier(), "missing CDP identifier 0x9669"},
        {CdpError::length_mismatch(40, 30), "cdp_length 40 does not fit a 30-byte buffer"},
        {CdpError::unknown_frame_rate(9), "unknown cdp_frame_rate code 9"},
        {CdpError::unexpected_section(0x72, 0x73, 7), "expected section 0x72 at offset 7, found 0x73"},
        {CdpError::section_into_footer(0x72), "section 0x72 runs into the footer"},
        {CdpError::sequence_mismatch(258, 259), "footer sequence counter 259 differs from header 258"},
        {CdpError::checksum_failed(0x0A), "checksum failed (byte sum 0x0A, expected 0)"},
        {CdpError::too_many_cc_data(32, 31), "32 cc_data triplets exceed the 31 allowed"},
        {CdpError::too_many_services(16), "16 caption services exceed the 15 svc_count allows"},
        {CdpError::not_future_section(0x74), "0x74 is not a cdp_future_section id (0x75..=0xEF)"},
        {CdpError::too_long(256), "CDP would be 256 bytes; cdp_length allows at most 255"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fmt::format("{}", c.error), c.text);
}

TEST(Cdp, WriterRefusesWhatTheFieldsCannotHold)
{
    Cdp cdp;
    // The count field has five bits, so 31 is the largest it can hold and 32 the first to be
    // refused.
    cdp.cc_data = std::vector<CcTriplet>(32, kPaddingTriplet);
    EXPECT_EQ(write_cdp(cdp).error(), CdpError::too_many_cc_data(32, 31));
    // Dropping a single triplet reaches the limit itself, which must be accepted.
    cdp.cc_data->resize(31);
    EXPECT_TRUE(write_cdp(cdp));

    Cdp services;
    services.svc_info = CcSvcInfo{false, false, false, std::vector<ServiceRecord>(16)};
    EXPECT_EQ(write_cdp(services).error(), CdpError::too_many_services(16));

    Cdp future;
    // 0x74 and 0xF0 are the nearest ids on either side of the permitted range, so both ends are
    // tested.
    future.future_sections = {{0x74, {}}};
    EXPECT_EQ(write_cdp(future).error(), CdpError::not_future_section(0x74));
    future.future_sections = {{0xF0, {}}};
    EXPECT_EQ(write_cdp(future).error(), CdpError::not_future_section(0xF0));
    future.future_sections = {{0x75, Bytes(256)}};
    EXPECT_EQ(write_cdp(future).error(), CdpError::too_long(256));

    // 11 bytes of frame plus a future section of 2 + n bytes.
    Cdp big;
    // 11 + 2 + 242 = 255, the largest value the one-byte cdp_length can hold.
    big.future_sections = {{0x75, Bytes(242)}};
    const Bytes largest = write_cdp(big).value();
    EXPECT_EQ(largest.size(), 255u);
    EXPECT_EQ(parse_cdp(largest).value(), big);
    // One more data byte makes 256, and the writer must refuse it instead of letting the length
    // wrap to 0.
    big.future_sections[0].data.push_back(0);
    EXPECT_EQ(write_cdp(big).error(), CdpError::too_long(256));
}

TEST(Cdp, MakeTakesTheFramesCaptionsAsGiven)
{
    FrameCaptions frame;
    frame.cc_data = {{0xFC, 0xC1, 0xC2}};
    frame.svc_info = CcSvcInfo{true, true, true, {}};
    // Differs from the counter passed to make, so a packet numbered by the frame index would fail
    // the check below.
    frame.frame = 99;
    frame.caption_service_active = true;
    const Cdp cdp = Cdp::make(frame, FrameRate::Fps25, 65535);
    EXPECT_EQ(cdp.frame_rate, FrameRate::Fps25);
    EXPECT_EQ(cdp.sequence_counter, 65535);
    EXPECT_TRUE(cdp.caption_service_active);
    // The single triplet stays single: make does not pad to the frame's quota, unlike the
    // sequencer.
    EXPECT_EQ(cdp.cc_data, frame.cc_data);
    EXPECT_EQ(cdp.svc_info, frame.svc_info);
    EXPECT_FALSE(cdp.time_code);

    // An empty frame still writes its ccdata section, with count 0.
    const Cdp empty = Cdp::make(FrameCaptions{}, FrameRate::Fps25, 0);
    // An engaged but empty list is not the same as no list: it keeps the section in the packet,
    // where a missing one would drop it.
    ASSERT_TRUE(empty.cc_data);
    const Bytes bytes = write_cdp(empty).value();
    EXPECT_EQ(bytes[7], 0x72);
    EXPECT_EQ(bytes[8], 0xE0);
}

TEST(Cdp, SequencerPadsNumbersAndWraps)
{
    // Starts at the largest 16-bit counter, so the first packet already shows the wrap to 0.
    CdpSequencer sequencer{65535, FrameRate::Fps29_97};
    const std::vector<CcTriplet> pairs = {{0xFC, 0x94, 0x2C}};
    const TimeCodeSection time{false, {true, 1, 0, 0, 2}};
    const Cdp first = sequencer.next_cdp(pairs, time).value();
    EXPECT_EQ(first.sequence_counter, 65535);
    EXPECT_EQ(sequencer.sequence_counter, 0);
    ASSERT_TRUE(first.cc_data);
    // 20 is the triplet quota of a 29.97 frame: one pair given, 19 paddings added after it.
    ASSERT_EQ(first.cc_data->size(), 20u);
    EXPECT_EQ((*first.cc_data)[0], pairs[0]);
    for (size_t i = 1; i < 20; ++i)
        EXPECT_EQ((*first.cc_data)[i], kPaddingTriplet);
    EXPECT_TRUE(first.caption_service_active);
    EXPECT_EQ(first.time_code, time);
    EXPECT_FALSE(first.svc_info);

    const std::vector<CcTriplet> full(20, CcTriplet{0xFC, 0xC1, 0xC2});
    // Exactly the quota passes unpadded and takes counter 0, leaving 1 as the next number.
    EXPECT_EQ(sequencer.next_cdp(full).value().cc_data, full);
    const std::vector<CcTriplet> over(21, CcTriplet{0xFC, 0xC1, 0xC2});
    EXPECT_EQ(sequencer.next_cdp(over).error(), CdpError::too_many_cc_data(21, 20));
    // The refused call must not use up a number, or the receiver would see a gap in the sequence.
    EXPECT_EQ(sequencer.sequence_counter, 1);

    // 65536 calls are one full turn of the counter, so it ends where it began, at 1.
    for (int i = 0; i < 65536; ++i)
        ASSERT_TRUE(sequencer.next_cdp({}));
    EXPECT_EQ(sequencer.sequence_counter, 1);
}

TEST(Cdp, ProbeReadsTheHeaderWithoutValidating)
{
    // Flags 0xC3 announce a time code and ccdata. The five time code bytes move the ccdata header
    // to offset 12, so probe has to step over them to find the count in 0xE1 at offset 13.
    Bytes bad_sum =
        packet(0x4F, 0xC3, {0x71, 0xC1, 0x82, 0x83, 0x84, 0x72, 0xE1, 0xFC, 0x80, 0x80}, 0x1234, 0x1234);
    // Flipping the lowest bit changes the sum by one, so it cannot be 0 any more. Only checksum_ok
    // may reflect that; the other fields are still filled in.
    bad_sum.back() ^= 1;
    const CdpInfo info = probe(bad_sum).value();
    EXPECT_EQ(info.cdp_length, bad_sum.size());
    EXPECT_EQ(info.frame_rate_code, 4);
    EXPECT_EQ(info.frame_rate, FrameRate::Fps29_97);
    EXPECT_EQ(info.sequence_counter, 0x1234);
    EXPECT_TRUE(info.time_code_present);
    EXPECT_TRUE(info.ccdata_present);
    EXPECT_FALSE(info.svcinfo_present);
    EXPECT_TRUE(info.caption_service_active);
    EXPECT_FALSE(info.checksum_ok);
    EXPECT_EQ(info.cc_count, 1);

    // Rate code 0 makes parse_cdp fail, but probe returns the raw code and leaves the rate empty.
    const CdpInfo no_rate = probe(packet(0x0F, 0x41, {0x72, 0xE0})).value();
    EXPECT_EQ(no_rate.frame_rate_code, 0);
    EXPECT_EQ(no_rate.frame_rate, std::nullopt);
    EXPECT_TRUE(no_rate.checksum_ok);
    EXPECT_EQ(no_rate.cc_count, 0);

    // Seven bytes are enough to read the header; the ccdata count needs two more.
    const CdpInfo cut = probe(Bytes{0x96, 0x69, 0x50, 0x8F, 0x41, 0x00, 0x01}).value();
    // The length byte claims 80 bytes and the buffer has 7, which probe accepts. Flags 0x41
    // announce ccdata, but its count would be at offset 8, so cc_count stays empty rather than 0.
    EXPECT_EQ(cut.frame_rate, FrameRate::Fps60);
    EXPECT_FALSE(cut.checksum_ok);
    EXPECT_EQ(cut.cc_count, std::nullopt);

    EXPECT_EQ(probe(Bytes(6, 0)).error(), CdpError::too_short(6));
    EXPECT_EQ(probe(Bytes{0x69, 0x96, 0, 0, 0, 0, 0}).error(), CdpError::missing_identifier());
}

TEST(Cdp, MutatedPacketsFailCleanly)
{
    // Every section is filled, so that mutations can strike each section's parsing and not just
    // the frame.
    Cdp cdp;
    cdp.time_code = TimeCodeSection{true, {true, 1, 2, 3, 4}};
    cdp.cc_data = std::vector<CcTriplet>(20, CcTriplet{0xFC, 0xC1, 0xC2});
    cdp.svc_info = CcSvcInfo{true, false, true, {{{0xE1, 'e', 'n', 'g', 0xC1, 0x3F, 0xFF}}}};
    cdp.future_sections = {{0x80, {1, 2, 3, 4}}};
    const Bytes valid = write_cdp(cdp).value();
    int parsed = 0;
    // probe runs on every variant, even those parse_cdp rejects; its result is dropped because it
    // only has to return.
    orv::test::for_each_mutation(valid, 0x334C, 5000, [&](const std::vector<uint8_t>& variant) {
        (void)probe(variant);
        const auto result = parse_cdp(variant);
        if (!result)
            return;
        ++parsed;
        // Whatever parses can be written, and the written form is stable. Only
        // time code digits out of their BCD range may change on the way.
        const Bytes again = write_cdp(*result).value();
        const Cdp reparsed = parse_cdp(again).value();
        // Compares the two written forms and not the variant, which may hold bytes past cdp_length
        // that parsing drops. The time code is left out of the field checks below for the reason
        // given above.
        EXPECT_EQ(write_cdp(reparsed).value(), again);
        EXPECT_EQ(reparsed.cc_data, result->cc_data);
        EXPECT_EQ(reparsed.svc_info, result->svc_info);
        EXPECT_EQ(reparsed.future_sections, result->future_sections);
        EXPECT_EQ(reparsed.sequence_counter, result->sequence_counter);
    });
    // Most damage breaks the checksum; some variants must still parse.
    EXPECT_GT(parsed, 0);
}

// Real packets from a caption authoring tool: all parse, and the writer
// reproduces each one byte for byte.
TEST(Cdp, RealPacketsFromMccSamplesRoundTrip)
{
    for (const char* name : {"mcc/v1-30df-708.mcc", "mcc/v2-30df-608-708.mcc"}) {
        ORV_REQUIRE_SAMPLE(path, name);
        const auto cdps = orv::test::read_mcc_cdps(path);
        // Without a lower bound, a reader that returned no packets would let the loop below pass
        // with nothing checked.
        ASSERT_GT(cdps.size(), 500u) << name;
        // Counts every failure but prints only the first four per file, so one systematic fault
        // does not flood the log. The check after the loop still fails the test for the rest.
        size_t failures = 0;
        for (const auto& sample : cdps) {
            const auto cdp = parse_cdp(sample.cdp);
            if (!cdp) {
                if (++failures < 5)
                    ADD_FAILURE() << name << " " << sample.timecode << ": " << to_string(cdp.error());
                // The checks below dereference cdp, so a packet that did not parse must be skipped
                // here.
                continue;
            }
            EXPECT_EQ(cdp->frame_rate, FrameRate::Fps29_97);
            ASSERT_TRUE(cdp->cc_data);
            EXPECT_EQ(cdp->cc_data->size(), 20u);
            const auto written = write_cdp(*cdp);
            // written is dereferenced only if the write succeeded; on failure the message shows an
            // empty packet through value_or.
            if (!written || *written != sample.cdp) {
                if (++failures < 5)
                    ADD_FAILURE() << name << " " << sample.timecode << ": written "
                                  << to_hex(written.value_or(Bytes{})) << " vs " << to_hex(sample.cdp);
            }
            // Holds probe to the same answers as the full parser on the same bytes.
            const CdpInfo info = probe(sample.cdp).value();
            EXPECT_TRUE(info.checksum_ok);
            EXPECT_EQ(info.cc_count, 20);
            EXPECT_EQ(info.sequence_counter, cdp->sequence_counter);
        }
        EXPECT_EQ(failures, 0u) << name;
    }
}

} // namespace
} // namespace lum::cdp
