#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "loudness_fixtures.h"
#include "orv-audio/loudness/live_meter.h"
#include "orv-audio/loudness/meter.h"

namespace {

using namespace orv::audio::loudness;
using orv::media::ChannelRole;
using orv::test::loudness::choice_of;
using orv::test::loudness::kSilent;
using orv::test::loudness::tone;

const auto kStereo = choice_of({ChannelRole::Left, ChannelRole::Right});
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

/// Feeds `samples` in pieces of about one user-interface frame (16 ms).
void push_in_frames(LiveMeter& meter, const std::vector<float>& samples, uint64_t key, size_t frame_samples)
{
    for (size_t at = 0; at < samples.size(); at += frame_samples) {
        const size_t n = std::min(frame_samples, samples.size() - at);
        meter.push(std::span(samples).subspan(at, n), key);
    }
}

TEST(LoudnessRange, GatesAndInterpolatedPercentiles)
{
    struct Case {
        std::vector<double> values;
        std::optional<double> range;
    };
    const Case cases[] = {
        {{}, std::nullopt},
        {{-80.0, -70.1, kSilent, kNaN}, std::nullopt},
        {{-70.0}, 0.0}, // exactly -70 passes the absolute gate
        {{-20.0, -30.0}, 8.5},
        // -45 lies below the relative gate (about -41.8) and drops out.
        {{-20.0, -45.0, -20.0}, 0.0},
        // 11 values -30 … -20: p10 = -29, p95 = -20.5.
        {{-25, -21, -29, -23, -27, -20, -30, -24, -22, -28, -26}, 8.5},
    };
    for (const Case& c : cases) {
        const auto range = loudness_range(c.values);
        ASSERT_EQ(range.has_value(), c.range.has_value()) << ::testing::PrintToString(c.values);
        if (range) {
            EXPECT_NEAR(*range, *c.range, 1e-9) << ::testing::PrintToString(c.values);
        }
    }
}

TEST(NewMeter, RefusesWhatTheLibraryCannotMeasure)
{
    EXPECT_TRUE(new_meter(kStereo.channels, 48000, kScanMeasurements));
    EXPECT_FALSE(new_meter({}, 48000, kScanMeasurements));
    EXPECT_FALSE(new_meter(kStereo.channels, 0, kScanMeasurements));
    EXPECT_FALSE(new_meter(kStereo.channels, 100'000'000, kScanMeasurements));
}

TEST(NewMeter, ChannelRolesWeighTheLoudness)
{
    // One channel of a -23 dBFS sine: as a centre (and a mono channel, which
    // is not dual mono) it reads 3 dB below the same tone on both sides of a
    // stereo pair; LFE is left out; a surround weighs +1.5 dB (BS.1770).
    struct Case {
        ChannelRole role;
        double expected;
    };
    const Case cases[] = {
        {ChannelRole::Left, -26.0},         {ChannelRole::Centre, -26.0}, {ChannelRole::Mono, -26.0},
        {ChannelRole::LeftSurround, -24.5}, {ChannelRole::Lfe, kSilent},
    };
    const auto signal = tone(48000, {-23.0}, 5.0);
    for (const Case& c : cases) {
        auto state = new_meter(choice_of({c.role}).channels, 48000, kScanMeasurements);
        ASSERT_TRUE(state);
        ASSERT_TRUE(state->add_frames(signal));
        if (std::isfinite(c.expected)) {
            EXPECT_NEAR(state->integrated(), c.expected, 0.1) << int(c.role);
        } else {
            EXPECT_FALSE(present_if_finite(state->integrated())) << int(c.role);
        }
        // Every channel keeps its true peak, measured or not.
        EXPECT_NEAR(peak_to_db(state->true_peak(0)), -23.0, 0.2);
    }
}

TEST(NewMeter, TruePeakLiesBetweenSamples)
{
    // A quarter-rate sine at 45°: every sample is 3 dB below the crest.
    for (const uint32_t rate : {44100u, 48000u, 96000u}) {
        auto signal = tone(rate, {-6.0}, 1.0, rate / 4.0, std::numbers::pi / 4);
        orv::test::loudness::fade(signal, 1, rate);
        auto state = new_meter(choice_of({ChannelRole::Centre}).channels, rate, kGatedMeasurements);
        ASSERT_TRUE(state);
        ASSERT_TRUE(state->add_frames(signal));
        EXPECT_LE(peak_to_db(state->true_peak(0)), -6.0 + 0.2) << rate;
        EXPECT_GE(peak_to_db(state->true_peak(0)), -6.0 - 0.4) << rate;
    }
}

// A decoded float stream can hold NaN and infinite samples. They are
// measured as silence: one bad run must not turn the whole file's true peak
// into "silent" or its loudness into nothing. The references are those of a
// stereo sine at -10.5 dBFS peak (EBU Tech 3341: a 997 Hz sine on both
// channels at 0 dBFS reads 0 LUFS).
TEST(NewMeter, SamplesThatAreNotFiniteAreMeasuredAsSilence)
{
    constexpr uint32_t kRate = 48000;
    constexpr double kLevel = -10.5;
    constexpr float kInf = std::numeric_limits<float>::infinity();
    for (const float bad : {float(kNaN), kInf, -kInf}) {
        SCOPED_TRACE(bad);
        auto signal = tone(kRate, {kLevel, kLevel}, 3.0, 997.0);
        orv::test::loudness::fade(signal, 2, kRate);
        for (size_t i = 2 * 20000; i < 2 * 20100; ++i)
            signal[i] = bad;
        auto state = new_meter(kStereo.channels, kRate, kScanMeasurements);
        ASSERT_TRUE(state);
        ASSERT_TRUE(state->add_frames(signal));
        for (uint32_t c = 0; c < 2; ++c) {
            ASSERT_TRUE(std::isfinite(state->true_peak(c))) << c;
            EXPECT_NEAR(peak_to_db(state->true_peak(c)), kLevel, 0.3) << c;
        }
        ASSERT_TRUE(std::isfinite(state->integrated()));
        EXPECT_NEAR(state->integrated(), kLevel, 0.2);
    }
}

TEST(LiveMeter, StartsEmpty)
{
    const LiveMeter meter(kStereo.channels, 48000);
    const LiveReadings& r = meter.readings();
    EXPECT_FALSE(r.momentary || r.short_term || r.integrated || r.loudness_range || r.true_peak_max ||
                 r.momentary_max || r.short_term_max);
    EXPECT_TRUE(r.channel_true_peaks.empty());
    EXPECT_EQ(r.measured_seconds, 0.0);
    EXPECT_TRUE(meter.history().empty());
    EXPECT_FALSE(meter.key());
    EXPECT_TRUE(meter.has_fast_state() && meter.has_gated_state());
    EXPECT_EQ(meter.channels(), 2u);
}

TEST(LiveMeter, BlocksAreATenthOfASecondInFrames)
{
    struct Case {
        uint32_t rate;
        size_t block;
    };
    for (const Case c : {Case{48000, 4800}, Case{44100, 4410}, Case{11025, 1102}}) {
        LiveMeter meter(kStereo.channels, c.rate);
        const auto signal = tone(c.rate, {-20.0, -20.0}, 20.0 * c.block / c.rate, 440.0);
        meter.push(std::span(signal).first((c.block - 1) * 2), 0);
        EXPECT_TRUE(meter.history().empty()) << c.rate;
        meter.push(std::span(signal).subspan((c.block - 1) * 2, 2), 0);
        ASSERT_EQ(meter.history().size(), 1u) << c.rate;
        EXPECT_TRUE(meter.history().front()) << c.rate;
        meter.push(std::span(signal).subspan(c.block * 2), 0);
        EXPECT_EQ(meter.history().size(), 20u) << c.rate;
        EXPECT_NEAR(meter.readings().measured_seconds, 20.0 * c.block / c.rate, 1e-9);
    }
}

TEST(LiveMeter, SteadyToneMeetsTheReferenceLevel)
{
    // EBU Tech 3341 case 1: 1 kHz at -23 dBFS in both channels reads
    // -23.0 LUFS momentary, short-term and integrated.
    LiveMeter meter(kStereo.channels, 48000);
    const auto signal = tone(48000, {-23.0, -23.0}, 10.0);
    push_in_frames(meter, std::vector(signal.begin(), signal.begin() + 143999 * 2), 1, 800 * 2);
    // The block that ends at 3 s is the first whose value enters the range.
    EXPECT_TRUE(meter.range_values().empty());
    EXPECT_FALSE(meter.readings().loudness_range);
    push_in_frames(meter, std::vector(signal.begin() + 143999 * 2, signal.end() - 800 * 2), 1, 800 * 2);
    meter.push(std::span(signal).last(800 * 2), 1); // the channel peaks are of this push
    const LiveReadings& r = meter.readings();
    ASSERT_TRUE(r.momentary && r.short_term && r.integrated && r.loudness_range && r.true_peak_max);
    EXPECT_NEAR(*r.momentary, -23.0, 0.1);
    EXPECT_NEAR(*r.short_term, -23.0, 0.1);
    EXPECT_NEAR(*r.integrated, -23.0, 0.1);
    EXPECT_NEAR(*r.short_term_max, -23.0, 0.1);
    EXPECT_NEAR(*r.momentary_max, -23.0, 0.1);
    EXPECT_NEAR(*r.loudness_range, 0.0, 0.05);
    EXPECT_NEAR(*r.true_peak_max, -23.0, 0.2);
    ASSERT_EQ(r.channel_true_peaks.size(), 2u);
    EXPECT_NEAR(r.channel_true_peaks[1], -23.0, 0.2);
    EXPECT_EQ(meter.range_values().size(), 71u); // blocks 30 to 100
    EXPECT_EQ(meter.history().size(), 100u);
}

TEST(LiveMeter, SilenceGivesNoReadings)
{
    LiveMeter meter(kStereo.channels, 48000);
    const std::vector<float> silence(48000 * 2, 0.0f);
    push_in_frames(meter, silence, 0, 800 * 2);
    const LiveReadings& r = meter.readings();
    EXPECT_FALSE(r.momentary || r.short_term || r.integrated || r.true_peak_max || r.momentary_max);
    ASSERT_EQ(r.channel_true_peaks.size(), 2u);
    EXPECT_EQ(r.channel_true_peaks[0], kSilent);
    EXPECT_EQ(r.channel_true_peaks[1], kSilent);
    ASSERT_EQ(meter.history().size(), 10u);
    for (const auto& entry : meter.history())
        EXPECT_FALSE(entry);
}

TEST(LiveMeter, HistoryKeepsTwoMinutes)
{
    LiveMeter meter(choice_of({ChannelRole::Mono}).channels, 48000);
    meter.push(std::vector<float>(4800, 0.0f), 0); // one silent block, the oldest
    meter.push(tone(48000, {-20.0}, 120.0), 0);
    ASSERT_EQ(meter.history().size(), LiveMeter::kHistoryBlocks);
    EXPECT_TRUE(meter.history().front()); // the silent block was dropped
}

TEST(LiveMeter, SeekRestartsTheWindowsButNotTheGatedReadings)
{
    LiveMeter meter(kStereo.channels, 48000);
    push_in_frames(meter, tone(48000, {-20.0, -20.0}, 5.0), 4, 1600);
    const LiveReadings before = meter.readings();
    const size_t ranged = meter.range_values().size();
    ASSERT_TRUE(before.integrated && before.true_peak_max && before.short_term);

    // The first push after the seek already reads from fresh windows.
    meter.push(std::vector<float>(1600, 0.0f), 5);
    EXPECT_FALSE(meter.readings().momentary);
    EXPECT_FALSE(meter.readings().short_term);
    EXPECT_EQ(meter.readings().channel_true_peaks[0], kSilent);
    EXPECT_EQ(meter.readings().integrated, before.integrated);
    EXPECT_EQ(meter.readings().true_peak_max, before.true_peak_max);
    EXPECT_EQ(meter.readings().momentary_max, before.momentary_max);

    // Values enter the range only 3 s after the seek.
    push_in_frames(meter, tone(48000, {-20.0, -20.0}, 2.9), 5, 1600);
    EXPECT_EQ(meter.range_values().size(), ranged);
    push_in_frames(meter, tone(48000, {-20.0, -20.0}, 0.2), 5, 1600);
    EXPECT_GT(meter.range_values().size(), ranged);
    EXPECT_NEAR(meter.readings().measured_seconds, 5.0 + 1600 / 2 / 48000.0 + 3.1, 1e-9);
}

TEST(LiveMeter, ChannelPeaksCoverTheWholePush)
{
    // A push whose loud start lies in one block and whose quiet rest fills
    // the next: the loud start is still in the channel's peak.
    LiveMeter meter(kStereo.channels, 48000);
    meter.push(std::vector<float>(4000 * 2, 0.0f), 0);
    auto push = tone(48000, {-6.0, kSilent}, 400 / 48000.0, 1000.0);
    push.resize(push.size() + (400 + 2400) * 2, 0.0f);
    meter.push(push, 0);
    ASSERT_EQ(meter.history().size(), 1u);
    // The burst's abrupt edges overshoot its -6 dBFS a little.
    EXPECT_GT(meter.readings().channel_true_peaks[0], -6.2);
    EXPECT_LT(meter.readings().channel_true_peaks[0], -5.0);
    EXPECT_EQ(meter.readings().channel_true_peaks[1], kSilent);
}

TEST(LiveMeter, ResetClearsReadingsAndKeepsTheKey)
{
    LiveMeter meter(kStereo.channels, 48000);
    push_in_frames(meter, tone(48000, {-20.0, -20.0}, 4.0), 7, 1600);
    ASSERT_TRUE(meter.readings().loudness_range);
    meter.reset();
    EXPECT_EQ(meter.key(), 7u);
    const LiveReadings& r = meter.readings();
    EXPECT_FALSE(r.momentary || r.short_term || r.integrated || r.loudness_range || r.true_peak_max ||
                 r.momentary_max || r.short_term_max);
    EXPECT_TRUE(r.channel_true_peaks.empty());
    EXPECT_EQ(r.measured_seconds, 0.0);
    EXPECT_TRUE(meter.history().empty() && meter.range_values().empty());

    // The measurement starts afresh: quieter audio sets new maxima, and the
    // first range value again waits 3 s.
    push_in_frames(meter, tone(48000, {-30.0, -30.0}, 2.9), 7, 1600);
    ASSERT_TRUE(meter.readings().momentary_max && meter.readings().integrated);
    EXPECT_NEAR(*meter.readings().momentary_max, -30.0, 0.1);
    EXPECT_NEAR(*meter.readings().integrated, -30.0, 0.1);
    EXPECT_TRUE(meter.range_values().empty());
}

TEST(LiveMeter, WorksWithoutStates)
{
    // An empty channel list: both states refused, one sample per frame, and
    // every completed block leaves an absent history entry.
    LiveMeter meter({}, 48000);
    EXPECT_FALSE(meter.has_fast_state() || meter.has_gated_state());
    EXPECT_EQ(meter.channels(), 1u);
    meter.push(std::vector<float>(9600, 0.5f), 0);
    ASSERT_EQ(meter.history().size(), 2u);
    EXPECT_FALSE(meter.history()[0] || meter.history()[1]);
    EXPECT_FALSE(meter.readings().integrated || meter.readings().momentary);
    EXPECT_TRUE(meter.readings().channel_true_peaks.empty());
    EXPECT_NEAR(meter.readings().measured_seconds, 0.2, 1e-12);
}

TEST(LiveMeter, ShortPushOnlyTakesTheKey)
{
    LiveMeter meter(kStereo.channels, 48000);
    meter.push(std::vector<float>{0.5f}, 3);
    EXPECT_EQ(meter.key(), 3u);
    EXPECT_EQ(meter.readings().measured_seconds, 0.0);
    EXPECT_TRUE(meter.readings().channel_true_peaks.empty());
}

} // namespace
