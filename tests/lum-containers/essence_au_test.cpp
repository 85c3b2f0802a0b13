#include <gtest/gtest.h>

#include <regex>

#include <fmt/format.h>

#include "lum-containers/essence/au.h"
#include "lum-platform/files.h"
#include "support/es_builder.h"
#include "support/mutate.h"
#include "support/oracle.h"
#include "support/samples.h"

namespace lum::essence::au {
namespace {

namespace tes = orv::test::es;

/// Runs a whole stream through a splitter in pieces of `chunk` bytes (0: one push).
std::vector<AccessUnit> split_stream(VideoCodec codec, ByteView stream, size_t chunk = 0, bool edits = true,
                                     EsSplitter* out = nullptr)
{
    EsSplitter local(codec, edits);
    EsSplitter& s = out ? *out : local;
    if (chunk == 0) {
        s.push(stream);
    } else {
        for (size_t i = 0; i < stream.size(); i += chunk)
            s.push(stream.subspan(i, std::min(chunk, stream.size() - i)));
    }
    s.finish();
    return s.take_units();
}

std::vector<CcTriplet> cc(const std::vector<tes::Triplet>& in)
{
    return {in.begin(), in.end()};
}

/// An H.264 stream without delimiters, with four-byte start codes before the
/// SPS, a prefix-free SEI per picture and two slices in the second picture.
tes::Bytes h264_stream()
{
    tes::Bytes s;
    s.push_back(0x00); // a four-byte start code: the zero belongs to nothing before it
    tes::append(s, tes::h264_sps(1001, 60000));
    tes::append(s, tes::h264_pps());
    tes::append(s, tes::h264_sei_a53(tes::triplets_608(2, 0x41), true));
    tes::append(s, tes::h264_slice(true));
    s.push_back(0x00);
    tes::append(s, tes::h264_sei_a53(tes::triplets_608(2, 0x51)));
    tes::append(s, tes::h264_slice(false, true));
    tes::append(s, tes::h264_slice(false, false)); // second slice of the same picture
    s.push_back(0x00);
    s.push_back(0x00);
    tes::append(s, tes::h264_pps()); // a PPS after a picture opens the next one
    tes::append(s, tes::h264_slice(false, true));
    return s;
}

tes::Bytes mpeg2_stream()
{
    tes::Bytes s;
    tes::append(s, tes::mpeg2_user_data(tes::triplets_608(2, 0x70))); // before any picture: no captions
    tes::append(s, tes::mpeg2_sequence_header(0));                    // rate code 0: unknown
    tes::append(s, tes::mpeg2_gop(24, 0, 0, 0));                      // hours 24: no time code
    tes::append(s, tes::mpeg2_picture(2));
    tes::append(s, tes::mpeg2_user_data(tes::triplets_608(2, 0x21)));
    tes::append(s, tes::mpeg2_user_data(tes::triplets_608(1, 0x31))); // merged into the same picture
    tes::append(s, tes::mpeg2_slice(1));
    tes::append(s, tes::mpeg2_slice(2));
    tes::append(s, tes::mpeg2_sequence_header(4));
    tes::append(s, tes::mpeg2_gop(1, 2, 3, 4, true));
    tes::append(s, tes::mpeg2_picture(0, 2));
    tes::append(s, tes::mpeg2_slice(1));
    tes::append(s, tes::mpeg2_sequence_header(3)); // a later, different rate is ignored
    tes::append(s, tes::mpeg2_picture(1, 3));
    tes::append(s, tes::mpeg2_user_data(tes::triplets_608(1, 0x61)));
    tes::append(s, tes::mpeg2_slice(1));
    return s;
}

TEST(EsSplitter, Mpeg2HeadersPicturesAndUserData)
{
    const tes::Bytes stream = mpeg2_stream();
    EsSplitter s(VideoCodec::Mpeg2, true);
    const auto units = split_stream(VideoCodec::Mpeg2, stream, 0, true, &s);
    ASSERT_EQ(units.size(), 3u);

    EXPECT_EQ(units[0].temporal_reference, 2);
    EXPECT_EQ(units[0].gop_index, 1u);
    ASSERT_TRUE(units[0].cc_data);
    std::vector<CcTriplet> merged = cc(tes::triplets_608(2, 0x21));
    merged.push_back(cc(tes::triplets_608(1, 0x31))[0]);
    EXPECT_EQ(units[0].cc_data->triplets, merged);
    EXPECT_EQ(units[0].cc_data->cc_count, 3);
    ASSERT_EQ(units[0].edits->edits.size(), 2u);
    for (const NalEdit& e : units[0].edits->edits) {
        // Each edit covers exactly one user-data unit: start code, B2, "GA94".
        ASSERT_LE(e.offset + e.length, stream.size());
        EXPECT_EQ(to_hex(ByteView(stream).subspan(size_t(e.offset), 8)), "000001B247413934");
        EXPECT_EQ(e.action, sei::SeiStrip(sei::Remove{}));
    }
    EXPECT_TRUE(units[0].edits->first_vcl_recorded);
    EXPECT_EQ(stream[size_t(units[0].edits->first_vcl_offset) + 3], 0x01);

    EXPECT_EQ(units[1].temporal_reference, 0);
    EXPECT_EQ(units[1].gop_index, 2u);
    EXPECT_FALSE(units[1].cc_data);
    EXPECT_EQ(units[2].temporal_reference, 1);
    EXPECT_EQ(units[2].cc_data->triplets, cc(tes::triplets_608(1, 0x61)));

    EXPECT_EQ(s.frame_rate(), FrameRate(FrameRate::Fps29_97));
    EXPECT_EQ(s.gop_count(), 2u);
    EXPECT_EQ(s.first_gop_timecode(), (Timecode{true, 1, 2, 3, 4}));
}

TEST(EsSplitter, H264AccessUnitsWithoutDelimiters)
{
    const tes::Bytes stream = h264_stream();
    EsSplitter s(VideoCodec::H264, true);
    const auto units = split_stream(VideoCodec::H264, stream, 0, true, &s);
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(s.frame_rate(), FrameRate(FrameRate::Fps29_97));
    EXPECT_EQ(units[0].cc_data->triplets, cc(tes::triplets_608(2, 0x41)));
    EXPECT_EQ(units[1].cc_data->triplets, cc(tes::triplets_608(2, 0x51)));
    EXPECT_FALSE(units[2].cc_data);

    // The mixed SEI of picture 0 is rebuilt; picture 1's only held captions.
    ASSERT_EQ(units[0].edits->edits.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<sei::Replace>(units[0].edits->edits[0].action));
    const NalEdit& e = units[1].edits->edits.at(0);
    EXPECT_EQ(e.action, sei::SeiStrip(sei::Remove{}));
    // The four-byte start code: the edit starts at its extra zero.
    EXPECT_EQ(e.leading_zeros, 1);
    EXPECT_EQ(to_hex(ByteView(stream).subspan(size_t(e.offset), 5)), "0000000106");
    const tes::Bytes sei = tes::h264_sei_a53(tes::triplets_608(2, 0x51));
    EXPECT_EQ(e.length, sei.size() + 1);

    // The first slice of each picture is where a new caption unit would go.
    EXPECT_EQ(units[2].edits->first_vcl_header[0], 0x41);
    EXPECT_EQ(units[0].edits->first_vcl_header[0], 0x65);
    EXPECT_EQ(units[0].edits->first_vcl_leading_zeros, 0);
}

TEST(EsSplitter, HevcSuffixSeiBelongsToItsPicture)
{
    tes::Bytes s;
    tes::append(s, tes::hevc_aud());
    tes::append(s, tes::hevc_slice(true));
    tes::append(s, tes::hevc_slice(false));
    tes::append(s, tes::hevc_sei_a53(tes::triplets_608(3), true));
    tes::append(s, tes::hevc_slice(true)); // no delimiter: first_slice_segment_in_pic opens the next
    tes::append(s, tes::hevc_sei_a53(tes::triplets_608(1, 0x60), false)); // prefix SEI after a picture
    tes::append(s, tes::hevc_slice(true));
    const auto units = split_stream(VideoCodec::Hevc, s);
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[0].cc_data->triplets, cc(tes::triplets_608(3)));
    EXPECT_FALSE(units[1].cc_data);
    EXPECT_EQ(units[2].cc_data->triplets, cc(tes::triplets_608(1, 0x60)));
}

TEST(EsSplitter, AnyChunkingGivesTheSameUnits)
{
    const struct {
        VideoCodec codec;
        tes::Bytes stream;
    } streams[] = {{VideoCodec::H264, h264_stream()}, {VideoCodec::Mpeg2, mpeg2_stream()}};
    for (const auto& [codec, stream] : streams) {
        const auto whole = split_stream(codec, stream);
        ASSERT_FALSE(whole.empty());
        for (size_t chunk = 1; chunk <= 40; ++chunk)
            EXPECT_EQ(split_stream(codec, stream, chunk), whole) << "chunk " << chunk;
    }
}

TEST(EsSplitter, PtsAppliesFromTheNextUnitOpenedInItsPayload)
{
    tes::Bytes first;
    tes::append(first, tes::h264_aud());
    tes::append(first, tes::h264_slice(true));
    tes::Bytes second;
    tes::append(second, tes::h264_aud());
    tes::append(second, tes::h264_slice(false));

    EsSplitter s(VideoCodec::H264, false);
    s.note_pts(1000);
    s.push(first);
    // A PES whose payload begins with the tail of picture 0.
    s.note_pts(4003);
    s.push(ByteView(second).first(2));
    s.note_pts(std::nullopt); // a PES without PTS adds nothing
    s.push(ByteView(second).subspan(2));
    s.note_pts(7006);
    s.push(second);
    EXPECT_EQ(s.units().size(), 2u);
    s.finish();
    const auto units = s.take_units();
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[0].pts, 1000u);
    // The second AUD starts at the first byte of the 4003 packet's payload,
    // which still opens inside it.
    EXPECT_EQ(units[1].pts, 4003u);
    EXPECT_EQ(units[2].pts, 7006u);
}

TEST(EsSplitter, PtsOfAPacketHoldingOnlyATailGoesToTheNextUnit)
{
    tes::Bytes a;
    tes::append(a, tes::h264_aud());
    tes::append(a, tes::h264_slice(true));
    EsSplitter s(VideoCodec::H264, false);
    s.note_pts(100);
    s.push(ByteView(a).first(a.size() - 3));
    s.note_pts(200);
    s.push(ByteView(a).last(3)); // tail of picture 0 only
    s.push(a);                   // no PES header: picture 1 opens here
    s.finish();
    const auto units = s.take_units();
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].pts, 100u);
    EXPECT_EQ(units[1].pts, 200u);
}

TEST(EsSplitter, PesHeadersWithoutPicturesDoNotPileUp)
{
    tes::Bytes picture;
    tes::append(picture, tes::h264_aud());
    tes::append(picture, tes::h264_slice(true));
    const std::vector<uint8_t> filler(184, 0xFF);
    EsSplitter s(VideoCodec::H264, false);
    s.note_pts(10);
    s.push(picture);
    // A long slice spread over many stamped packets, the last ending in the
    // first two bytes of a start code that the next packet completes.
    for (uint64_t pts = 20; pts < 20000; pts += 10) {
        s.note_pts(pts);
        s.push(filler);
    }
    s.note_pts(30000);
    s.push(std::vector<uint8_t>{0xFF, 0x00, 0x00});
    s.note_pts(40000);
    s.push(ByteView(picture).subspan(2));
    EXPECT_LE(s.pending_pts(), 2u);
    s.finish();
    const auto units = s.take_units();
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].pts, 10u);
    // The start code began in the 30000 packet's payload.
    EXPECT_EQ(units[1].pts, 30000u);
}

/// Each picture's (field, second_field) as the splitter sees it.
std::vector<std::pair<std::optional<FieldParity>, bool>> structures(const std::vector<AccessUnit>& units)
{
    std::vector<std::pair<std::optional<FieldParity>, bool>> out;
    for (const AccessUnit& u : units)
        out.emplace_back(u.field, u.second_field);
    return out;
}

TEST(EsSplitter, FieldPicturesPairIntoFrames)
{
    using S = tes::Structure;
    using P = FieldParity;
    struct Picture {
        uint8_t key; ///< frame_num or temporal_reference
        S structure;
    };
    // A field pair, a bottom-first pair, a frame, a lone field and a field
    // whose partner has another frame_num, then a pair.
    const std::vector<Picture> pictures = {{0, S::TopField},    {0, S::BottomField}, {1, S::BottomField},
                                           {1, S::TopField},    {2, S::Frame},       {3, S::TopField},
                                           {4, S::BottomField}, {5, S::TopField},    {5, S::BottomField}};
    const std::vector<std::pair<std::optional<P>, bool>> expected = {
        {P::Top, false}, {P::Bottom, true},  {P::Bottom, false}, {P::Top, true},   {std::nullopt, false},
        {P::Top, false}, {P::Bottom, false}, {P::Top, false},    {P::Bottom, true}};

    tes::Bytes h264;
    tes::append(h264, tes::h264_sps(1001, 60000, false));
    tes::append(h264, tes::h264_pps());
    tes::Bytes mpeg2 = tes::mpeg2_sequence_header(4);
    for (size_t i = 0; i < pictures.size(); ++i) {
        const auto [key, structure] = pictures[i];
        tes::append(h264, tes::h264_aud());
        tes::append(h264, tes::h264_interlaced_slice(i == 0, key, structure));
        tes::append(mpeg2, tes::mpeg2_picture(key));
        tes::append(mpeg2, tes::mpeg2_picture_coding_extension(structure));
        tes::append(mpeg2, tes::mpeg2_slice());
    }
    EXPECT_EQ(structures(split_stream(VideoCodec::H264, h264)), expected);
    EXPECT_EQ(structures(split_stream(VideoCodec::Mpeg2, mpeg2)), expected);
    EXPECT_EQ(split_stream(VideoCodec::H264, h264, 5), split_stream(VideoCodec::H264, h264));

    // Slices before their parameter sets tell nothing.
    tes::Bytes no_sps;
    tes::append(no_sps, tes::h264_interlaced_slice(true, 0, S::TopField));
    EXPECT_FALSE(split_stream(VideoCodec::H264, no_sps).at(0).field);

    // FFmpeg reads the same field flags and frame numbers from the slice headers.
    ORV_REQUIRE_PROGRAM("ffmpeg");
    const auto path = orv::test::temp_dir() / "fields.h264";
    ASSERT_TRUE(platform::write_file_atomic(path, ByteView(h264)));
    const auto trace = orv::test::run_tool("ffmpeg", {"-v", "info", "-f", "h264", "-i", path.string(), "-c:v",
                                                      "copy", "-bsf:v", "trace_headers", "-f", "null", "-"});
    std::vector<std::pair<std::optional<P>, uint32_t>> theirs;
    const std::regex field_re(R"(\s(frame_num|field_pic_flag|bottom_field_flag)\s+[01]+ = (\d+))");
    for (auto it = std::sregex_iterator(trace.err.begin(), trace.err.end(), field_re);
         it != std::sregex_iterator(); ++it) {
        const std::string name = (*it)[1];
        const uint32_t value = uint32_t(std::stoul((*it)[2]));
        if (name == "frame_num")
            theirs.emplace_back(std::nullopt, value);
        else if (!theirs.empty() && name == "field_pic_flag" && value)
            theirs.back().first = P::Top;
        else if (!theirs.empty() && name == "bottom_field_flag" && value)
            theirs.back().first = P::Bottom;
    }
    ASSERT_EQ(theirs.size(), pictures.size()) << trace.err;
    for (size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_EQ(theirs[i].first, expected[i].first) << i;
        EXPECT_EQ(theirs[i].second, pictures[i].key) << i;
    }
}

TEST(EsSplitter, UnitLongerThanTheLimitFailsForGood)
{
    EsSplitter s(VideoCodec::H264, false);
    tes::Bytes head;
    tes::append(head, tes::h264_aud());
    tes::append(head, tes::h264_slice(true));
    s.push(head);
    const std::vector<uint8_t> filler(1 << 20, 0xFF);
    for (int i = 0; i < 64 && !s.error(); ++i)
        s.push(filler);
    ASSERT_TRUE(s.error());
    EXPECT_EQ(*s.error(), "no start code in 67108864 bytes of video elementary stream");
    const uint64_t length = s.stream_length();
    s.push(head);
    EXPECT_EQ(s.stream_length(), length);
}

TEST(EsSplitter, LastPictureOnlyAtFinish)
{
    tes::Bytes s;
    tes::append(s, tes::mpeg2_sequence_header(4));
    tes::append(s, tes::mpeg2_picture(0));
    tes::append(s, tes::mpeg2_slice());
    EsSplitter splitter(VideoCodec::Mpeg2, false);
    splitter.push(s);
    EXPECT_FALSE(splitter.has_units());
    splitter.finish();
    EXPECT_EQ(splitter.units().size(), 1u);

    // Headers without a picture are dropped.
    EsSplitter headers_only(VideoCodec::Mpeg2, false);
    headers_only.push(tes::mpeg2_sequence_header(4));
    headers_only.finish();
    EXPECT_FALSE(headers_only.has_units());
}

TEST(EsSplitter, MutatedStreamsSplitTheSameInAnyChunking)
{
    const struct {
        VideoCodec codec;
        tes::Bytes stream;
        uint64_t seed;
    } streams[] = {{VideoCodec::H264, h264_stream(), 0xA1},
                   {VideoCodec::Mpeg2, mpeg2_stream(), 0xA2},
                   {VideoCodec::Hevc, h264_stream(), 0xA3}};
    for (const auto& [codec, stream, seed] : streams) {
        orv::test::for_each_mutation(stream, seed, 1500, [&](const orv::test::MutationBytes& bytes) {
            const auto whole = split_stream(codec, bytes);
            EXPECT_EQ(split_stream(codec, bytes, 7), whole);
            for (const AccessUnit& u : whole) {
                for (const NalEdit& e : u.edits->edits)
                    EXPECT_LE(e.offset + e.length, bytes.size());
                if (u.cc_data) {
                    EXPECT_LE(u.cc_data->triplets.size(), CcData::kMaxTriplets);
                }
            }
        });
    }
}

} // namespace
} // namespace lum::essence::au
