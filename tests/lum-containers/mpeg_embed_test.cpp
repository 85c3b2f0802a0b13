// The MPEG-TS/PS embed over small built streams: the caption timeline (PTS
// wrap, pictures without PTS, fields, GOP order, shared bases, wild PTS
// jumps), the edits and their application across PES boundaries, the packet
// rewrite (continuity handed on between segments, repeated packets, the
// size limit), the program-stream continuation packets, what replacing
// keeps, the verifier's findings, and mutated inputs.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "lum-containers/mpeg/embed/ps_rewrite.h"
#include "lum-containers/mpeg/embed/ts_rewrite.h"
#include "mpeg_embed_support.h"
#include "support/es_builder.h"
#include "support/mutate.h"
#include "support/ts_builder.h"

namespace {

using namespace orv::test::mpeg_embed;
namespace embed = lum::mpeg::embed;
namespace es = orv::test::es;
namespace tsb = orv::test::ts;
using lum::Bytes;

constexpr uint16_t kVideoPid = 0x101;
constexpr uint16_t kAudioPid = 0x102;
constexpr uint64_t kFrame = 3003; // 29.97 fps in 90 kHz ticks
const lum::ContainerKind kTs188 = lum::ContainerKind::MpegTs{188};
const lum::ContainerKind kPs = lum::ContainerKind::MpegPs{};
// The streams embedded with these cues are built with at most eight pictures, so frame 14 of the
// second cue lies past the end of them all.
const std::vector<Cue> kCues = {{6, "HI"}, {14, "YO"}};

std::string problems_text(const embed::VerifyReport& report)
{
    return fmt::format("{}", fmt::join(report.problems, "; "));
}

/// One H.264 picture: AUD, parameter sets on the first, `sei` if given, a slice.
Bytes h264_picture(bool first, const Bytes& sei = {}, size_t filler = 0)
{
    Bytes out = es::h264_aud();
    if (first) {
        es::append(out, es::h264_sps(1001, 60000));
        es::append(out, es::h264_pps());
    }
    // The SEI has to come before the slice: an SEI NAL unit applies to the coded picture that
    // follows it in the access unit.
    if (!sei.empty())
        es::append(out, sei);
    Bytes slice = es::h264_slice(first);
    // A run of 0x55 can't form a start code or call for emulation prevention, so filler of any
    // length stays one slice. The verifier test also finds the slice data by searching for this
    // byte.
    slice.insert(slice.end(), filler, 0x55);
    es::append(out, slice);
    return out;
}

/// An H.264 transport stream: one PES per picture with the given PTS (none
/// when absent), an audio packet after every picture.
Bytes h264_ts(const std::vector<std::optional<uint64_t>>& pts, const std::vector<Bytes>& seis = {},
              size_t last_filler = 0)
{
    tsb::Muxer mux;
    // Stream type 0x1B is H.264 and 0x03 is MPEG-1 audio. Listing both in the PMT gives the
    // rewriter packets it must pass through between the video packets.
    mux.tables({{0x1B, kVideoPid, {}}, {0x03, kAudioPid, {}}});
    for (size_t i = 0; i < pts.size(); ++i) {
        // `seis` may be shorter than `pts`, and the pictures past its end get no SEI. The filler
        // goes to the last picture alone, which lets a test stretch that one over several packets.
        const Bytes picture =
            h264_picture(i == 0, i < seis.size() ? seis[i] : Bytes{}, i + 1 == pts.size() ? last_filler : 0);
        mux.pes(kVideoPid, tsb::pes(0xE0, pts[i], picture, true));
        // The audio bytes hold the picture index, so audio packets that were swapped or lost show
        // up as different content and not just as a different count.
        mux.pes(kAudioPid, tsb::pes(0xC0, pts[i], Bytes(100, uint8_t(i))));
    }
    return mux.take();
}

// PTS values one frame apart. Starting a second ramp at `first + n * kFrame` continues the first
// without a gap, as the continuity test does for its second segment.
std::vector<std::optional<uint64_t>> ramp(size_t n, uint64_t first = 900000)
{
    std::vector<std::optional<uint64_t>> out;
    for (size_t i = 0; i < n; ++i)
        out.push_back(first + i * kFrame);
    return out;
}

/// MPEG-2 pictures (frames, or two fields each) in a program or transport stream.
Bytes mpeg2_picture(uint16_t tr, bool first, es::Structure structure, const Bytes& user_data = {},
                    size_t filler = 0)
{
    Bytes out;
    // The sequence header and the GOP header go before the first picture only, so a stream built
    // from these pictures is one GOP and `tr` must count on through it.
    if (first) {
        out = es::mpeg2_sequence_header(4);
        es::append(out, es::mpeg2_gop(1, 0, 0, 0, true));
    }
    es::append(out, es::mpeg2_picture(tr, 1));
    es::append(out, es::mpeg2_picture_coding_extension(structure));
    // MPEG-2 takes picture-level user data between the picture coding extension and the first
    // slice, so it is appended here and not after the slice.
    if (!user_data.empty())
        es::append(out, user_data);
    Bytes slice = es::mpeg2_slice();
    slice.insert(slice.end(), filler, 0x55);
    es::append(out, slice);
    return out;
}

// ---------------------------------------------------------------------------
// The timeline

struct TimelineCase {
    const char* name;
    embed::VideoCodec codec;
    // In decode order, which differs from presentation order wherever a case has B-pictures.
    std::vector<embed::TimedUnit> units;
    // The PTS of frame 0 on a timeline shared by several segments. Without one, the earliest
    // picture of the segment is frame 0.
    std::optional<uint64_t> base;
    // The expected frame for the unit at the same index, or none for a picture that is presented
    // before the base.
    std::vector<std::optional<uint64_t>> frames;
    embed::TimelineOrder order;
};

TEST(MpegEmbedTimeline, FrameIndicesFromPtsFieldsAndGops)
{
    // Two frames before the PTS wraps: frames 0 and 1 of the wrap case lie before it, while frames
    // 2 and 3 are masked to 0 and 3003. Sorting the raw values would put those two first.
    const uint64_t near_wrap = embed::kPtsWrap - 2 * kFrame;
    using U = embed::TimedUnit;
    // Positional units give PTS, temporal reference, GOP number and the second-field flag. In the
    // GOP case, references 0, 2, 1 fill frames 0 to 2 and the next GOP starts at 3. Order counts
    // step by two per frame: counts 0 and 2 are frames 0 and 1, so count 8 is frame 4. With base
    // 0, a picture dated back from 1000 lands at 1000 - 3003, which must stay before the base
    // instead of wrapping to a huge PTS. With the base one frame before the wrap, PTS 3003 is two
    // frames on.
    const std::vector<TimelineCase> cases = {
        {"B-pictures",
         embed::VideoCodec::H264,
         {U{1000}, U{1000 + 3 * kFrame}, U{1000 + kFrame}, U{1000 + 2 * kFrame}},
         std::nullopt,
         {0, 3, 1, 2},
         embed::TimelineOrder::Pts},
        {"wrap, and a B-picture from before it",
         embed::VideoCodec::H264,
         {U{near_wrap}, U{(near_wrap + 3 * kFrame) & embed::kPtsMask}, U{near_wrap + kFrame},
          U{(near_wrap + 2 * kFrame) & embed::kPtsMask}},
         std::nullopt,
         {0, 3, 1, 2},
         embed::TimelineOrder::Pts},
        {"a picture without PTS follows the one before",
         embed::VideoCodec::H264,
         {U{5000}, U{}, U{5000 + 2 * kFrame}},
         std::nullopt,
         {0, 1, 2},
         embed::TimelineOrder::Pts},
        {"pictures before the first PTS are dated back",
         embed::VideoCodec::H264,
         {U{}, U{}, U{5000 + 2 * kFrame}, U{5000 + 3 * kFrame}},
         std::nullopt,
         {0, 1, 2, 3},
         embed::TimelineOrder::Pts},
        {"a second field shares its frame",
         embed::VideoCodec::Mpeg2,
         {U{9000, 0, 1}, U{std::nullopt, 0, 1, true}, U{9000 + kFrame, 1, 1}, U{std::nullopt, 1, 1, true}},
         std::nullopt,
         {0, 0, 1, 1},
         embed::TimelineOrder::Pts},
        {"MPEG-2 without PTS goes by GOP",
         embed::VideoCodec::Mpeg2,
         {U{9000, 0, 1}, U{std::nullopt, 2, 1}, U{std::nullopt, 1, 1}, U{std::nullopt, 0, 2}},
         std::nullopt,
         {0, 2, 1, 3},
         embed::TimelineOrder::Gop},
        {"a shared base puts the segment later",
         embed::VideoCodec::H264,
         {U{1000 + 300 * kFrame}, U{1000 + 301 * kFrame}},
         1000,
         {300, 301},
         embed::TimelineOrder::Pts},
        {"pictures before a shared base get no frame",
         embed::VideoCodec::H264,
         {U{1000}, U{1000 + kFrame}},
         1000 + kFrame,
         {std::nullopt, 0},
         embed::TimelineOrder::Pts},
        {"pictures dated back past zero, against a shared base",
         embed::VideoCodec::H264,
         {U{}, U{}, U{1000}, U{1000 + kFrame}},
         0,
         {std::nullopt, std::nullopt, 0, 1},
         embed::TimelineOrder::Pts},
        {"B-pictures without PTS go by picture order, not decode order",
         embed::VideoCodec::H264,
         {U{.pts = 1000, .picture_order = 0}, U{.pts = 1000 + 3 * kFrame, .picture_order = 6},
          U{.picture_order = 2}, U{.picture_order = 4}},
         std::nullopt,
         {0, 3, 1, 2},
         embed::TimelineOrder::Pts},
        {"a frame skipped in the order counts keeps its time",
         embed::VideoCodec::H264,
         {U{.pts = 1000, .picture_order = 0}, U{.pts = 1000 + kFrame, .picture_order = 2},
          U{.picture_order = 8}},
         std::nullopt,
         {0, 1, 4},
         embed::TimelineOrder::Pts},
        {"picture order counts only within one IDR period, from the nearest PTS",
         embed::VideoCodec::H264,
         {U{.pts = 1000, .picture_order = 0}, U{.picture_order = 2},
          U{.pts = 1000 + 2 * kFrame, .picture_order = 0, .order_period = 1},
          U{.pts = 1000 + 4 * kFrame, .picture_order = 4, .order_period = 1},
          U{.picture_order = 2, .order_period = 1}},
         std::nullopt,
         {0, 1, 2, 4, 3},
         embed::TimelineOrder::Pts},
        {"a segment past the wrap of a shared base",
         embed::VideoCodec::H264,
         {U{kFrame}, U{2 * kFrame}},
         embed::kPtsWrap - kFrame,
         {2, 3},
         embed::TimelineOrder::Pts},
    };
    for (const TimelineCase& c : cases) {
        // Every case runs at 29.97 fps, so the distance between frames is `kFrame` and the
        // rounding is the same throughout.
        auto timeline = embed::plan_segment_timeline(c.units, c.codec, lum::FrameRate::Fps29_97, c.base);
        ASSERT_TRUE(timeline) << c.name << ": " << timeline.error().display();
        EXPECT_EQ(timeline->frames, c.frames) << c.name;
        EXPECT_EQ(timeline->order, c.order) << c.name;
    }
    // Without a PTS on every picture, MPEG-2 falls back to counting through GOPs, which gives an
    // order but no time to measure against another segment. The base passed here is 0, which is a
    // base that is present, unlike `nullopt`, so the plan is refused.
    const std::vector<U> no_pts = {U{9000, 0, 1}, U{std::nullopt, 1, 1}};
    auto shared = embed::plan_segment_timeline(no_pts, embed::VideoCodec::Mpeg2, lum::FrameRate::Fps29_97, 0);
    ASSERT_FALSE(shared);
    EXPECT_EQ(shared.error().display(), "unsupported: MPEG-2 video without a PTS on every picture can't "
                                        "share a timeline with other segments");

    // The second picture has neither a PTS nor a usable order count, so nothing tells where it is
    // shown. The planner has to refuse it rather than assume decode order.
    const std::vector<U> unordered = {U{.pts = 9000}, U{.order_unsupported = true}};
    auto refused = embed::plan_segment_timeline(unordered, embed::VideoCodec::H264, lum::FrameRate::Fps29_97,
                                                std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "unsupported: H.264 video with pic_order_cnt_type 1 and pictures "
                                         "without a PTS can't be placed in presentation order");
}

TEST(MpegEmbedScan, SharedBaseGivesFirstFrameAndIndicesFromZero)
{
    // The segment starts 300 frames after the base of 90000 that is passed to the scan.
    const Bytes input = h264_ts(ramp(5, 90000 + 300 * kFrame));
    lum::io::MemoryReader reader(input);
    auto scan = embed::scan_video(reader, kTs188, input.size(), uint64_t(90000), {});
    ASSERT_TRUE(scan) << scan.error().display();
    EXPECT_EQ(scan->first_frame, 300u);
    // This is the PTS of the segment's own first frame, not the shared base that was passed in.
    // The offset between the two is kept in `first_frame`, and the picture indices below count
    // from the segment's start.
    EXPECT_EQ(scan->base_pts, 90000 + 300 * kFrame);
    EXPECT_EQ(scan->frames, 5u);
    ASSERT_EQ(scan->pictures.size(), 5u);
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(scan->pictures[i].frame, i);
    EXPECT_EQ(scan->video_id, kVideoPid);
    EXPECT_EQ(scan->codec_name(), "h264");
}

TEST(MpegEmbedScan, AWildPtsJumpIsRefusedInsteadOfPlanningHoursOfFrames)
{
    auto pts = ramp(10);
    // Five hours are 1,620,000,000 ticks, or about 539,460 frames. That is less than half of the
    // 33-bit PTS range, so the step can't be mistaken for a short one backwards over the wrap.
    pts.push_back(*pts.back() + uint64_t(5) * 3600 * 90000); // five hours on
    const Bytes input = h264_ts(pts);
    lum::io::MemoryReader reader(input);
    auto scan = embed::scan_video(reader, kTs188, input.size(), std::nullopt, {});
    ASSERT_FALSE(scan);
    EXPECT_NE(scan.error().display().find("a PTS jump"), std::string::npos) << scan.error().display();

    // A gap of a few minutes is a stream that paused, and is planned.
    pts.back() = *pts[9] + 5 * 60 * 90000;
    const Bytes paused = h264_ts(pts);
    lum::io::MemoryReader paused_reader(paused);
    auto planned = embed::scan_video(paused_reader, kTs188, paused.size(), std::nullopt, {});
    ASSERT_TRUE(planned) << planned.error().display();
    // Five minutes at 30000/1001 fps are 8991 frames: (9000000 + 500) / 1001, rounded to nearest
    // by the 500. The last picture is frame 9 + 8991 = 9000, so the plan covers 9001 frames, with
    // the pause counted although it has no pictures.
    EXPECT_EQ(planned->frames, 10u + (300u * 30000 + 500) / 1001);
}

TEST(MpegEmbedScan, RefusalsOfStreamsThatCannotBePlanned)
{
    tsb::Muxer no_video;
    // A valid PMT that lists audio alone, so the refusal comes from the stream types and not from
    // missing tables.
    no_video.tables({{0x03, kAudioPid, {}}});
    no_video.pes(kAudioPid, tsb::pes(0xC0, 0, Bytes(50, 1)));
    const Bytes audio_only = no_video.take();
    lum::io::MemoryReader reader(audio_only);
    auto scan = embed::scan_video(reader, kTs188, audio_only.size(), std::nullopt, {});
    ASSERT_FALSE(scan);
    EXPECT_EQ(scan.error().display(), "unsupported: no supported video stream in the MPEG-TS PMT");

    // The program stream is built from an audio PES alone and has no PMT to consult, hence the
    // different wording of the refusal.
    const Bytes ps_audio = tsb::program_stream({tsb::pes(0xC0, 0, Bytes(50, 1))});
    lum::io::MemoryReader ps_reader(ps_audio);
    scan = embed::scan_video(ps_reader, kPs, ps_audio.size(), std::nullopt, {});
    ASSERT_FALSE(scan);
    EXPECT_NE(scan.error().display().find("no MPEG-2 or H.264 video stream found"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Edits and their application

TEST(MpegEmbedInsert, RemovalAcrossPayloadsAndFramesDrawnAhead)
{
    embed::VideoScan scan;
    scan.codec = embed::VideoCodec::H264;
    scan.frames = 3;
    // Frame 1 is wanted as well, though no edit below uses it. The last check of the test finds it
    // still cached.
    scan.wanted_frames = {1, 1, 1};
    embed::EmbedStats stats;
    // Each edit gives a stream offset, the number of bytes to remove there and what to insert. The
    // last flag of an insert picks the start code: true gives 00 00 00 01, false gives 00 00 01,
    // as the expected bytes show.
    std::vector<embed::Edit> edits = {
        {5, 10, {embed::A53Insert{2, {0x06, 0}, true}}}, // frame 2 first: a B-picture order
        {17, 0, {embed::A53Insert{0, {0x06, 0}, false}}},
    };
    std::vector<Bytes> frames = {{0xA0}, {0xA1}, {0xA2}};
    size_t next = 0;
    // The source hands out frames strictly from 0 upwards, while the first edit asks for frame 2.
    // The state therefore draws 0, 1 and 2 at once, writes 2 and holds the others until an edit
    // needs them.
    embed::InsertState state(
        std::move(edits), scan,
        [&]() -> std::optional<Bytes> {
            return next < frames.size() ? std::optional<Bytes>(frames[next++]) : std::nullopt;
        },
        stats);
    // Byte i holds 0x10 + i, so each byte of the output tells which input offset it came from.
    Bytes payload(20);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = uint8_t(0x10 + i);
    Bytes out;
    // The first argument is the offset of the payload in the elementary stream. The first edit
    // removes offsets 5 to 14, which run over the split at 10: the second call must go on dropping
    // its first five bytes and resume at offset 15, which is 0x1F.
    ASSERT_TRUE(state.insert_a53(0, lum::ByteView(payload).subspan(0, 10), out));
    ASSERT_TRUE(state.insert_a53(10, lum::ByteView(payload).subspan(10), out));
    ASSERT_TRUE(state.check_edits_applied());
    // Offsets 0 to 4, frame 2 in place of the ten removed bytes, offsets 15 and 16, frame 0 put in
    // at 17 with nothing removed, then the rest.
    const Bytes expected = {0x10, 0x11, 0x12, 0x13, 0x14, 0x00, 0x00, 0x00, 0x01, 0x06, 0xA2,
                            0x1F, 0x20, 0x00, 0x00, 0x01, 0x06, 0xA0, 0x21, 0x22, 0x23};
    EXPECT_EQ(out, expected);
    EXPECT_EQ(stats.units_inserted, 2u);
    // Six bytes for frame 2 (four of start code, 0x06 and 0xA2) and five for frame 0, whose start
    // code is one byte shorter.
    EXPECT_EQ(stats.bytes_inserted, 11u);
    EXPECT_EQ(state.cached_frames(), 1u) << "frame 1 waits for its picture";
}

TEST(MpegEmbedInsert, ShortCaptionSourceAndUnreachedEdits)
{
    const Bytes input = h264_ts(ramp(4));
    lum::io::MemoryReader reader(input);
    auto scan = embed::scan_video(reader, kTs188, input.size(), std::nullopt, {});
    ASSERT_TRUE(scan);
    lum::MemorySink sink;
    // The source is told to supply two frames while the scan planned four. Running dry must fail
    // the embed, since ending quietly would leave the last pictures without captions.
    auto written =
        embed::ts::embed(reader, *scan, sink, cue_source({}, scan->codec, scan->frame_rate, 2), {}, {});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().display(), "invalid caption frames: ended after 2 of 4 frames");

    // The input cut short after the scan: the last picture's edit is never reached.
    ASSERT_GT(input.size(), 3u * 188);
    // The scan of the full input is used again with the shortened one, so it still plans an edit
    // in the part that is gone. The size check above keeps the end iterator from moving before the
    // beginning.
    const Bytes cut(input.begin(), input.end() - 3 * 188);
    lum::io::MemoryReader cut_reader(cut);
    lum::MemorySink cut_sink;
    written = embed::ts::embed(cut_reader, *scan, cut_sink, cue_source({}, scan->codec, scan->frame_rate, 4),
                               {}, {});
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().display().find("1 edit(s) were not reached"), std::string::npos)
        << written.error().display();
}

TEST(MpegEmbedPlan, ReplaceTakesTheFirstOldUnitsPlace)
{
    embed::VideoScan scan;
    scan.codec = embed::VideoCodec::Mpeg2;
    // The pictures are for frames 0 and 1 and offer the offsets 100 and 300 for a new unit. The
    // second one begins with false and is planned no insert.
    scan.pictures = {{true, 0, 100, 0, 1, {0x01, 0}, false}, {false, 0, 300, 1, 1, {0x01, 0}, false}};
    scan.a53_units = {{lum::essence::sei::Remove{}, 60, 20, 0}, {lum::essence::sei::Remove{}, 250, 20, 0}};
    embed::EmbedStats stats;
    auto edits = embed::plan_access_units(scan, true, stats);
    ASSERT_TRUE(edits);
    // The new unit for frame 0 goes to offset 60, where the first old unit stood, and not to the
    // picture's own offset of 100. The old unit at 250 is removed with nothing in its place. 0xB2
    // is the MPEG-2 user data start code.
    const std::vector<embed::Edit> expected = {{60, 20, {embed::A53Insert{0, {0xB2, 0}, false}}},
                                               {250, 20, {}}};
    EXPECT_EQ(*edits, expected);
    EXPECT_EQ(stats.units_removed, 2u);
}

// ---------------------------------------------------------------------------
// Rewriting

TEST(MpegEmbedTs, ContinuityCounterHandedOnBetweenSegments)
{
    const Bytes first = h264_ts(ramp(6));
    // Begins six frames after the first segment, so the PTS run on across the join as well.
    const Bytes second = h264_ts(ramp(6, 900000 + 6 * kFrame));
    auto one = embed_bytes(first, kTs188, kCues);
    ASSERT_TRUE(one) << one.error().display();
    ASSERT_TRUE(one->result.has_cc);
    const TsWalk walk_one = walk_ts(one->output, 188);
    EXPECT_EQ(one->result.cc, walk_one.first_last_cc.at(kVideoPid).second) << "the last counter written";

    embed::ts::EmbedOptions options;
    options.continue_cc = true;
    // The option takes the last counter already written, not the next one to use. The second
    // segment must therefore open with this value plus one, modulo 16, as the last check confirms.
    options.cc = one->result.cc;
    auto two = embed_bytes(second, kTs188, kCues, false, options);
    ASSERT_TRUE(two) << two.error().display();
    Bytes joined = one->output;
    joined.insert(joined.end(), two->output.begin(), two->output.end());
    // Only the video PID is checked across the join. The second segment was muxed on its own, so
    // the counters of its audio and table packets need not follow on from the first.
    EXPECT_TRUE(walk_ts(joined, 188).cc_breaks.count(kVideoPid) == 0);
    EXPECT_EQ(walk_ts(two->output, 188).first_last_cc.at(kVideoPid).first, (one->result.cc + 1) % 16);
}

TEST(MpegEmbedTs, RepeatedVideoPacketIsSkippedNotRenumberedIntoData)
{
    Bytes input = h264_ts(ramp(4), {}, 400); // the last picture spans several packets
    // Repeat the last packet of the video PID that has no PES start.
    size_t at = 0;
    for (size_t p = 0; p + 188 <= input.size(); p += 188) {
        // The PID is 13 bits long: the low five bits of byte 1, then byte 2. Bit 0x40 of byte 1,
        // tested next, is set where a PES packet starts.
        const uint16_t pid = uint16_t((input[p + 1] & 0x1F) << 8 | input[p + 2]);
        if (pid == kVideoPid && (input[p + 1] & 0x40) == 0)
            at = p;
    }
    // 0 stands for nothing found. The filler of 400 bytes makes the last picture too long for one
    // packet, so a video packet without a PES start exists.
    ASSERT_GT(at, 0u);
    input.insert(input.begin() + ptrdiff_t(at + 188), input.begin() + ptrdiff_t(at),
                 input.begin() + ptrdiff_t(at + 188));
    auto embedded = embed_bytes(input, kTs188, kCues);
    ASSERT_TRUE(embedded) << embedded.error().display();
    const auto report = verify_bytes(input, embedded->scan, embedded->output);
    ASSERT_TRUE(report) << report.error().display();
    EXPECT_TRUE(report->problems.empty()) << problems_text(*report);
    // TS allows a packet to be sent twice with the same counter. Giving the copy a new number
    // would turn it into fresh data and repeat 184 bytes of the slice.
    EXPECT_TRUE(walk_ts(embedded->output, 188).cc_breaks.empty());
    // The totals must balance: the packets of the input, with the repeat counted, plus those the
    // statistics report as added.
    EXPECT_EQ(walk_ts(embedded->output, 188).packets,
              walk_ts(input, 188).packets + embedded->result.stats.packets_added);
}

TEST(MpegEmbedTs, SizeLimitHoldsAlsoWhenTheVideoStops)
{
    tsb::Muxer mux;
    mux.tables({{0x1B, kVideoPid, {}}, {0x03, kAudioPid, {}}});
    // The one video PES of the stream. No later video PES starts, so the limit has to be checked
    // while other packets are gathered behind it and not just when the next picture arrives.
    mux.pes(kVideoPid, tsb::pes(0xE0, 900000, h264_picture(true), true));
    const size_t packets = (embed::ts::kMaxGroupBytes / 188) + 10;
    Bytes audio(184, 0x11);
    // Each audio PES fills eight packets, its header included. Dividing by 8 drops at most seven
    // packets, which the ten spare ones above make up for, so the input stays over the limit.
    for (size_t i = 0; i < packets / 8; ++i)
        mux.pes(kAudioPid, tsb::pes(0xC0, std::nullopt, Bytes(8 * 184 - 14, uint8_t(i))));
    const Bytes input = mux.take();
    ASSERT_GT(input.size(), embed::ts::kMaxGroupBytes);
    auto embedded = embed_bytes(input, kTs188, kCues);
    ASSERT_FALSE(embedded);
    EXPECT_EQ(embedded.error().display(), "unsupported: a video PES over 64 MB");
}

TEST(MpegEmbedTs, PacketBuildersFollowTheAdaptationFieldRules)
{
    // PID 0x101 with the PES start bit set, payload only, counter 10. The builders must set the
    // start bit, the adaptation bits and the counter themselves and keep just the PID from here.
    const uint8_t header[4] = {0x47, 0x41, 0x01, 0x1A};
    Bytes out;
    // 188 - 4 - 180 leaves four bytes to fill: a length of 3, a flags byte of 0 and two stuffing
    // bytes of 0xFF. The start bit is cleared, giving 0x01, and 0x35 means adaptation field plus
    // payload with counter 5.
    embed::ts::push_payload_packet(out, {}, header, false, 5, {}, Bytes(180, 0xAB));
    ASSERT_EQ(out.size(), 188u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), (Bytes{0x47, 0x01, 0x01, 0x35, 0x03, 0x00, 0xFF, 0xFF}));
    out.clear();
    // With 183 payload bytes a single byte is left over. The length byte alone fills it, so the
    // field has length 0 and not even a flags byte.
    embed::ts::push_payload_packet(out, {}, header, true, 6, {}, Bytes(183, 0xAB));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), (Bytes{0x47, 0x41, 0x01, 0x36, 0x00, 0xAB}));
    out.clear();
    // An adaptation field without its length byte: the flags, with 0x10 for a PCR, then the six
    // PCR bytes.
    const Bytes pcr = {0x10, 1, 2, 3, 4, 5, 6};
    // The four leading bytes stand before the sync byte, which makes the packet 192 bytes long.
    // 0x27 means adaptation field only, with counter 7, and the length of 183 fills everything
    // after the length byte itself.
    embed::ts::push_stuffing_packet(out, Bytes{9, 9, 9, 9}, header, 7, pcr);
    ASSERT_EQ(out.size(), 192u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 16),
              (Bytes{9, 9, 9, 9, 0x47, 0x01, 0x01, 0x27, 183, 0x10, 1, 2, 3, 4, 5, 6}));
    // Reading starts after the four-byte prefix. The stuffing is left out of the result, so a PCR
    // can be carried over into a packet with a different amount of it.
    auto kept = embed::ts::read_adaptation_field(out.data() + 4);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, pcr);
    Bytes bad = out;
    // 0x12 announces a PCR and private data. The PCR takes bytes 6 to 11 of the packet, so byte 12
    // is the length of the private data, and 200 is more than the whole field of 183 bytes holds.
    bad[4 + 5] = 0x12; // PCR and private data whose length runs past the field
    bad[4 + 12] = 200;
    EXPECT_FALSE(embed::ts::read_adaptation_field(bad.data() + 4));
}

TEST(MpegEmbedPs, GrownPesGoesOnInContinuationPacketsAndMpeg1Headers)
{
    // One picture of 65480 payload bytes in a PES that gains the A/53 unit.
    const size_t bare = mpeg2_picture(0, true, es::Structure::Frame).size();
    // The filler brings the picture to exactly 65480 bytes. With eight header bytes counted, the
    // PES length is 65488, which leaves 47 bytes below the 16-bit maximum of 65535. The caption
    // unit doesn't fit in them, so the PES has to be split.
    const Bytes picture = mpeg2_picture(0, true, es::Structure::Frame, {}, 65480 - bare);
    std::vector<Bytes> pes = {tsb::pes(0xE0, 900000, picture)};
    pes.push_back(tsb::pes(0xC0, 900000, Bytes(200, 7)));
    pes.push_back(tsb::pes(0xE1, 900000, Bytes(100, 3))); // a second video stream passes through
    const Bytes input = tsb::program_stream(pes);
    auto embedded = embed_bytes(input, kPs, kCues);
    ASSERT_TRUE(embedded) << embedded.error().display();
    EXPECT_EQ(embedded->result.stats.pes_split, 1u);
    const auto report = verify_bytes(input, embedded->scan, embedded->output);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->problems.empty()) << problems_text(*report);

    // The video packets as written: the first at the largest size, then a
    // continuation with the MPEG-2 flags and no time stamps.
    lum::io::MemoryReader reader(embedded->output);
    embed::ps::PsUnits units(reader);
    std::vector<Bytes> video;
    // The loop ends on a read error, when the outer result is empty, and at the end of the input,
    // when the inner one is.
    while (auto unit = units.next()) {
        if (!*unit)
            break;
        if ((*unit)->kind == embed::ps::PsUnit::Kind::Video)
            video.emplace_back((*unit)->bytes.begin(), (*unit)->bytes.end());
    }
    // The 0xE1 stream isn't counted as video here, or there would be three packets.
    ASSERT_EQ(video.size(), 2u);
    // Six bytes of start code and length field, then the 65535 bytes that the 16-bit length can
    // express.
    EXPECT_EQ(video[0].size(), 65541u);
    EXPECT_EQ(Bytes(video[1].begin() + 6, video[1].begin() + 9), (Bytes{0x80, 0x00, 0x00}));

    // MPEG-1 continuation header.
    lum::MemorySink sink;
    embed::ts::TsWriter writer{.output = sink};
    embed::EmbedStats stats;
    // The MPEG-1 form has no flags bytes: after the length comes 0x0F, which says that no time
    // stamps follow.
    const Bytes mpeg1_header = {0, 0, 1, 0xE0, 0, 0, 0x0F};
    ASSERT_TRUE(embed::ps::write_pes(mpeg1_header, Bytes(65600, 1), writer, stats));
    // Must come before the sink is read, so that everything the writer was given has reached it.
    ASSERT_TRUE(writer.finish());
    // In the first packet the 0x0F byte uses one of the 65535 bytes, which leaves room for 65534
    // of the payload. The second packet holds six bytes of start and length, 0x0F again and the
    // other 66 bytes.
    ASSERT_EQ(sink.bytes().size(), 65541u + 6 + 1 + (65600 - 65534));
    EXPECT_EQ(sink.bytes()[65541 + 6], 0x0F);
    EXPECT_EQ(stats.pes_split, 1u);
}

TEST(MpegEmbedReplace, CaptionsGoButAfdStays)
{
    // H.264: one SEI holds an AFD message (ATSC A/53 "DTG1") and an A/53 one.
    const Bytes afd_message = {0x04, 0x09, 0xB5, 0x00, 0x31, 'D', 'T', 'G', '1', 0x41, 0xF9};
    Bytes sei = {0x00, 0x00, 0x01, 0x06};
    sei.insert(sei.end(), afd_message.begin(), afd_message.end());
    const Bytes a53 = es::h264_sei_a53(es::triplets_608(2));
    // The first four bytes, start code and NAL header, are skipped so that both messages share one
    // NAL unit. Removing the whole unit would lose the AFD with the captions.
    sei.insert(sei.end(), a53.begin() + 4, a53.end()); // its messages and trailing bits
    const Bytes input = h264_ts(ramp(4), std::vector<Bytes>(4, sei));
    auto embedded = embed_bytes(input, kTs188, kCues, true);
    ASSERT_TRUE(embedded) << embedded.error().display();
    // Rebuilt, not removed: each of the four SEI units is written again without its A/53 message.
    EXPECT_EQ(embedded->result.stats.units_rebuilt, 4u);
    const auto report = verify_bytes(input, embedded->scan, embedded->output);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->problems.empty()) << problems_text(*report);
    const Bytes dtg1 = {'D', 'T', 'G', '1'};
    size_t afd = 0;
    for (auto it = embedded->output.begin();
         (it = std::search(it, embedded->output.end(), dtg1.begin(), dtg1.end())) != embedded->output.end();
         ++it)
        ++afd;
    EXPECT_EQ(afd, 4u);

    // MPEG-2: the AFD user data unit stays, the A/53 one goes.
    Bytes user = es::mpeg2_user_data(es::triplets_608(2));
    // In MPEG-2 the AFD has a user data unit of its own after the caption one, so the caption unit
    // can be dropped whole. That is why the check below counts removed units and not rebuilt ones.
    es::append(user, {0x00, 0x00, 0x01, 0xB2, 'D', 'T', 'G', '1', 0x41, 0xF9});
    tsb::Muxer mux;
    mux.tables({{0x02, kVideoPid, {}}});
    for (uint16_t i = 0; i < 3; ++i)
        mux.pes(kVideoPid, tsb::pes(0xE0, 900000 + i * kFrame,
                                    mpeg2_picture(i, i == 0, es::Structure::Frame, user), true));
    const Bytes mpeg2 = mux.take();
    auto replaced = embed_bytes(mpeg2, kTs188, kCues, true);
    ASSERT_TRUE(replaced) << replaced.error().display();
    EXPECT_EQ(replaced->result.stats.units_removed, 3u);
    afd = 0;
    for (auto it = replaced->output.begin();
         (it = std::search(it, replaced->output.end(), dtg1.begin(), dtg1.end())) != replaced->output.end();
         ++it)
        ++afd;
    EXPECT_EQ(afd, 3u);
}

TEST(MpegEmbedScan, FieldPicturesTakeOneFramePerPair)
{
    tsb::Muxer mux;
    mux.tables({{0x02, kVideoPid, {}}});
    for (uint16_t i = 0; i < 4; ++i) {
        Bytes frame = mpeg2_picture(i, i == 0, es::Structure::TopField);
        // The second field repeats the temporal reference of the first and shares its PES packet,
        // whose single PTS belongs to the first field.
        es::append(frame, es::mpeg2_picture(i, 1));
        es::append(frame, es::mpeg2_picture_coding_extension(es::Structure::BottomField));
        es::append(frame, es::mpeg2_slice());
        mux.pes(kVideoPid, tsb::pes(0xE0, 900000 + i * kFrame, frame, true));
    }
    const Bytes input = mux.take();
    auto embedded = embed_bytes(input, kTs188, kCues);
    ASSERT_TRUE(embedded) << embedded.error().display();
    // Four PES packets of two field pictures give eight pictures but four frames. Captions go to
    // one field of each pair, so the other four pictures count as being without them.
    EXPECT_EQ(embedded->scan.picture_count, 8u);
    EXPECT_EQ(embedded->scan.frames, 4u);
    EXPECT_EQ(embedded->scan.pictures_without_captions, 4u);
    EXPECT_EQ(embedded->scan.order, embed::TimelineOrder::Pts) << "second fields need no PTS of their own";
    const auto report = verify_bytes(input, embedded->scan, embedded->output);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->problems.empty()) << problems_text(*report);
}

// ---------------------------------------------------------------------------
// Verification

TEST(MpegEmbedVerify, FindsChangedMediaMissingCaptionsAndChangedPackets)
{
    const Bytes input = h264_ts(ramp(8), {}, 300);
    auto embedded = embed_bytes(input, kTs188, kCues);
    ASSERT_TRUE(embedded) << embedded.error().display();
    const Bytes& output = embedded->output;
    auto clean = verify_bytes(input, embedded->scan, output);
    ASSERT_TRUE(clean);
    EXPECT_TRUE(clean->problems.empty()) << problems_text(*clean);
    // Guards against an empty report that is clean only because nothing was compared.
    EXPECT_GT(clean->es_bytes_compared, 0u);
    EXPECT_GT(clean->units_compared, 0u);

    // Verifies a damaged copy against the original input and scan. It returns the first problem,
    // or "none" so that a missed fault shows up as a failed comparison.
    auto first_problem = [&](const Bytes& damaged) {
        auto report = verify_bytes(input, embedded->scan, damaged);
        EXPECT_TRUE(report) << report.error().display();
        return report && !report->problems.empty() ? report->problems.front() : std::string("none");
    };

    // A flipped byte of slice data (the filler of the last picture).
    Bytes flipped = output;
    // The last picture carries 300 bytes of 0x55, so a run of 32 finds slice data. Changing one
    // byte there keeps the packets and NAL units readable, and the difference must come from the
    // comparison of the video itself.
    const auto filler = std::search_n(flipped.begin(), flipped.end(), 32, uint8_t(0x55));
    ASSERT_NE(filler, flipped.end());
    *filler = 0x56;
    EXPECT_NE(first_problem(flipped).find("the video elementary streams differ at normalised byte"),
              std::string::npos);

    // A caption unit that no longer reads as A/53.
    Bytes uncaptioned = output;
    const Bytes ga94 = {'G', 'A', '9', '4'};
    const auto unit = std::search(uncaptioned.begin(), uncaptioned.end(), ga94.begin(), ga94.end());
    ASSERT_NE(unit, uncaptioned.end());
    // Turns the first "GA94" into "GA95". The unit keeps its size and place but is no longer an
    // A/53 caption unit, so picture 0 ends up with none.
    unit[3] = '5';
    EXPECT_EQ(first_problem(uncaptioned), "picture 0: 0 A/53 units in the output");

    // An audio packet changed, and one lost at the end.
    Bytes audio = output;
    size_t last_audio = 0;
    size_t audio_packets = 0;
    for (size_t p = 0; p + 188 <= audio.size(); p += 188)
        if ((uint16_t((audio[p + 1] & 0x1F) << 8) | audio[p + 2]) == kAudioPid) {
            last_audio = p;
            ++audio_packets;
        }
    // Past the packet and PES headers and inside the audio data, so the packet still parses with
    // the same PID.
    audio[last_audio + 100] ^= 0xFF;
    // Tables (PAT, PMT) count as non-video packets before the audio.
    EXPECT_EQ(first_problem(audio),
              fmt::format("non-video packet {} differs in the output", audio_packets + 2));
    // The audio packet after the last picture is the last non-video packet. Counted from one, with
    // the two tables in front, its number is the audio count plus 2, and losing it is reported
    // under the same number as changing it.
    Bytes shorter = output;
    shorter.erase(shorter.begin() + ptrdiff_t(last_audio), shorter.begin() + ptrdiff_t(last_audio + 188));
    EXPECT_EQ(first_problem(shorter),
              fmt::format("non-video packet {} differs in the output", audio_packets + 2));
    // Here each packet of the input finds its match and one more follows, so there is no packet
    // number to report.
    Bytes longer = output;
    longer.insert(longer.end(), output.begin() + ptrdiff_t(last_audio),
                  output.begin() + ptrdiff_t(last_audio + 188));
    EXPECT_EQ(first_problem(longer), "the end of the input differs in the output");
}

TEST(MpegEmbedVerify, StreamsOfDifferentLengthEndTheComparison)
{
    // The same pictures, the last one 2 MiB longer in the second stream.
    const size_t extra = size_t(2) << 20;
    const Bytes short_input = h264_ts(ramp(4));
    const Bytes long_input = h264_ts(ramp(4), {}, extra);
    auto short_out = embed_bytes(short_input, kTs188, kCues);
    auto long_out = embed_bytes(long_input, kTs188, kCues);
    ASSERT_TRUE(short_out && long_out);
    // The scan comes from the short stream while the output was made from the long one. Captions
    // and audio agree in both, so the length of the video must be the one problem found.
    auto report = verify_bytes(short_input, short_out->scan, long_out->output);
    ASSERT_TRUE(report) << report.error().display();
    ASSERT_EQ(report->problems.size(), 1u) << problems_text(*report);
    EXPECT_EQ(report->problems[0],
              fmt::format("the video elementary streams differ in length ({} more bytes in the "
                          "output)",
                          extra));
    // The other way round, the output ends first. Only the first finding is pinned here, as
    // further ones may follow it.
    report = verify_bytes(long_input, long_out->scan, short_out->output);
    ASSERT_TRUE(report) << report.error().display();
    ASSERT_FALSE(report->problems.empty());
    EXPECT_EQ(report->problems[0],
              fmt::format("the video elementary streams differ in length ({} more bytes in the "
                          "input)",
                          extra));
}

TEST(MpegEmbedVerify, ProgramStreamNonVideoBytes)
{
    std::vector<Bytes> pes;
    for (uint16_t i = 0; i < 3; ++i) {
        pes.push_back(tsb::pes(0xE0, 900000 + i * kFrame, mpeg2_picture(i, i == 0, es::Structure::Frame)));
        pes.push_back(tsb::pes(0xC0, 900000 + i * kFrame, Bytes(64, uint8_t(i))));
    }
    const Bytes input = tsb::program_stream(pes);
    auto embedded = embed_bytes(input, kPs, kCues);
    ASSERT_TRUE(embedded) << embedded.error().display();
    auto report = verify_bytes(input, embedded->scan, embedded->output);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->problems.empty()) << problems_text(*report);
    Bytes damaged = embedded->output;
    // The last PES carries 64 bytes of audio. Flipping a single bit there leaves the packet
    // structure as it was.
    damaged[damaged.size() - 10] ^= 1; // in the last audio packet
    report = verify_bytes(input, embedded->scan, damaged);
    ASSERT_TRUE(report);
    ASSERT_EQ(report->problems.size(), 1u);
    EXPECT_NE(report->problems[0].find("(packs, other streams) differs in the output"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Damaged input

TEST(MpegEmbedMutations, DamagedStreamsFailCleanly)
{
    const Bytes ts = h264_ts(ramp(6), {}, 300);
    std::vector<Bytes> pes;
    for (uint16_t i = 0; i < 4; ++i) {
        pes.push_back(tsb::pes(0xE0, 900000 + i * kFrame, mpeg2_picture(i, i == 0, es::Structure::Frame)));
        pes.push_back(tsb::pes(0xC0, 900000 + i * kFrame, Bytes(64, uint8_t(i))));
    }
    const Bytes ps = tsb::program_stream(pes);
    size_t verified = 0;
    for (const auto& [input, kind] : {std::pair{ts, kTs188}, std::pair{ps, kPs}}) {
        // The fixed seed makes the 150 mutations repeat from run to run, so a failure can be
        // reproduced.
        orv::test::for_each_mutation(input, 0x5EED, 150, [&](const orv::test::MutationBytes& damaged) {
            auto embedded = embed_bytes(damaged, kind, kCues, true);
            // Refusing a damaged stream is a valid outcome. What this test rules out is a crash or
            // a hang on the way there.
            if (!embedded)
                return;
            auto report = verify_bytes(damaged, embedded->scan, embedded->output);
            if (report && report->problems.empty())
                ++verified;
        });
    }
    // Without this the test would also pass if every mutation were refused before the rewriting
    // and verifying code had run.
    EXPECT_GT(verified, 0u) << "some damage leaves a stream that can still be embedded";
}

} // namespace
