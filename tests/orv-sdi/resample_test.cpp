// The 48 kHz resampler: its filter table, its timing and a tone through it.

#include <cmath>
#include <numbers>
#include <numeric>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "orv-sdi/resample.h"

namespace {

using orv::sdi::resample::Resampler;

/// Amplitude of the `freq` component of `x` (one channel of `channels`),
/// by the Goertzel recurrence over a whole number of periods.
double tone_amplitude(const std::vector<float>& x, size_t channels, size_t channel, double freq, double rate,
                      size_t first, size_t count)
{
    const double w = 2 * std::numbers::pi * freq / rate;
    double s1 = 0, s2 = 0;
    for (size_t i = first; i < first + count; ++i) {
        const double s = double(x[i * channels + channel]) + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
    return 2 * std::sqrt(power) / double(count);
}

std::vector<float> tone(double freq, double rate, size_t frames, std::vector<double> levels)
{
    std::vector<float> out;
    for (size_t i = 0; i < frames; ++i)
        for (double level : levels)
            out.push_back(float(level * std::sin(2 * std::numbers::pi * freq * double(i) / rate)));
    return out;
}

TEST(ResamplerTable, PhasesAndRatiosFollowTheRates)
{
    struct Case {
        uint32_t rate;
        uint64_t l;
        uint64_t m;
    };
    for (const Case c :
         {Case{44100, 160, 147}, Case{96000, 1, 2}, Case{32000, 3, 2}, Case{22050, 320, 147}}) {
        SCOPED_TRACE(c.rate);
        const Resampler r(c.rate, 48000, 2);
        EXPECT_FALSE(r.pass_through());
        EXPECT_EQ(r.phases(), c.l);
        EXPECT_EQ(r.decimation(), c.m);
        ASSERT_EQ(r.table().size(), c.l * 48);
        for (uint64_t p = 0; p < c.l; ++p) {
            const auto taps = r.table().subspan(p * 48, 48);
            const double sum = std::accumulate(taps.begin(), taps.end(), 0.0);
            EXPECT_NEAR(sum, 1.0, 1e-5) << "phase " << p;
        }
    }
    EXPECT_TRUE(Resampler(48000, 48000, 2).table().empty());
}

TEST(ResamplerTable, KaiserWindowUsesTheModifiedBesselFunction)
{
    for (double x : {0.0, 0.5, 1.0, 4.3, 8.6})
        EXPECT_NEAR(orv::sdi::resample::bessel_i0(x), std::cyl_bessel_i(0.0, x),
                    1e-9 * std::cyl_bessel_i(0.0, x))
            << x;
    // The passband edge is 0.94 of the lower Nyquist frequency: at 44.1 kHz
    // fc = 0.47, so the centre tap of phase 0 is 2 × fc before windowing.
    const auto taps = orv::sdi::resample::phase_coefficients(160, 147, 0);
    EXPECT_DOUBLE_EQ(taps[23], 2 * 0.47);
    EXPECT_EQ(taps[47], 0.0); // t = 24 lies on the window's edge
}

TEST(Resampler, EqualRatesPassSamplesThrough)
{
    Resampler r(48000, 48000, 2);
    const std::vector<float> in = {0.1f, -0.2f, 0.3f, 1.5f, -1.0f};
    std::vector<float> out;
    r.process(in, out);
    r.flush(out);
    EXPECT_EQ(out, std::vector<float>(in.begin(), in.begin() + 4)); // the odd sample is no whole frame
}

TEST(Resampler, OutputFrameSitsOnItsInputPosition)
{
    // Output frame n lies at input position 147 n / 160: an impulse at input
    // frame 147 comes out centred on output frame 160, with no delay.
    Resampler r(44100, 48000, 1);
    std::vector<float> in(1000, 0.0f);
    in[147] = 1.0f;
    std::vector<float> out;
    r.process(in, out);
    r.flush(out);
    const auto peak = std::max_element(out.begin(), out.end()) - out.begin();
    EXPECT_EQ(peak, 160);
    // The flush's 48 silent frames release every output whose window ends
    // by then: positions up to input frame 1023, n ≤ 1114.
    EXPECT_EQ(out.size(), 1115u);
}

TEST(Resampler, BlockSizesDoNotChangeTheOutput)
{
    const std::vector<float> in = tone(997, 44100, 20000, {0.7, -0.3});
    std::vector<float> whole;
    {
        Resampler r(44100, 48000, 2);
        r.process(in, whole);
        r.flush(whole);
    }
    std::vector<float> pieces;
    Resampler r(44100, 48000, 2);
    std::mt19937 rng(7);
    for (size_t at = 0; at < in.size();) {
        const size_t n = std::min<size_t>(2 * (rng() % 700), in.size() - at);
        r.process(std::span(in).subspan(at, n), pieces);
        at += n;
    }
    r.flush(pieces);
    EXPECT_EQ(pieces, whole);
    EXPECT_LT(r.buffered_frames(), 100u); // consumed input is not kept
}

TEST(Resampler, ToneKeepsPitchAndLevel)
{
    struct Case {
        uint32_t rate;
        double freq;
    };
    for (const Case c : {Case{44100, 1000}, Case{32000, 440}, Case{96000, 10000}}) {
        SCOPED_TRACE(c.rate);
        Resampler r(c.rate, 48000, 2);
        std::vector<float> out;
        r.process(tone(c.freq, c.rate, c.rate, {0.5, 0.25}), out);
        // One second of input gives one second at 48 kHz; measure 0.5 s in
        // the middle: the levels are kept and nothing moved the pitch.
        ASSERT_GE(out.size() / 2, 47000u);
        EXPECT_NEAR(tone_amplitude(out, 2, 0, c.freq, 48000, 12000, 24000), 0.5, 0.5 * 0.005);
        EXPECT_NEAR(tone_amplitude(out, 2, 1, c.freq, 48000, 12000, 24000), 0.25, 0.25 * 0.005);
    }
}

} // namespace
