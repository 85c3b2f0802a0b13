/*
 * Checks loudness scanning at three levels, using generated tones whose readings can be worked
 * out. The meter tests push samples straight into a ScanMeter, which collects 100 ms blocks and
 * gives its result on finish. The file tests write a WAV and run scan_file on the calling thread,
 * watching the shared state for progress and an atomic flag for cancelling. The last tests cover
 * the LoudnessScan handle: polling a started job until it is done, and setting the cancel flag
 * when the handle goes away.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "loudness_fixtures.h"
#include "orv-audio/loudness/scan.h"
#include "orv-media/error.h"
#include "support/samples.h"

namespace {

using namespace orv::audio::loudness;
using orv::media::ChannelRole;
using orv::test::loudness::append;
using orv::test::loudness::choice_of;
using orv::test::loudness::kSilent;
using orv::test::loudness::tone;
using orv::test::loudness::write_wav;

const auto kStereo = choice_of({ChannelRole::Left, ChannelRole::Right}, "Stereo");
// The order is the interleaving order of the samples, so index 2 is the centre and index 3 the LFE
// in the peaks checked below.
const auto kFivePointOne =
    choice_of({ChannelRole::Left, ChannelRole::Right, ChannelRole::Centre, ChannelRole::Lfe,
               ChannelRole::LeftSurround, ChannelRole::RightSurround},
              "5.1");

/// Feeds the meter in decoder-sized blocks and returns the result.
LoudnessResult measure(const orv::media::audio::AudioChoice& choice, const std::vector<float>& samples,
                       uint32_t rate = 48000, size_t block_frames = 1024)
{
    auto meter = ScanMeter::create(choice, rate);
    // The ASSERT macros need a function returning void, so a failed setup is recorded here and the
    // guard below leaves with an empty result.
    EXPECT_TRUE(meter);
    if (!meter)
        return {};
    // Counted in samples, not frames: 1024 stereo frames make 2048 samples. Each piece thus holds
    // whole frames, and the last one may be shorter.
    const size_t step = block_frames * choice.channels.size();
    for (size_t at = 0; at < samples.size(); at += step)
        EXPECT_TRUE(meter->add(std::span(samples).subspan(at, std::min(step, samples.size() - at))));
    return meter->finish("programme.wav");
}

// Writes interleaved samples as a 48 kHz WAV in the temporary directory. Tones passed in must be
// generated at 48000 too, or their duration and pitch would be off.
std::filesystem::path wav(const std::string& name, uint16_t channels, const std::vector<float>& samples)
{
    const auto path = orv::test::temp_dir() / name;
    EXPECT_TRUE(write_wav(path, 48000, channels, samples));
    return path;
}

TEST(ScanMeter, CurveHasOnePointPerTenthOfASecond)
{
    const auto result = measure(kStereo, tone(48000, {-23.0, -23.0}, 10.0));
    ASSERT_EQ(result.curve.size(), 100u);
    // A point carries the time at which its block ends, so the first is at 0.1 rather than 0, and
    // the hundredth at 10.0.
    EXPECT_DOUBLE_EQ(result.curve.front().seconds, 0.1);
    EXPECT_DOUBLE_EQ(result.curve.back().seconds, 10.0);
    EXPECT_DOUBLE_EQ(result.duration_seconds, 10.0);
    ASSERT_TRUE(result.integrated && result.loudness_range && result.momentary_max && result.short_term_max);
    EXPECT_NEAR(*result.integrated, -23.0, 0.1);
    EXPECT_NEAR(*result.momentary_max, -23.0, 0.1);
    EXPECT_NEAR(*result.short_term_max, -23.0, 0.1);
    EXPECT_NEAR(*result.loudness_range, 0.0, 0.05);
    EXPECT_EQ(result.choice_label, "Stereo");
    EXPECT_EQ(result.channel_labels, (std::vector<std::string>{"L Track 1 ch 1", "R Track 1 ch 2"}));
}

TEST(ScanMeter, WindowsEqualTheLibrarysOwn)
{
    // The scan builds momentary and short-term loudness from 100 ms blocks;
    // at every block boundary they must equal the library's 400 ms and 3 s
    // windows, also while those are still partly silence.
    std::vector<float> programme;
    // The second segment ends at 3.35 s, in the middle of a block, so one block mixes sound and
    // silence. The total of 8.05 s leaves half a block at the end, which must not yield a point.
    for (const auto& [level, seconds] : {std::pair{-30.0, 1.3}, {-12.0, 2.05}, {kSilent, 0.7}, {-20.0, 4.0}})
        append(programme, tone(48000, {level, level - 3.0}, seconds, 997.0));
    auto reference = new_meter(kStereo.channels, 48000, Measurements{.short_term = true});
    ASSERT_TRUE(reference);
    std::vector<CurvePoint> expected;
    // 4800 frames are 100 ms at 48 kHz, times two channels. The condition stops before an
    // incomplete last block.
    for (size_t at = 0; at + 4800 * 2 <= programme.size(); at += 4800 * 2) {
        ASSERT_TRUE(reference->add_frames(std::span(programme).subspan(at, 4800 * 2)));
        // Only the short-term value is compared later, so the time is left at zero.
        expected.push_back({0.0, present_if_finite(reference->short_term())});
    }
    // 777 does not divide 4800, so pieces straddle block boundaries and the meter has to split
    // them.
    const auto result = measure(kStereo, programme, 48000, 777);
    ASSERT_EQ(result.curve.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(result.curve[i].short_term.has_value(), expected[i].short_term.has_value()) << i;
        if (expected[i].short_term) {
            EXPECT_NEAR(*result.curve[i].short_term, *expected[i].short_term, 1e-9) << i;
        }
    }
    ASSERT_TRUE(result.momentary_max);
    // Sines at -12 and -15 dBFS: half the sum of their squared amplitudes.
    EXPECT_NEAR(*result.momentary_max, 10 * std::log10((std::pow(10, -1.2) + std::pow(10, -1.5)) / 2), 0.1);
}

TEST(ScanMeter, RangeStartsWithTheBlockThatEndsAtThreeSeconds)
{
    // A 44.1 kHz rate: the curve's times come from frame counts, 4410 frames
    // a block, and the point at 3 s still counts.
    struct Case {
        uint32_t rate;
        double seconds;
        bool range;
    };
    // 2.95 s completes only 29 blocks, so no short-term window is full and there is no range. At
    // 44.1 kHz, 30 blocks of 4410 frames are 132300 frames, exactly 3 s.
    for (const Case c : {Case{48000, 2.95, false}, Case{48000, 3.0, true}, Case{44100, 3.0, true}}) {
        const auto result = measure(kStereo, tone(c.rate, {-20.0, -20.0}, c.seconds), c.rate);
        EXPECT_EQ(result.loudness_range.has_value(), c.range) << c.rate << " " << c.seconds;
        if (result.loudness_range) {
            // A single short-term value counts here, so both ends of the range coincide and the
            // difference is exactly zero.
            EXPECT_EQ(*result.loudness_range, 0.0);
        }
    }
}

TEST(ScanMeter, ShorterThanOneBlock)
{
    // 2400 frames are half a block. Peaks do not wait for a complete block, so they are still
    // reported.
    const auto result = measure(kStereo, tone(48000, {-6.0, kSilent}, 0.05));
    EXPECT_TRUE(result.curve.empty());
    EXPECT_FALSE(result.momentary_max || result.short_term_max || result.loudness_range);
    EXPECT_FALSE(result.integrated); // no 400 ms gating block yet
    ASSERT_EQ(result.channel_true_peaks.size(), 2u);
    EXPECT_NEAR(result.channel_true_peaks[0], -6.0, 0.2);
    EXPECT_EQ(result.channel_true_peaks[1], kSilent);
}

TEST(ScanMeter, LfeHasAPeakButNoLoudness)
{
    // The LFE sits third, ahead of the centre, so a meter that assumed the usual 5.1 position
    // would leave out the wrong channel.
    const auto choice =
        choice_of({ChannelRole::Left, ChannelRole::Right, ChannelRole::Lfe, ChannelRole::Centre});
    const auto result = measure(choice, tone(48000, {kSilent, kSilent, -10.0, kSilent}, 2.0, 60.0));
    EXPECT_EQ(result.channel_labels[2], "LFE Track 1 ch 3");
    EXPECT_EQ(result.channel_labels[3], "C Track 1 ch 4");
    EXPECT_FALSE(result.integrated || result.momentary_max);
    EXPECT_NEAR(result.channel_true_peaks[2], -10.0, 0.2);
    EXPECT_EQ(result.channel_true_peaks[0], kSilent);
}

TEST(ScanMeter, SilenceMeasuresNothing)
{
    const auto result = measure(kStereo, std::vector<float>(48000 * 2 * 4, 0.0f));
    EXPECT_FALSE(result.integrated || result.loudness_range || result.momentary_max || result.short_term_max);
    EXPECT_EQ(result.channel_true_peaks, (std::vector<double>{kSilent, kSilent}));
    // Four seconds of silence still give 40 points, each without a value, so the curve keeps its
    // full length.
    ASSERT_EQ(result.curve.size(), 40u);
    for (const CurvePoint& point : result.curve)
        EXPECT_FALSE(point.short_term);
}

TEST(ScanFile, FivePointOneProgramme)
{
    // EBU Tech 3341 case 6: L and R at -28, C at -24, Ls and Rs at -30 dBFS
    // (LFE silent) read -23.0 LUFS.
    orv::media::init();
    const auto path = wav("case6.wav", 6, tone(48000, {-28.0, -28.0, -24.0, kSilent, -30.0, -30.0}, 20.0));
    SharedScanState state{ScanRunning{}};
    const std::atomic<bool> cancel{false};
    auto outcome = scan_file(path, kFivePointOne, std::nullopt, state, cancel);
    const auto* result = std::get_if<LoudnessResult>(&outcome);
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->integrated);
    // Surrounds weigh 1.41 in the sum: 2 × 0.001585 + 0.003981 + 2 × 1.41 × 0.001 = 0.00997. Half
    // of that is about -23.0 dB.
    EXPECT_NEAR(*result->integrated, -23.0, 0.1);
    EXPECT_EQ(result->channel_true_peaks[3], kSilent);
    EXPECT_NEAR(result->channel_true_peaks[2], -24.0, 0.2);
    EXPECT_DOUBLE_EQ(result->duration_seconds, 20.0);
    EXPECT_EQ(result->path, path);
    // Without a duration no progress is written.
    EXPECT_EQ(state.snapshot(), ScanState(ScanRunning{0.0}));
}

TEST(ScanFile, ProgressFollowsTheDurationAndStopsAtOne)
{
    orv::media::init();
    const auto path = wav("progress.wav", 2, tone(48000, {-20.0, -20.0}, 4.0));
    const std::atomic<bool> cancel{false};
    struct Case {
        std::optional<double> duration;
        double progress;
    };
    // The file lasts 4 s. A stated 8 s gives 4 / 8 = 0.5, and a stated 1 s would give 4 but is
    // held at 1. A zero or missing duration leaves progress at 0.
    for (const Case c : {Case{8.0, 0.5}, Case{1.0, 1.0}, Case{0.0, 0.0}, Case{std::nullopt, 0.0}}) {
        // A fresh state for each case keeps the progress of the previous one from showing through.
        SharedScanState state{ScanRunning{}};
        ASSERT_TRUE(
            std::holds_alternative<LoudnessResult>(scan_file(path, kStereo, c.duration, state, cancel)));
        // scan_file returns its outcome and leaves the state running, so this get must find
        // ScanRunning; another alternative would throw.
        const auto running = std::get<ScanRunning>(state.snapshot());
        EXPECT_DOUBLE_EQ(running.progress, c.progress) << c.duration.value_or(-1);
    }
}

TEST(ScanFile, FailuresAndCancel)
{
    orv::media::init();
    const auto path = wav("short.wav", 2, tone(48000, {-20.0, -20.0}, 1.0));
    SharedScanState state{ScanRunning{}};
    const std::atomic<bool> go{false};
    auto message = [&](const std::filesystem::path& p, const orv::media::audio::AudioChoice& choice) {
        auto outcome = scan_file(p, choice, std::nullopt, state, go);
        const auto* failed = std::get_if<ScanFailed>(&outcome);
        return failed ? failed->message : std::string("no failure");
    };
    EXPECT_EQ(message(orv::test::temp_dir() / "absent.wav", kStereo), "FFmpeg: No such file or directory");
    auto elsewhere = kStereo;
    // The WAV has a single stream, so index 3 cannot be found.
    elsewhere.channels[1].stream_index = 3;
    EXPECT_EQ(message(path, elsewhere), "FFmpeg: Stream not found");
    // The file is good here; an empty channel list is what makes the meter setup fail.
    EXPECT_EQ(message(path, {"nothing", {}}), "could not set up the loudness meter");

    // The flag is set before the scan starts, and the outcome must be ScanCancelled, neither a
    // result nor a failure.
    const std::atomic<bool> stop{true};
    EXPECT_TRUE(std::holds_alternative<ScanCancelled>(scan_file(path, kStereo, 1.0, state, stop)));
}

TEST(LoudnessScan, JobPublishesTheResultOnce)
{
    orv::media::init();
    const auto path = wav("job.wav", 2, tone(48000, {-23.0, -23.0}, 3.0));
    // The handle has to outlive the polling, because destroying it cancels the job.
    const LoudnessScan scan = start_scan(path, kStereo, 3.0);
    ScanState state = poll_scan(scan);
    // At most 10000 waits of 1 ms or more, so a stuck job fails the assertion below instead of
    // hanging the test.
    for (int i = 0; i < 10000 && std::holds_alternative<ScanRunning>(state); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        state = poll_scan(scan);
    }
    const auto* done = std::get_if<ScanDone>(&state);
    ASSERT_TRUE(done) << state.index();
    ASSERT_TRUE(done->result->integrated);
    EXPECT_NEAR(*done->result->integrated, -23.0, 0.1);
    // Polls share the one result.
    EXPECT_EQ(std::get<ScanDone>(poll_scan(scan)).result.get(), done->result.get());
}

TEST(LoudnessScan, DroppingTheHandleCancels)
{
    // No job runs here: the handle is built directly from a state and a flag, so the flags show
    // just what the handle does.
    auto state = std::make_shared<SharedScanState>(ScanRunning{});
    auto first = orv::captions::jobs::make_cancel_flag();
    auto second = orv::captions::jobs::make_cancel_flag();
    {
        LoudnessScan scan(state, first);
        EXPECT_FALSE(first->load());
        scan = LoudnessScan(state, second); // "Scan again" replaces the handle
        EXPECT_TRUE(first->load());
        EXPECT_FALSE(second->load());
        // A move hands over the duty to cancel without setting the flag. Leaving the block
        // destroys the new owner, and only then is the second flag set.
        LoudnessScan moved = std::move(scan);
        EXPECT_FALSE(second->load());
    }
    EXPECT_TRUE(second->load());
}

} // namespace
