#include "lum-containers/mp4/captions.h"

#include <gtest/gtest.h>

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

TEST(Mp4CaptionSample, PairsBecomeAPaddedCdp)
{
    captions::CaptionSampleContext context{65535, FrameRate::Fps29_97};
    // 5 bytes: two pairs and a stray byte; then one field 2 pair.
    const auto cdp =
        captions::parse_caption_sample(b::cdat_sample({0x94, 0x20, 0xC1, 0xC2, 0x99}, {0x15, 0x2C}), context);
    ASSERT_TRUE(cdp);
    ASSERT_TRUE(*cdp);
    const auto parsed = cdp::parse_cdp(**cdp).value();
    EXPECT_EQ(parsed.frame_rate, FrameRate::Fps29_97);
    EXPECT_TRUE(parsed.caption_service_active);
    EXPECT_EQ(parsed.sequence_counter, 65535);
    EXPECT_FALSE(parsed.time_code);
    std::vector<CcTriplet> expected = {{0xFC, 0x94, 0x20}, {0xFC, 0xC1, 0xC2}, {0xFD, 0x15, 0x2C}};
    expected.resize(20, kPaddingTriplet);
    EXPECT_EQ(*parsed.cc_data, expected);
    EXPECT_EQ(context.sequence_counter, 0); // wrapped
}

TEST(Mp4CaptionSample, CcdpAndEmptySamples)
{
    captions::CaptionSampleContext context{7, FrameRate::Fps25};
    const b::Bytes cdp = {0x96, 0x69, 0x0B, 0x5F, 0x43, 0x00, 0x00, 0x74, 0x00, 0x00, 0x00};
    // A ccdp atom wins over earlier pairs and is returned as it stands.
    const auto got =
        captions::parse_caption_sample(b::concat({b::cdat_sample({1, 2}), b::ccdp_sample(cdp)}), context);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(**got, cdp);
    EXPECT_EQ(context.sequence_counter, 7);
    const auto none = captions::parse_caption_sample(b::box("free", {1, 2, 3}), context);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_EQ(context.sequence_counter, 7);
    const auto bad = captions::parse_caption_sample(b::Bytes{0, 0, 0, 50, 'c', 'd', 'a', 't'}, context);
    EXPECT_EQ(bad.error().display(), "invalid box: 'cdat' at 0 declares 50 bytes but 8 are available");
}

TEST(Mp4CaptionSample, TooManyPairsAreRefused)
{
    const b::Bytes pairs21(42, 0x80), pairs25(50, 0x80);
    captions::CaptionSampleContext ntsc{0, FrameRate::Fps29_97};
    EXPECT_EQ(captions::parse_caption_sample(b::cdat_sample(pairs21), ntsc).error().display(),
              "invalid 608 caption sample: 21 cc_data triplets exceed the 20 allowed");
    captions::CaptionSampleContext film{0, FrameRate::Fps23_976};
    const auto ok = captions::parse_caption_sample(b::cdat_sample(pairs25), film);
    ASSERT_TRUE(ok && *ok);
    EXPECT_EQ(cc_of(**ok).size(), 25u);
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

SourceRun run_source(const std::vector<b::Bytes>& samples, sei::SampleKind kind,
                     FrameRate rate = FrameRate::Fps29_97, std::optional<uint64_t> input_len = std::nullopt)
{
    b::Bytes file;
    sei::Mp4CaptionsSetup setup;
    for (size_t i = 0; i < samples.size(); ++i) {
        setup.samples.push_back(
            {i, file.size(), uint32_t(samples[i].size()), Timecode{false, 1, 0, 0, uint8_t(i)}});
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
