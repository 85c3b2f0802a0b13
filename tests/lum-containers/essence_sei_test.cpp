/*
 * Checks how captions and timing are read out of H.264 and HEVC units. Input comes from the es
 * builder or from hex strings, and hex() and nal_of() bring both to the bare NAL form the parsers
 * take, without a start code. The caption tests climb from escaping, through GA94 user data and
 * the SEI message, to the NAL unit and the length-prefixed sample, then turn to stripping. The
 * timing tests read the SPS and count picture order, and one compares the rate with ffprobe's. The
 * last test runs the parsers over mutated units and checks limits on what they accept.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "lum-base/bytes.h"
#include "lum-containers/essence/sei.h"
#include "lum-containers/essence/sps.h"
#include "lum-core/frame_rate.h"
#include "lum-platform/files.h"
#include "support/es_builder.h"
#include "support/mutate.h"
#include "support/oracle.h"
#include "support/samples.h"

namespace lum::essence {
namespace {

namespace tes = orv::test::es;

// Spaces are dropped before decoding, so test data can be grouped by field, as in "B50031
// 47413934".
Bytes hex(std::string_view text)
{
    std::string digits;
    for (char c : text)
        if (c != ' ')
            digits.push_back(c);
    return from_hex(digits).value();
}

/// The NAL unit of a builder's start-code unit (without 00 00 01).
Bytes nal_of(const tes::Bytes& unit)
{
    // The unit must begin with the three-byte start code. After a four-byte one, the 01 would be
    // left in front and be read as the NAL header.
    return Bytes(unit.begin() + 3, unit.end());
}

std::vector<CcTriplet> to_cc(const std::vector<tes::Triplet>& in)
{
    // Converts element by element, so that builder triplets can be compared with the parser's own
    // type.
    return {in.begin(), in.end()};
}

TEST(EmulationPrevention, RemovesAndAddsAsTheStandardSays)
{
    // An 03 goes in wherever two zeros would be followed by a byte of 03 or less. That is why 00
    // 00 04 stays as it is, while an 03 that belongs to the data is itself escaped. The zero count
    // restarts after an inserted 03, so five zeros need two of them: 00 00 03 00 00 03 00.
    struct Case {
        const char* raw;
        const char* escaped;
    };
    // Pairs (rbsp, payload): adding turns the first into the second, removing
    // turns the second back.
    const Case cases[] = {
        {"000000", "00000300"},
        {"000004", "000004"},
        {"00000300", "0000030300"},
        {"0000000000", "0000030000 03 00"},
        {"00000100000200", "000003010000030200"},
    };
    for (const Case& c : cases) {
        // The expected text also passes through hex() and to_hex(), which evens out the spaces in
        // the table before the strings are compared.
        EXPECT_EQ(to_hex(sei::add_emulation_prevention(hex(c.raw))), to_hex(hex(c.escaped))) << c.raw;
        EXPECT_EQ(to_hex(sei::remove_emulation_prevention(hex(c.escaped))), to_hex(hex(c.raw))) << c.escaped;
    }
    // 00 00 03 03 loses the first 03 only; the zero count restarts after it.
    EXPECT_EQ(to_hex(sei::remove_emulation_prevention(hex("00000303"))), "000003");
    // An 03 that follows two zeros at the very end is removed too, though no byte comes after it.
    EXPECT_EQ(to_hex(sei::remove_emulation_prevention(hex("000003000003"))), "00000000");
}

TEST(A53UserData, ParsesDeclaredAndPresentCountsApart)
{
    const auto three = tes::triplets_608(3);
    // The builder declares 20 triplets but writes three. The count must come back as declared and
    // the list must hold what is there, so a caller can't use cc_count as the size of the list.
    const auto cc = sei::parse_a53_user_data(tes::a53_cc_data(three, 20)).value();
    EXPECT_EQ(cc.cc_count, 20);
    EXPECT_EQ(cc.triplets, to_cc(three));
    EXPECT_TRUE(cc.process_cc_data);

    EXPECT_FALSE(sei::parse_a53_user_data(hex("4741393403")).has_value());               // too short
    EXPECT_FALSE(sei::parse_a53_user_data(hex("47413934 04 C1 FF FC8080")).has_value()); // type code 4
    EXPECT_FALSE(sei::parse_a53_user_data(hex("44544731 03 C1 FF FC8080")).has_value()); // not GA94
    // A count of zero is a valid message with an empty list, which differs from the refusals
    // above, where no value comes back.
    EXPECT_TRUE(sei::parse_a53_user_data(hex("47413934 03 00 FF")).value().triplets.empty());
}

TEST(A53Writers, ProduceTheA53Layout)
{
    // With no triplets, the byte after type code 03 is C0, the flag bits with a count of 0. With
    // 20 triplets it becomes D4, which is C0 + 14 hex.
    EXPECT_EQ(to_hex(a53_user_data({}).value()), "47413934"
                                                 "03C0FFFF");
    // The count field has five bits, so 31 is the most it can hold. Both writers must refuse 32,
    // which would otherwise spill into the flag bits.
    EXPECT_FALSE(a53_user_data(std::vector<CcTriplet>(32, kPaddingTriplet)).has_value());
    EXPECT_FALSE(sei::a53_sei_payload(std::vector<CcTriplet>(32, kPaddingTriplet)).has_value());

    // 20 triplets with zeros that need emulation prevention.
    std::vector<CcTriplet> triplets(20, CcTriplet{0xFC, 0x00, 0x00});
    const Bytes payload = sei::a53_sei_payload(triplets).value();
    // The offsets and sizes below belong to the unescaped message, as an inserted 03 would shift
    // them.
    const Bytes raw = sei::remove_emulation_prevention(payload);
    // The size byte 47 is 71 in decimal: 3 bytes of country and provider, 4 of GA94, 3 for type
    // code, count and FF, 60 of triplets and the closing FF. It leaves out the type byte, itself
    // and the trailing 80, so the whole is 2 + 71 + 1 = 74 bytes.
    EXPECT_EQ(to_hex(ByteView(raw).first(12)), "0447B500314741393403D4FF");
    EXPECT_EQ(raw.size(), 12 + 60 + 2u);
    EXPECT_EQ(raw[raw.size() - 2], 0xFF);
    EXPECT_EQ(raw.back(), 0x80);
    EXPECT_EQ(sei::add_emulation_prevention(raw), payload);
    // No 00 00 0x (x < 4) survives in the payload.
    for (size_t i = 2; i < payload.size(); ++i)
        EXPECT_FALSE(payload[i - 2] == 0 && payload[i - 1] == 0 && payload[i] < 3) << i;

    // The written payload reads back, for both codecs' SEI headers.
    Bytes h264 = {0x06};
    h264.insert(h264.end(), payload.begin(), payload.end());
    Bytes hevc = {0x4E, 0x01};
    hevc.insert(hevc.end(), payload.begin(), payload.end());
    EXPECT_EQ(sei::cc_data_from_sei_nal(h264, false).value().triplets, triplets);
    EXPECT_EQ(sei::cc_data_from_sei_nal(hevc, true).value().triplets, triplets);
}

TEST(SeiCaptions, FindsTheA53MessageAmongOthers)
{
    const auto triplets = tes::triplets_608(4);
    const Bytes with_unregistered = nal_of(tes::h264_sei_a53(triplets, true));
    EXPECT_EQ(sei::cc_data_from_sei_nal(with_unregistered, false).value().triplets, to_cc(triplets));
    EXPECT_EQ(sei::cc_data_from_sei_nal(nal_of(tes::hevc_sei_a53(triplets, true)), true).value().triplets,
              to_cc(triplets));

    // Another T.35 provider or country, a non-SEI unit, the wrong codec.
    EXPECT_FALSE(sei::cc_data_from_sei_nal(hex("06 04 0E B5002F 47413934 03C1FF FC8080 FF 80"), false));
    EXPECT_FALSE(sei::cc_data_from_sei_nal(hex("06 04 0E B40031 47413934 03C1FF FC8080 FF 80"), false));
    EXPECT_FALSE(sei::cc_data_from_sei_nal(hex("01 04 0E B50031 47413934 03C1FF FC8080 FF 80"), false));
    // Read as an HEVC header, the byte 06 gives type 3, which is not an SEI unit.
    EXPECT_FALSE(sei::cc_data_from_sei_nal(with_unregistered, true));
    // A message cut short is examined over what is there.
    EXPECT_EQ(
        sei::cc_data_from_sei_nal(hex("06 04 30 B50031 47413934 03C1FF FC8080"), false).value().cc_count, 1);
}

TEST(SeiCaptions, SampleWalkSearchesEveryUnitAndATruncatedLast)
{
    const auto triplets = tes::triplets_608(2);
    const Bytes sei = nal_of(tes::h264_sei_a53(triplets));
    const Bytes slice = nal_of(tes::h264_slice(true));
    Bytes sample;
    ByteWriter w;
    // Each unit in a sample follows its length, here in four bytes. The slice comes first, so the
    // walk has to step over it to reach the captions.
    w.u32be(uint32_t(slice.size()));
    w.bytes(slice);
    w.u32be(uint32_t(sei.size() + 100)); // runs past the end of the sample
    w.bytes(sei);
    sample = std::move(w).take();
    EXPECT_EQ(sei::cc_data_from_sample(sample, 4, false).value().triplets, to_cc(triplets));
    // Length fields of 0 and 5 bytes are refused, and so is a sample of three bytes, which can't
    // hold a four-byte length.
    EXPECT_FALSE(sei::cc_data_from_sample(sample, 0, false));
    EXPECT_FALSE(sei::cc_data_from_sample(sample, 5, false));
    EXPECT_FALSE(sei::cc_data_from_sample(ByteView(sample).first(3), 4, false));
}

TEST(SeiStrip, RemovesReplacesOrKeeps)
{
    const auto triplets = tes::triplets_608(3);
    EXPECT_EQ(sei::strip_a53_sei(nal_of(tes::h264_sei_a53(triplets)), false), sei::SeiStrip(sei::Remove{}));
    EXPECT_EQ(sei::strip_a53_sei(nal_of(tes::hevc_sei_a53(triplets, true)), true),
              sei::SeiStrip(sei::Remove{}));

    const Bytes mixed = nal_of(tes::h264_sei_a53(triplets, true));
    // Another message shares this unit, so the result is a rewritten NAL rather than Remove.
    // std::get throws if strip_a53_sei chose another alternative, which fails the test here.
    const auto replaced = std::get<sei::Replace>(sei::strip_a53_sei(mixed, false));
    // Header, the unregistered message (type 5, 18 bytes), trailing bits.
    ASSERT_EQ(replaced.nal.size(), 1 + 2 + 18 + 1u);
    EXPECT_EQ(replaced.nal[0], 0x06);
    EXPECT_EQ(replaced.nal[1], 0x05);
    EXPECT_EQ(replaced.nal.back(), 0x80);
    // The first 21 bytes, which are the header, type, size and 18 payload bytes, must be copied
    // unchanged. The last byte is left out because the trailing bits follow directly once the
    // caption message is gone.
    EXPECT_EQ(std::vector<uint8_t>(replaced.nal.begin(), replaced.nal.end() - 1),
              std::vector<uint8_t>(mixed.begin(), mixed.begin() + 21));
    EXPECT_FALSE(sei::cc_data_from_sei_nal(replaced.nal, false));

    // Keep is the answer whenever there is nothing to strip or the unit can't be parsed to its
    // end. A damaged unit is thus passed on as it was instead of being rewritten from a partial
    // reading.
    const sei::SeiStrip keep = sei::Keep{};
    EXPECT_EQ(sei::strip_a53_sei(hex("06 05 02 AABB 80"), false), keep); // no A/53 message
    Bytes no_trailer = mixed;
    no_trailer.pop_back();
    EXPECT_EQ(sei::strip_a53_sei(no_trailer, false), keep);                    // no trailing 0x80
    // The size promises 48 bytes and six are there. The caption reader accepts a message cut
    // short, but stripping does not.
    EXPECT_EQ(sei::strip_a53_sei(hex("06 04 30 B50031 474139"), false), keep); // runs off the end
    EXPECT_EQ(sei::strip_a53_sei(hex("06"), false), keep);
    EXPECT_EQ(sei::strip_a53_sei(hex("65 88 84"), false), keep);
}

TEST(SpsTiming, BuiltSpsAndLimits)
{
    const auto timing = sps_frame_rate(nal_of(tes::h264_sps(1001, 60000)), false).value();
    EXPECT_EQ(timing, (SpsTiming{1001, 60000}));
    // H.264 counts ticks per field, so a frame lasts two: 60000 / (2 * 1001) is 29.97. The factor
    // is widened to 64 bits first, as doubling a large 32-bit tick could overflow.
    EXPECT_EQ(FrameRate::from_ratio(timing.time_scale, 2 * uint64_t(timing.num_units_in_tick)),
              FrameRate(FrameRate::Fps29_97));
    // Cut short before the timing: no rate.
    const Bytes sps = nal_of(tes::h264_sps(1001, 60000));
    EXPECT_FALSE(sps_frame_rate(ByteView(sps).first(sps.size() - 8), false));
    EXPECT_FALSE(sps_frame_rate({}, false));
}

TEST(H264PictureOrder, LsbWrapsAndFrameNumCountsRestartAtIdr)
{
    // pic_order_cnt_type 0 with a 4-bit lsb (MaxPicOrderCntLsb 16): the most
    // significant part follows the previous reference picture only.
    const auto lsb = [](uint32_t v, bool reference, bool idr = false) {
        return H264PictureStructure{.idr = idr, .reference = reference, .poc_type = 0, .poc_lsb = v};
    };
    struct Step {
        H264PictureStructure picture;
        int64_t order;
        uint32_t period;
    };
    // After 12, an lsb of 2 is a drop of 10, more than half of 16, so the count has wrapped and
    // the order is 16 + 2 = 18. The lsb of 14 is then 12 above 2, which places the picture before
    // the wrap, at 14. It is no reference, so 15 is still measured from the 2. The closing IDR
    // starts again from its own lsb and opens period 1.
    const std::vector<Step> type0 = {
        {lsb(0, true, true), 0, 0}, {lsb(6, true), 6, 0},       {lsb(12, true), 12, 0},
        {lsb(2, true), 18, 0},      {lsb(14, false), 14, 0},    {lsb(15, false), 15, 0},
        {lsb(4, true), 20, 0},      {lsb(2, true, true), 2, 1},
    };
    H264PocCounter counter;
    for (size_t i = 0; i < type0.size(); ++i) {
        // next() has to run before period(), which then tells the period of the picture just
        // counted. Order values repeat after an IDR, so two pictures compare by order only within
        // one period.
        EXPECT_EQ(counter.next(type0[i].picture), type0[i].order) << "type 0, picture " << i;
        EXPECT_EQ(counter.period(), type0[i].period) << "type 0, picture " << i;
    }

    // pic_order_cnt_type 2: twice the frame count, one less for a
    // non-reference picture, across a frame_num wrap (4 bits).
    const auto num = [](uint32_t frame_num, bool reference, bool idr = false) {
        return H264PictureStructure{
            .frame_num = frame_num, .idr = idr, .reference = reference, .poc_type = 2, .frame_num_bits = 4};
    };
    // With four bits, frame_num goes from 15 to 0 by wrapping, so the 0 counts as frame 16 and
    // gives order 32. The non-reference picture after it is frame 17: 2 * 17 - 1 = 33.
    const std::vector<Step> type2 = {
        {num(0, true, true), 0, 0}, {num(1, true), 2, 0},   {num(15, true), 30, 0},
        {num(0, true), 32, 0},      {num(1, false), 33, 0}, {num(0, true, true), 0, 1},
    };
    // The counter carries state from picture to picture, so the second sequence needs a fresh one.
    H264PocCounter counter2;
    for (size_t i = 0; i < type2.size(); ++i) {
        EXPECT_EQ(counter2.next(type2[i].picture), type2[i].order) << "type 2, picture " << i;
        EXPECT_EQ(counter2.period(), type2[i].period) << "type 2, picture " << i;
    }
    // Type 1 is not counted, and the caller gets no value instead of a wrong order.
    EXPECT_FALSE(H264PocCounter{}.next(H264PictureStructure{.poc_type = 1}));
}

/// The SPS or VPS-free first SPS NAL of an Annex B stream.
std::optional<Bytes> first_sps(const Bytes& es, bool hevc)
{
    // The bound keeps the header byte at i + 3 inside the stream. A four-byte start code is found
    // through its last three bytes.
    for (size_t i = 0; i + 4 < es.size(); ++i) {
        if (es[i] || es[i + 1] || es[i + 2] != 1)
            continue;
        // HEVC keeps the type in the six bits below the top bit, H.264 in the low five. An SPS is
        // 33 in the one and 7 in the other.
        const uint8_t type = hevc ? (es[i + 3] >> 1) & 0x3F : es[i + 3] & 0x1F;
        if (type != (hevc ? 33 : 7))
            continue;
        size_t end = i + 3;
        // The unit ends before the next 00 00 01 or 00 00 00. The second form stops it ahead of
        // the extra zero of a four-byte start code.
        while (end + 2 < es.size() && !(es[end] == 0 && es[end + 1] == 0 && es[end + 2] <= 1))
            ++end;
        return Bytes(es.begin() + ptrdiff_t(i + 3), es.begin() + ptrdiff_t(end));
    }
    return std::nullopt;
}

TEST(SpsTiming, RealStreamsGiveTheRateFfprobeReports)
{
    ORV_REQUIRE_PROGRAM("ffmpeg");
    struct Case {
        const char* sample;
        const char* bsf;
        const char* format;
        bool hevc;
    };
    const Case cases[] = {
        {"ts/h264-608-708.ts", "h264_mp4toannexb", "h264", false},
        {"ts/h264-608-24fps.ts", "h264_mp4toannexb", "h264", false},
        {"ts/h264-608-60fps.ts", "h264_mp4toannexb", "h264", false},
        {"mp4/frag-hevc-sei.mp4", "hevc_mp4toannexb", "hevc", true},
    };
    for (const Case& c : cases) {
        const auto path = orv::test::sample(c.sample);
        // A sample that isn't available is passed over, so the test can succeed without having
        // compared every stream.
        if (!path)
            continue;
        const auto out = orv::test::temp_dir() / "sps.es";
        // The video is copied, not encoded again, so the SPS is the stream's own. The bitstream
        // filter gives Annex B output, whose start codes first_sps() looks for.
        orv::test::run_tool("ffmpeg", {"-v", "error", "-y", "-i", path->string(), "-c:v", "copy", "-bsf:v",
                                       c.bsf, "-f", c.format, out.string()});
        const auto es = lum::platform::read_file(out);
        ASSERT_TRUE(es) << c.sample;
        const auto sps = first_sps(*es, c.hevc);
        ASSERT_TRUE(sps) << c.sample;
        const auto probe = orv::test::run_tool("ffprobe", {"-v", "error", "-select_streams", "v:0",
                                                           "-show_entries", "stream=r_frame_rate", "-of",
                                                           "default=nw=1:nk=1", path->string()});
        unsigned num = 0, den = 0;
        ASSERT_EQ(std::sscanf(probe.out.c_str(), "%u/%u", &num, &den), 2) << probe.out;
        const auto timing = sps_frame_rate(*sps, c.hevc);
        ASSERT_TRUE(timing) << c.sample;
        // An HEVC tick already spans a whole picture, so the doubling applies to H.264 alone.
        const uint64_t tick = uint64_t(timing->num_units_in_tick) * (c.hevc ? 1 : 2);
        // Both sides pass through from_ratio, so 60000/2002 and 30000/1001 meet as the same rate
        // although the numbers differ.
        EXPECT_EQ(FrameRate::from_ratio(timing->time_scale, tick), FrameRate::from_ratio(num, den))
            << c.sample;
    }
}

TEST(SeiMutation, ParsersSurviveDamagedUnits)
{
    const auto triplets = tes::triplets_608(10);
    const tes::Bytes sei = nal_of(tes::h264_sei_a53(triplets, true));
    orv::test::for_each_mutation(sei, 0x5E1, 3000, [](const orv::test::MutationBytes& bytes) {
        const auto cc = sei::cc_data_from_sei_nal(bytes, false);
        if (cc) {
            // Damage may change the count, but five bits can't give more than 31 triplets.
            EXPECT_LE(cc->triplets.size(), 31u);
        }
        const auto strip = sei::strip_a53_sei(bytes, false);
        // Whatever the damage, a unit rewritten by the stripper must hold no captions that the
        // reader can still find.
        if (const auto* r = std::get_if<sei::Replace>(&strip)) {
            EXPECT_FALSE(sei::cc_data_from_sei_nal(r->nal, false));
        }
        (void)sei::cc_data_from_sample(bytes, 2, false);
    });
    const tes::Bytes sps = nal_of(tes::h264_sps(1001, 60000, false));
    orv::test::for_each_mutation(sps, 0x5E2, 3000, [](const orv::test::MutationBytes& bytes) {
        (void)sps_frame_rate(bytes, false);
        (void)sps_frame_rate(bytes, true);
        if (const auto syntax = h264_slice_syntax(bytes)) {
            // These are the limits H.264 sets: SPS ids run from 0 to 31 and frame_num has at most
            // 16 bits. Damaged syntax beyond them must be refused, not returned.
            EXPECT_LE(syntax->sps_id, 31);
            EXPECT_LE(syntax->frame_num_bits, 16);
        }
    });
    // A slice names its PPS and the PPS names its SPS, so both sets must be added before picture()
    // can read the slice.
    H264ParameterSets sets;
    sets.add_sps(sps);
    sets.add_pps(nal_of(tes::h264_pps()));
    const tes::Bytes slice = nal_of(tes::h264_interlaced_slice(false, 3, tes::Structure::BottomField));
    const auto structure = sets.picture(slice);
    ASSERT_TRUE(structure);
    EXPECT_EQ(structure->field, FieldParity::Bottom);
    EXPECT_EQ(structure->frame_num, 3u);
    orv::test::for_each_mutation(slice, 0x5E3, 3000, [&](const orv::test::MutationBytes& bytes) {
        if (const auto picture = sets.picture(bytes)) {
            EXPECT_LT(picture->frame_num, 16u);
        }
        // The damaged slice is also offered as a PPS. The set is captured by reference and keeps
        // what it accepts, so later rounds may run against changed parameter sets, and the limit
        // on frame_num must hold there too.
        sets.add_pps(bytes);
    });
}

} // namespace
} // namespace lum::essence
