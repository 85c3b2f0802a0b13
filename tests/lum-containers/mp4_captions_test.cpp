#include "lum-containers/mp4/captions.h"

#include <gtest/gtest.h>

#include <tuple>

#include "lum-containers/mp4/source.h"
#include "lum-core/cdp.h"
#include "support/drain.h"
#include "support/mp4_builder.h"

namespace {

using namespace lum;
using namespace lum::mp4;
namespace b = orv::test::mp4;
using b::Triplet;

std::vector<CcTriplet> cc_of(const Bytes& cdp_bytes)
{
    const auto cdp = cdp::parse_cdp(cdp_bytes);
    EXPECT_TRUE(cdp) << (cdp ? "" : to_string(cdp.error()));
    return cdp && cdp->cc_data ? *cdp->cc_data : std::vector<CcTriplet>{};
}

TEST(Mp4CaptionSample, PairsOfBothFieldsAndCcdp)
{
    // 5 bytes: two pairs and a stray byte; then one field 2 pair.
    const auto held =
        captions::read_caption_sample(b::cdat_sample({0x94, 0x20, 0xC1, 0xC2, 0x99}, {0x15, 0x2C}));
    ASSERT_TRUE(held);
    EXPECT_FALSE(held->cdp);
    EXPECT_EQ(held->field1, (std::vector<CcTriplet>{{0xFC, 0x94, 0x20}, {0xFC, 0xC1, 0xC2}}));
    EXPECT_EQ(held->field2, (std::vector<CcTriplet>{{0xFD, 0x15, 0x2C}}));
    // More pairs than one frame's cc_count are kept: the sample may last
    // several frames.
    const auto many = captions::read_caption_sample(b::cdat_sample(b::Bytes(42, 0x80)));
    ASSERT_TRUE(many);
    EXPECT_EQ(many->field1.size(), 21u);

    const b::Bytes cdp = {0x96, 0x69, 0x0B, 0x5F, 0x43, 0x00, 0x00, 0x74, 0x00, 0x00, 0x00};
    // A ccdp atom wins over earlier pairs and is returned as it stands.
    // The CDP is a view into the sample, which must outlive it.
    const b::Bytes sample = b::concat({b::cdat_sample({1, 2}), b::ccdp_sample(cdp)});
    const auto got = captions::read_caption_sample(sample);
    ASSERT_TRUE(got && got->cdp);
    EXPECT_EQ(b::Bytes(got->cdp->begin(), got->cdp->end()), cdp);
    const auto none = captions::read_caption_sample(b::box("free", {1, 2, 3}));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    const auto bad = captions::read_caption_sample(b::Bytes{0, 0, 0, 50, 'c', 'd', 'a', 't'});
    EXPECT_EQ(bad.error().display(), "invalid box: 'cdat' at 0 declares 50 bytes but 8 are available");
}

TEST(Mp4CaptionSample, SharedFramesCount)
{
    const std::vector<sei::SampleRef> refs = {
        {1, 0, 1, {}}, {1, 0, 1, {}}, {2, 0, 1, {}}, {2, 0, 1, {}}, {2, 0, 1, {}}};
    EXPECT_EQ(captions::count_shared_frames(refs), 3u);
    EXPECT_EQ(captions::count_shared_frames(std::span(refs).first(1)), 0u);
}

/// A source over a file of video (or caption) samples, one per frame.
struct SourceRun {
    std::vector<CaptionFrame> frames;
    std::vector<std::string> errors;
    std::vector<std::string> notes;
};

/// Each sample on frame i lasting one frame, unless `placed` gives its frame
/// and the frames it lasts.
SourceRun run_source(const std::vector<b::Bytes>& samples, sei::SampleKind kind,
                     FrameRate rate = FrameRate::Fps29_97, std::optional<uint64_t> input_len = std::nullopt,
                     const std::vector<std::pair<uint64_t, uint32_t>>& placed = {})
{
    b::Bytes file;
    sei::Mp4CaptionsSetup setup;
    for (size_t i = 0; i < samples.size(); ++i) {
        const auto [frame, frames] = i < placed.size() ? placed[i] : std::pair<uint64_t, uint32_t>{i, 1};
        setup.samples.push_back({frame, file.size(), uint32_t(samples[i].size()),
                                 Timecode{false, 1, 0, 0, uint8_t(frame)}, frames});
        file = b::concat({file, samples[i]});
    }
    setup.input_len = input_len;
    setup.input = std::make_unique<io::MemoryReader>(file);
    setup.kind = kind;
    setup.rate = rate;
    setup.notes = extract::make_note_list();
    auto notes = setup.notes;
    sei::Mp4Captions source(std::move(setup));
    SourceRun run;
    orv::test::DrainedSource drained = orv::test::drain_source(source, 1000);
    run.frames = std::move(drained.frames);
    run.errors = std::move(drained.errors);
    run.notes = notes->snapshot();
    return run;
}

/// The 608 pairs of each frame of a run: (frame, field 1 pairs, field 2 pairs).
std::vector<std::tuple<uint64_t, size_t, size_t>> pairs_per_frame(const SourceRun& run)
{
    std::vector<std::tuple<uint64_t, size_t, size_t>> out;
    for (const CaptionFrame& frame : run.frames) {
        size_t f1 = 0, f2 = 0;
        for (const CcTriplet& t : cc_of(frame.cdp))
            (t[0] == 0xFC ? f1 : t[0] == 0xFD ? f2 : f1) += t != kPaddingTriplet;
        out.emplace_back(frame.frame_index, f1, f2);
    }
    return out;
}

TEST(Mp4CaptionSource, PairsOfALongSampleGoOutAtTheLine21Rate)
{
    using Frames = std::vector<std::tuple<uint64_t, size_t, size_t>>;
    const b::Bytes pairs25(50, 0x80), pairs3(6, 0x80), pairs45(90, 0x80), pairs6(12, 0x80);
    // One pair per field and frame at 29.97, over the frames the sample lasts.
    auto run = run_source({b::cdat_sample(pairs25, pairs3)}, sei::SampleKind::CaptionTrack,
                          FrameRate::Fps29_97, std::nullopt, {{100, 60}});
    Frames want;
    for (uint64_t f = 100; f < 125; ++f)
        want.emplace_back(f, 1, f < 103 ? 1 : 0);
    EXPECT_EQ(pairs_per_frame(run), want);
    EXPECT_EQ(run.frames[3].timecode, (Timecode{false, 1, 0, 3, 13})) << "100 + 3 frames at 29.97";
    EXPECT_TRUE(run.notes.empty());

    // The next sample comes first: the last frame before it takes what is
    // left, up to the cc_count of 20, and the rest is dropped and counted.
    run = run_source({b::cdat_sample(pairs25), b::cdat_sample(pairs45), b::cdat_sample(pairs3)},
                     sei::SampleKind::CaptionTrack, FrameRate::Fps29_97, std::nullopt,
                     {{0, 60}, {10, 60}, {12, 1}});
    want = {};
    for (uint64_t f = 0; f < 9; ++f)
        want.emplace_back(f, 1, 0);
    want.insert(want.end(), {{9, 16, 0}, {10, 1, 0}, {11, 20, 0}, {12, 3, 0}});
    EXPECT_EQ(pairs_per_frame(run), want);
    ASSERT_EQ(run.notes.size(), 1u);
    EXPECT_EQ(run.notes[0],
              "1 caption sample(s) held more 608 byte pairs than the frames before the next sample "
              "can carry at 29.97 fps; 24 pair(s) were dropped");

    // What is left on a sample's last frame is carried on, up to the cc_count
    // a frame, until the next sample. A sample without a duration (FFmpeg's
    // muxer writes the last one so) keeps the line 21 rate to its last pair.
    // Nothing is dropped either way.
    for (const uint32_t last_lasts : {0u, 3u}) {
        run = run_source({b::cdat_sample(pairs6), b::cdat_sample(b::Bytes(90, 0x80))},
                         sei::SampleKind::CaptionTrack, FrameRate::Fps29_97, std::nullopt,
                         {{0, 2}, {40, last_lasts}});
        want = {{0, 1, 0}, {1, 5, 0}};
        if (last_lasts)
            want.insert(want.end(), {{40, 1, 0}, {41, 1, 0}, {42, 20, 0}, {43, 20, 0}, {44, 3, 0}});
        else
            for (uint64_t f = 40; f < 85; ++f)
                want.emplace_back(f, 1, 0);
        EXPECT_EQ(pairs_per_frame(run), want) << "last sample lasting " << last_lasts;
        EXPECT_TRUE(run.notes.empty()) << "last sample lasting " << last_lasts;
    }

    // At 25 fps the pairs keep the 29.97 slots: one or two per frame.
    run = run_source({b::cdat_sample(pairs6)}, sei::SampleKind::CaptionTrack, FrameRate::Fps25, std::nullopt,
                     {{0, 50}});
    EXPECT_EQ(pairs_per_frame(run), (Frames{{0, 1, 0}, {1, 2, 0}, {2, 1, 0}, {3, 1, 0}, {4, 1, 0}}));
}

std::vector<Triplet> valid_608(size_t n)
{
    std::vector<Triplet> out;
    for (size_t i = 0; i < n; ++i)
        out.push_back({0xFC, uint8_t(0x80 + i % 64), uint8_t(0xC0 + i % 32)});
    return out;
}

TEST(Mp4CaptionSource, SeiSamplesCarryTheExcessOn)
{
    // 30 triplets at 29.97 (20 a frame): 20 go out, 10 wait for the next frame.
    // Then 70 at the last frame: 20 out, 40 carried, 10 dropped; the carry
    // drains into extra frames after the last sample (the first of which is
    // over-full again).
    const auto run = run_source({b::h264_sample(valid_608(30)), b::h264_sample(std::nullopt),
                                 b::h264_sample(std::nullopt), b::h264_sample(valid_608(70))},
                                sei::SampleKind::H264Sei);
    ASSERT_TRUE(run.errors.empty()) << run.errors.front();
    std::vector<uint64_t> indexes;
    for (const auto& f : run.frames)
        indexes.push_back(f.frame_index);
    EXPECT_EQ(indexes, (std::vector<uint64_t>{0, 1, 3, 4, 5}));
    const auto all = valid_608(70);
    EXPECT_EQ(cc_of(run.frames[1].cdp)[0], valid_608(30)[20]);
    EXPECT_EQ(cc_of(run.frames[1].cdp)[10], kPaddingTriplet);
    EXPECT_EQ(cc_of(run.frames[3].cdp)[0], all[20]);
    EXPECT_EQ(cc_of(run.frames[4].cdp)[19], all[59]);
    EXPECT_EQ(to_string(run.frames[4].timecode), "01:00:00:05");
    // Consecutive sequence counters across all frames.
    for (size_t i = 0; i < run.frames.size(); ++i)
        EXPECT_EQ(cdp::parse_cdp(run.frames[i].cdp)->sequence_counter, i);
    EXPECT_EQ(run.notes,
              (std::vector<std::string>{
                  "3 frame(s) had more cc_data than 29.97 fps allows (20 triplets); the excess was moved "
                  "to the following frames, and 10 triplet(s) were dropped"}));
}

TEST(Mp4CaptionSource, AccessUnitScanRules)
{
    b::Bytes zero_length;
    b::put_u32(zero_length, 0);
    const auto run = run_source(
        {
            {},                                                     // size 0: nothing
            b::h264_sample(valid_608(2), /*sei_after_slice=*/true), // SEI after the slice is not read
            b::concat({zero_length, b::h264_sample(valid_608(3))}), // a zero length is stepped over
            {0, 0, 0},                                              // too short for a NAL: nothing
        },
        sei::SampleKind::H264Sei);
    ASSERT_TRUE(run.errors.empty()) << run.errors.front();
    ASSERT_EQ(run.frames.size(), 1u);
    EXPECT_EQ(run.frames[0].frame_index, 2u);
    EXPECT_EQ(cc_of(run.frames[0].cdp)[2], valid_608(3)[2]);

    const auto hevc = run_source({b::hevc_sample(valid_608(4))}, sei::SampleKind::HevcSei, FrameRate::Fps25);
    ASSERT_EQ(hevc.frames.size(), 1u);
    EXPECT_EQ(cc_of(hevc.frames[0].cdp).size(), 24u);
    EXPECT_EQ(cc_of(hevc.frames[0].cdp)[3], valid_608(4)[3]);
}

TEST(Mp4CaptionSource, SampleFailuresAreWrappedAndConsumed)
{
    b::Bytes runs_past;
    b::put_u32(runs_past, 100);
    runs_past.push_back(0x06);
    const b::Bytes big_caption(70000, 0);
    const b::Bytes bad_atom = {0, 0, 0, 100, 'c', 'd', 'a', 't'};
    const auto run =
        run_source({bad_atom, b::cdat_sample({0x94, 0x20}), big_caption}, sei::SampleKind::CaptionTrack);
    ASSERT_EQ(run.errors.size(), 2u);
    EXPECT_EQ(run.errors[0],
              "invalid sample: frame 0: invalid box: 'cdat' at 0 declares 100 bytes but 8 are available");
    EXPECT_EQ(run.errors[1], "invalid sample: frame 2: invalid caption sample: 70000 bytes");
    ASSERT_EQ(run.frames.size(), 1u);
    EXPECT_EQ(run.frames[0].frame_index, 1u);

    const auto video = run_source({runs_past, b::h264_sample(valid_608(1))}, sei::SampleKind::H264Sei);
    ASSERT_EQ(video.errors.size(), 1u);
    EXPECT_EQ(video.errors[0],
              "invalid sample: frame 0: invalid access unit: NAL at 0 runs past the end of its sample");
    EXPECT_EQ(video.frames.size(), 1u);

    const auto cut =
        run_source({b::cdat_sample({1, 2})}, sei::SampleKind::CaptionTrack, FrameRate::Fps29_97, 5);
    ASSERT_EQ(cut.errors.size(), 1u);
    EXPECT_EQ(cut.errors[0],
              "invalid sample: frame 0: invalid file: cut short: this sample, at byte 0, is past its "
              "end (byte 5)");
}

} // namespace
