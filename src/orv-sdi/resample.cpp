/*
 * Converts interleaved audio between two sample rates with a filter table computed once in the
 * constructor. process() appends input to a buffer, computes each output frame whose 48-frame
 * window is filled, then drops the frames no later output needs. The buffer, base_ and n_ carry
 * over between calls, so a stream may be cut into blocks of any size. flush() comes last, as its
 * silence enters the same history.
 */
#include "orv-sdi/resample.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

#include "lum-base/checked.h"

namespace orv::sdi::resample {
namespace {

// The filter reaches 23 frames before and 24 after the output position.
constexpr int64_t kTapsBefore = 23;
constexpr int64_t kHalfWidth = 24;
constexpr size_t kBesselTerms = 49;
constexpr double kBesselTolerance = 1e-12;

using u128 = lum::uint128;

} // namespace

// Each term follows from the one before by the factor (x/2)² / j², which avoids separate powers
// and factorials. For x = 2 the terms run 1, 1, 1/4, 1/36.
double bessel_i0(double x)
{
    const double quarter = (x / 2) * (x / 2);
    double sum = 1.0;
    double term = 1.0;
    for (size_t j = 1; j <= kBesselTerms; ++j) {
        term = term * quarter / (double(j) * double(j));
        sum += term;
        if (term < kBesselTolerance * sum)
            break;
    }
    return sum;
}

std::vector<double> phase_coefficients(uint64_t l, uint64_t m, uint64_t phase)
{
    // The cutoff is in cycles per input frame. It drops when the rate is lowered, to keep out
    // aliases: 96000 to 48000 Hz gives 0.94 × 0.5 × 1/2 = 0.235.
    const double fc = kPassband * 0.5 * std::min(double(l) / double(m), 1.0);
    const double omega = 2 * std::numbers::pi * fc;
    const double i0_beta = bessel_i0(kKaiserBeta);
    std::vector<double> taps(kTaps);
    for (size_t k = 0; k < kTaps; ++k) {
        const double t = double(k) - double(kTapsBefore) - double(phase) / double(l);
        // At t = 0 the quotient would be 0/0; its limit there is 2 × fc.
        const double h = std::abs(t) < 1e-9 ? 2 * fc : std::sin(omega * t) / (std::numbers::pi * t);
        const double u = t / double(kHalfWidth);
        const double w = std::abs(u) >= 1 ? 0.0 : bessel_i0(kKaiserBeta * std::sqrt(1 - u * u)) / i0_beta;
        taps[k] = h * w;
    }
    return taps;
}

Resampler::Resampler(uint32_t input_rate, uint32_t output_rate, size_t channels)
    : channels_(std::max<size_t>(channels, 1))
{
    const uint64_t in = std::max<uint32_t>(input_rate, 1);
    // Zero rates are raised to 1 before the divisions here and in process().
    const uint64_t out = std::max<uint32_t>(output_rate, 1);
    const uint64_t g = std::max<uint64_t>(std::gcd(in, out), 1);
    l_ = out / g;
    m_ = in / g;
    pass_through_ = in == out;
    if (pass_through_)
        return;
    table_.reserve(l_ * kTaps);
    for (uint64_t p = 0; p < l_; ++p) {
        const std::vector<double> taps = phase_coefficients(l_, m_, p);
        // The raw sums differ slightly from phase to phase; dividing by them keeps the level from
        // varying with the output position.
        const double sum = std::accumulate(taps.begin(), taps.end(), 0.0);
        for (double c : taps)
            table_.push_back(float(c / sum));
    }
    buffer_.assign(size_t(kHalfWidth) * channels_, 0.0f);
    // base_ is the input frame number of the buffer's first frame, negative while the leading
    // silence is held.
    base_ = -kHalfWidth;
}

void Resampler::process(std::span<const float> input, std::vector<float>& output)
{
    const size_t whole = input.size() / channels_ * channels_;
    if (pass_through_) {
        output.insert(output.end(), input.begin(), input.begin() + ptrdiff_t(whole));
        return;
    }
    buffer_.insert(buffer_.end(), input.begin(), input.begin() + ptrdiff_t(whole));
    const int64_t frames = int64_t(buffer_.size() / channels_);
    const size_t c = channels_;
    auto position = [&] {
        // The product is taken in 128 bits because M × n can outgrow 64 in a long stream.
        const u128 mn = u128(m_) * n_;
        return std::pair{int64_t(mn / l_), uint64_t(mn % l_)};
    };
    auto [l, phase] = position();
    // The window ends at input frame l + 24, which must be present. The first output therefore
    // needs 25 input frames: -24 + 49 = 25.
    while (base_ + frames >= l + kHalfWidth + 1) {
        const float* taps = table_.data() + phase * kTaps;
        const float* x = buffer_.data() + size_t(l - kTapsBefore - base_) * c;
        for (size_t i = 0; i < c; ++i) {
            float sum = 0.0f;
            // Taps are taken in pairs but added in plain order, so kTaps must be even.
            for (size_t k = 0; k < kTaps; k += 2)
                sum = (sum + taps[k] * x[k * c + i]) + taps[k + 1] * x[(k + 1) * c + i];
            output.push_back(sum);
        }
        // The next output's position, M × n ÷ L, without dividing anew.
        ++n_;
        // For 44100 to 48000 Hz, L = 160 and M = 147: phase 147 becomes 294, which moves l on by 1
        // and leaves phase 134.
        phase += m_;
        l += int64_t(phase / l_);
        phase %= l_;
    }
    const int64_t keep_from = l - kTapsBefore;
    if (keep_from > base_) {
        // When the next window starts beyond the buffer, only the frames present are dropped and
        // base_ catches up in later calls.
        const int64_t drop = std::min<int64_t>(keep_from - base_, frames);
        buffer_.erase(buffer_.begin(), buffer_.begin() + ptrdiff_t(size_t(drop) * c));
        base_ += drop;
    }
}

void Resampler::flush(std::vector<float>& output)
{
    if (pass_through_)
        return;
    const std::vector<float> silence(kTaps * channels_, 0.0f);
    process(silence, output);
}

} // namespace orv::sdi::resample
