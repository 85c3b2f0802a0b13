// The output callback, driven directly: device layouts, rate conversion and
// playback rate, snippets, underruns, mute, peaks, the recorded frames and
// the audio clock.

#include <cmath>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

#include "orv-audio/lib/output.h"
#include "player_support.h"

namespace orv::audio {
namespace {

using R = ChannelRole;
using namespace std::chrono_literals;

const SteadyClock::time_point kT0 = SteadyClock::time_point() + 1000s;

/// A player's state with `roles`, and a callback context for it.
struct Rig {
    explicit Rig(std::vector<ChannelRole> roles, uint32_t file_rate = 48000, uint32_t device_rate = 48000,
                 uint32_t device_channels = 2)
        : shared(std::make_shared<SharedAudio>())
    {
        AudioChoice monitored = test::mono_channels(roles.size());
        for (size_t i = 0; i < roles.size(); ++i)
            monitored.channels[i].role = roles[i];
        shared->state = make_state(test::mono_channels(roles.size()), monitored);
        context = make_output_context(shared, file_rate, device_rate, device_channels);
    }

    AudioState& state() { return shared->state; }

    /// Appends `frames` frames whose channel c holds value(frame index, c).
    void feed(uint64_t frames, const std::function<float(uint64_t, size_t)>& value)
    {
        for (uint64_t k = 0; k < frames; ++k) {
            AudioFrame frame{};
            for (size_t c = 0; c < state().channel_count; ++c)
                frame[c] = value(fed + k, c);
            state().ring.push_back(frame);
        }
        fed += frames;
    }

    std::vector<float> pull(size_t frames, SteadyClock::time_point now = kT0)
    {
        std::vector<float> buffer(frames * context.device_channels, -7.0f);
        output_callback(context, buffer, now);
        return buffer;
    }

    std::shared_ptr<SharedAudio> shared;
    OutputContext context;
    uint64_t fed = 0;
};

float constant(float v, uint64_t, size_t)
{
    return v;
}

TEST(OutputLayout, MonoGetsTheAverageAndWideDevicesSilenceTheirOtherChannels)
{
    for (const uint32_t device_channels : {1u, 2u, 6u}) {
        SCOPED_TRACE(device_channels);
        Rig rig({R::Left, R::Right}, 48000, 48000, device_channels);
        rig.feed(16, [](uint64_t, size_t c) { return c == 0 ? 0.5f : 0.25f; });
        rig.state().volume = 0.5f;
        rig.state().playing = true;
        const auto out = rig.pull(4);
        for (size_t f = 0; f < 4; ++f) {
            const auto frame = std::span(out).subspan(f * device_channels, device_channels);
            if (device_channels == 1) {
                EXPECT_FLOAT_EQ(frame[0], (0.5f + 0.25f) * 0.5f * 0.5f);
                continue;
            }
            EXPECT_FLOAT_EQ(frame[0], 0.25f);
            EXPECT_FLOAT_EQ(frame[1], 0.125f);
            for (size_t k = 2; k < device_channels; ++k)
                EXPECT_EQ(frame[k], 0.0f);
        }
    }
}

TEST(OutputLayout, SamplesShortOfAWholeFrameAreZeroed)
{
    Rig rig({R::Mono}, 48000, 48000, 2);
    rig.feed(16, std::bind_front(constant, 0.5f));
    rig.state().playing = true;
    std::vector<float> buffer(7, -7.0f);
    output_callback(rig.context, buffer, kT0);
    EXPECT_EQ(buffer[6], 0.0f);
    EXPECT_EQ(rig.state().ring.size(), 13u);
    EXPECT_DOUBLE_EQ(rig.state().buffer_seconds, 3.0 / 48000);
}

TEST(OutputLayout, TheFoldedSumIsLimitedBeforeTheVolume)
{
    Rig rig(std::vector<ChannelRole>(8, R::Mono));
    rig.feed(8, std::bind_front(constant, 0.2f));
    rig.state().volume = 0.5f;
    rig.state().playing = true;
    const auto out = rig.pull(2);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    EXPECT_FLOAT_EQ(out[1], 0.5f);
}

/// The read head moves by file rate / device rate × playback rate source
/// frames per device frame and interpolates linearly between the two
/// frames around it.
struct StepCase {
    uint32_t file_rate;
    uint32_t device_rate;
    double rate;
};

class OutputStep : public testing::TestWithParam<StepCase> {};

TEST_P(OutputStep, ReadHeadAdvancesAndInterpolates)
{
    const StepCase c = GetParam();
    Rig rig({R::Left}, c.file_rate, c.device_rate);
    const auto ramp = [](uint64_t i, size_t) { return float(i) / 16384.0f; };
    rig.feed(10000, ramp);
    rig.state().playing = true;
    rig.state().rate = c.rate;
    constexpr size_t kFrames = 1000;
    const auto out = rig.pull(kFrames);

    const double step = double(c.file_rate) / c.device_rate * c.rate;
    for (size_t f = 0; f < kFrames; ++f)
        ASSERT_NEAR(out[2 * f], f * step / 16384.0, 2e-6) << "device frame " << f;
    const double head = kFrames * step;
    const auto consumed = uint64_t(std::floor(head + 1e-9));
    EXPECT_EQ(rig.state().ring.size(), 10000 - consumed);
    EXPECT_NEAR(rig.state().frac, head - double(consumed), 1e-9);
    EXPECT_NEAR(rig.state().position, double(consumed) / c.file_rate, 1e-12);
    // The recorded frames are the source frames as decoded.
    ASSERT_EQ(rig.state().played.size(), consumed);
    for (size_t i = 0; i < consumed; ++i)
        ASSERT_EQ(rig.state().played[i], ramp(i, 0));
}

INSTANTIATE_TEST_SUITE_P(Output, OutputStep,
                         testing::Values(StepCase{48000, 48000, 1.0}, StepCase{44100, 48000, 1.0},
                                         StepCase{48000, 48000, 2.0}, StepCase{48000, 44100, 0.1},
                                         StepCase{96000, 48000, 4.0}));

TEST(OutputStep, EqualRatesNeverInterpolate)
{
    Rig rig({R::Left});
    rig.feed(100, [](uint64_t i, size_t) { return test::signal(i, 0); });
    rig.state().playing = true;
    const auto out = rig.pull(64);
    for (size_t f = 0; f < 64; ++f)
        ASSERT_EQ(out[2 * f], test::signal(f, 0));
    EXPECT_EQ(rig.state().frac, 0.0);
}

TEST(OutputMute, SilenceStillConsumesStampsAndMeters)
{
    for (const bool by_sdi : {false, true}) {
        SCOPED_TRACE(by_sdi ? "locally silenced" : "muted");
        Rig rig({R::Left, R::Right});
        rig.feed(100, [](uint64_t, size_t c) { return c == 0 ? -0.75f : 0.5f; });
        rig.state().playing = true;
        (by_sdi ? rig.state().local_silenced : rig.state().muted) = true;
        const auto out = rig.pull(40);
        EXPECT_TRUE(std::ranges::all_of(out, [](float s) { return s == 0.0f; }));
        EXPECT_EQ(rig.state().ring.size(), 60u);
        EXPECT_DOUBLE_EQ(rig.state().position, 40.0 / 48000);
        ASSERT_TRUE(rig.state().clock_anchor);
        EXPECT_EQ(rig.state().peaks[0], 0.75f);
        EXPECT_EQ(rig.state().peaks[1], 0.5f);
        EXPECT_EQ(rig.state().played.size(), 80u);
    }
}

TEST(OutputPeaks, ANanSampleLeavesThePeak)
{
    Rig rig({R::Left});
    // Frame 2 is not a number, and so is every value interpolated towards it.
    rig.feed(6, [](uint64_t i, size_t) { return i == 2 ? std::nanf("") : -0.25f; });
    rig.state().playing = true;
    rig.pull(3);
    EXPECT_EQ(rig.state().peaks[0], 0.25f);
}

// A sample that is not a finite number (a damaged stream, a decoder's
// overflow) is silence: for the device, for its neighbours' interpolation,
// and in the frames handed to the loudness meter.
TEST(OutputSamples, NotFiniteSamplesPlayAsSilence)
{
    const float nan = std::nanf("");
    const float inf = std::numeric_limits<float>::infinity();
    for (const uint32_t device_rate : {48000u, 44100u}) {
        SCOPED_TRACE(device_rate);
        Rig rig({R::Left, R::Right}, 48000, device_rate);
        rig.feed(12, [&](uint64_t i, size_t c) {
            if (i == 3 && c == 0)
                return nan;
            if (i == 5 && c == 1)
                return inf;
            if (i == 7 && c == 0)
                return -inf;
            return 0.5f;
        });
        rig.state().playing = true;
        const auto out = rig.pull(8);
        for (size_t k = 0; k < 8; ++k) {
            SCOPED_TRACE(k);
            ASSERT_TRUE(std::isfinite(out[2 * k]) && std::isfinite(out[2 * k + 1]));
            EXPECT_LE(out[2 * k], 0.5f);
            EXPECT_GE(out[2 * k], 0.0f);
            EXPECT_LE(out[2 * k + 1], 0.5f);
            EXPECT_GE(out[2 * k + 1], 0.0f);
        }
        if (device_rate == 48000) {
            // One source frame per device frame: exactly the silenced samples.
            EXPECT_EQ(out[2 * 3], 0.0f);
            EXPECT_EQ(out[2 * 5 + 1], 0.0f);
            EXPECT_EQ(out[2 * 7], 0.0f);
            EXPECT_EQ(out[2 * 2], 0.5f);
        }
        EXPECT_EQ(rig.state().peaks[0], 0.5f);
        EXPECT_EQ(rig.state().peaks[1], 0.5f);
        const auto& played = rig.state().played;
        ASSERT_GE(played.size(), 12u);
        EXPECT_TRUE(std::ranges::all_of(played, [](float s) { return s == 0.0f || s == 0.5f; }));
        EXPECT_EQ(played[2 * 3], 0.0f);
        EXPECT_EQ(played[2 * 5 + 1], 0.0f);
    }
}

TEST(OutputPlayed, StopsRecordingAtTwoSecondsOfFramesUntilTaken)
{
    Rig rig({R::Left, R::Right});
    rig.feed(kMaxPlayedFrames + 5000, std::bind_front(constant, 0.1f));
    rig.state().playing = true;
    for (int i = 0; i < 100; ++i)
        rig.pull(1000);
    EXPECT_EQ(rig.state().played.size(), 2 * kMaxPlayedFrames);
    EXPECT_EQ(rig.state().ring.size(), 1000u);
}

/// Scrub snippets: rate 1 whatever the playback rate, raised-cosine fades,
/// silence after the end without touching the ring.
TEST(OutputSnippet, FadesInAndOutAndEndsMidBuffer)
{
    Rig rig({R::Left});
    rig.feed(200, std::bind_front(constant, 0.5f));
    AudioState& state = rig.state();
    state.rate = 3.0; // ignored by snippets
    state.snippet_len = state.snippet_left = 10;
    state.fade_len = 4;
    const auto out = rig.pull(16);
    for (size_t f = 0; f < 10; ++f) {
        const double w = std::min(1.0, std::min<double>(f, 10.0 - f) / 4.0);
        const float gain = float(0.5 - 0.5 * std::cos(std::numbers::pi * w));
        EXPECT_FLOAT_EQ(out[2 * f], 0.5f * gain) << "frame " << f;
    }
    for (size_t f = 10; f < 16; ++f)
        EXPECT_EQ(out[2 * f], 0.0f) << "frame " << f;
    EXPECT_EQ(state.snippet_left, 0u);
    EXPECT_EQ(state.ring.size(), 190u);
    EXPECT_EQ(state.peaks[0], 0.0f);
    EXPECT_TRUE(state.played.empty());
    EXPECT_FALSE(state.clock_anchor);

    const auto after = rig.pull(16);
    EXPECT_TRUE(std::ranges::all_of(after, [](float s) { return s == 0.0f; }));
    EXPECT_EQ(state.ring.size(), 190u);
}

TEST(OutputSnippet, OneFrameSnippetIsSilentAndPausedOutputReadsNothing)
{
    Rig rig({R::Left});
    rig.feed(20, std::bind_front(constant, 0.9f));
    rig.state().snippet_len = rig.state().snippet_left = 1;
    const auto out = rig.pull(4);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(rig.state().ring.size(), 19u);
    rig.pull(4);
    EXPECT_EQ(rig.state().ring.size(), 19u);
}

/// A ring that runs dry while playing: the rest of the buffer is silent and
/// the read head runs on, so that the frames arriving later are skipped by
/// that amount; they are consumed before anything is interpolated, so the
/// output never leaves the range of the two source frames it reads.
TEST(OutputUnderrun, OwedFramesAreSkippedBeforeInterpolating)
{
    Rig rig({R::Mono}, 44100, 48000);
    // Alternating frames: reading past the two frames around the head would
    // extrapolate far outside 0.1 to 0.4.
    const auto ramp = [](uint64_t i, size_t) { return 0.1f + 0.3f * float(i % 2); };
    rig.feed(50, ramp);
    rig.state().playing = true;
    const double step = 44100.0 / 48000.0;

    const auto dry = rig.pull(512);
    EXPECT_TRUE(rig.state().ring.empty());
    for (size_t f = 60; f < 512; ++f)
        ASSERT_EQ(dry[2 * f], 0.0f);
    const double head = 512 * step; // source frames the read head has passed since 0
    EXPECT_NEAR(rig.state().position + rig.state().frac / 44100.0, head / 44100.0, 1e-9);

    // A buffer that starts with an empty ring moves nothing, not even the clock.
    const auto anchor = rig.state().clock_anchor;
    const double frac = rig.state().frac;
    rig.pull(256, kT0 + 1s);
    EXPECT_EQ(rig.state().frac, frac);
    ASSERT_TRUE(rig.state().clock_anchor);
    EXPECT_EQ(rig.state().clock_anchor->at, anchor->at);

    rig.feed(1000, ramp);
    rig.state().peaks.fill(0.0f);
    const auto resumed = rig.pull(256);
    float largest = 0.0f;
    for (uint64_t i = 50; i < rig.fed; ++i)
        largest = std::max(largest, ramp(i, 0));
    for (size_t f = 0; f < 256; ++f) {
        const double x = head + f * step; // source position being heard
        const auto a = uint64_t(x);
        const double expected = ramp(a, 0) + (ramp(a + 1, 0) - ramp(a, 0)) * (x - double(a));
        ASSERT_NEAR(resumed[2 * f], expected, 1e-5) << "device frame " << f;
    }
    EXPECT_LE(rig.state().peaks[0], largest);
    EXPECT_LT(rig.state().frac, 1.0);
}

TEST(OutputUnderrun, SnippetStarvedMidwayCountsTheFramesItSkips)
{
    Rig rig({R::Left});
    rig.feed(5, std::bind_front(constant, 0.5f));
    rig.state().snippet_len = rig.state().snippet_left = 100;
    rig.state().fade_len = 1;
    rig.pull(20); // 5 played, 15 owed
    EXPECT_EQ(rig.state().snippet_left, 95u);
    rig.feed(100, std::bind_front(constant, 0.5f));
    const auto out = rig.pull(200);
    // The 15 owed frames count against the snippet: 80 frames are left to hear.
    size_t heard = 0;
    for (size_t f = 0; f < 200; ++f)
        heard += out[2 * f] != 0.0f ? 1 : 0;
    EXPECT_EQ(heard, 80u);
    EXPECT_EQ(rig.state().snippet_left, 0u);
}

/// clock = b + (min(e, max(L, 0.001)) − L) × rate.
TEST(OutputClock, ReportsTheReadHeadLessOneBufferAndRunsAtTheRate)
{
    for (const double rate : {1.0, 2.0}) {
        SCOPED_TRACE(rate);
        Rig rig({R::Left});
        rig.feed(48000, std::bind_front(constant, 0.1f));
        rig.state().position = 10.0;
        rig.state().frac = 0.0;
        rig.state().playing = true;
        rig.state().rate = rate;
        EXPECT_FALSE(audio_clock(rig.state(), kT0));
        rig.pull(480, kT0); // 10 ms
        const double b = 10.0;
        const double latency = 0.01;
        ASSERT_TRUE(rig.state().clock_anchor);
        EXPECT_DOUBLE_EQ(rig.state().clock_anchor->media_seconds, b);
        EXPECT_NEAR(*audio_clock(rig.state(), kT0), b - latency * rate, 1e-12);
        EXPECT_NEAR(*audio_clock(rig.state(), kT0 + 4ms), b - 0.006 * rate, 1e-9);
        EXPECT_NEAR(*audio_clock(rig.state(), kT0 + 5s), b, 1e-12); // stops at b without callbacks
        EXPECT_NEAR(*audio_clock(rig.state(), kT0 - 1s), b - latency * rate, 1e-12); // earlier counts as 0
    }
}

TEST(OutputClock, StampsTheReadHeadIncludingItsFraction)
{
    Rig rig({R::Left}, 44100, 48000);
    rig.feed(1000, std::bind_front(constant, 0.1f));
    rig.state().playing = true;
    rig.pull(100, kT0);
    const double head = 100 * 44100.0 / 48000.0;
    rig.pull(100, kT0 + 2ms);
    EXPECT_NEAR(rig.state().clock_anchor->media_seconds, head / 44100.0, 1e-12);
    EXPECT_EQ(rig.state().clock_anchor->at, kT0 + 2ms);
}

TEST(OutputClock, WithoutABufferDurationRunsOnForOneMillisecond)
{
    AudioState state;
    state.clock_anchor = ClockAnchor{kT0, 3.0};
    state.buffer_seconds = 0.0;
    EXPECT_NEAR(*audio_clock(state, kT0 + 1s), 3.001, 1e-12);
}

} // namespace
} // namespace orv::audio
