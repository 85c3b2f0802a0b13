#include "orv-audio/loudness/true_peak.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace orv::audio::loudness {

namespace {

/// ITU-R BS.1770-4 Annex 2: 48 kHz material is oversampled 4× to 192 kHz;
/// the standard's example filter has 12 taps per phase, this one 16 for a
/// flatter passband up to 20 kHz at 48 kHz.
constexpr uint32_t kTargetRate = 192000;
constexpr uint32_t kMaxFactor = 4;
constexpr size_t kTapsPerPhase = 16;
constexpr double kKaiserBeta = 6.0;

uint32_t oversampling(uint32_t sample_rate)
{
    uint32_t factor = 1;
    while (factor < kMaxFactor && uint64_t(sample_rate) * factor < kTargetRate)
        factor *= 2;
    return factor;
}

double bessel_i0(double x)
{
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 32; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

/// A Kaiser-windowed sinc with its cut-off at the input's Nyquist frequency,
/// each phase scaled to unit gain at DC so that steady levels read exactly.
std::vector<float> interpolation_taps(uint32_t factor)
{
    // Centred on a tap of phase 0, which therefore passes the input samples
    // unchanged; the other phases lie between them.
    const size_t length = kTapsPerPhase * factor;
    const double centre = static_cast<double>(length / 2);
    std::vector<double> h(length);
    for (size_t m = 0; m < length; ++m) {
        const double x = (static_cast<double>(m) - centre) / factor;
        const double sinc = x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
        const double r = (static_cast<double>(m) - centre) / centre;
        h[m] = sinc * bessel_i0(kKaiserBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / bessel_i0(kKaiserBeta);
    }
    // Reorder as tap k of phase p at k · factor + p (input index runs
    // backwards in k), normalising every phase.
    std::vector<float> taps(length);
    for (uint32_t p = 0; p < factor; ++p) {
        double sum = 0.0;
        for (size_t k = 0; k < kTapsPerPhase; ++k)
            sum += h[k * factor + p];
        for (size_t k = 0; k < kTapsPerPhase; ++k)
            taps[(kTapsPerPhase - 1 - k) * factor + p] = static_cast<float>(h[k * factor + p] / sum);
    }
    return taps;
}

/// The largest absolute output of all phases over `input`, which holds
/// kTapsPerPhase − 1 samples of history before the new ones.
template <uint32_t Factor>
float oversampled_peak(std::span<const float> input, std::span<const float> taps)
{
    float peak = 0.0f;
    const size_t outputs = input.size() - (kTapsPerPhase - 1);
    for (size_t n = 0; n < outputs; ++n) {
        std::array<float, Factor> acc{};
        for (size_t k = 0; k < kTapsPerPhase; ++k) {
            const float x = input[n + k];
            for (uint32_t p = 0; p < Factor; ++p)
                acc[p] += taps[k * Factor + p] * x;
        }
        for (uint32_t p = 0; p < Factor; ++p)
            peak = std::max(peak, std::abs(acc[p]));
    }
    return peak;
}

} // namespace

TruePeak::TruePeak(uint32_t channels, uint32_t sample_rate)
    : channels_(channels), factor_(oversampling(sample_rate)), taps_(interpolation_taps(factor_)),
      history_(size_t(channels) * (kTapsPerPhase - 1), 0.0f), peak_(channels, 0.0), last_peak_(channels, 0.0)
{
}

void TruePeak::add(std::span<const float> interleaved)
{
    for (uint32_t c = 0; c < channels_; ++c)
        add_channel(interleaved, c);
}

void TruePeak::add_channel(std::span<const float> interleaved, uint32_t channel)
{
    const size_t frames = interleaved.size() / channels_;
    const size_t kept = kTapsPerPhase - 1;
    float* history = history_.data() + size_t(channel) * kept;
    work_.resize(kept + frames);
    std::copy(history, history + kept, work_.begin());
    for (size_t i = 0; i < frames; ++i)
        work_[kept + i] = interleaved[i * channels_ + channel];
    std::copy(work_.end() - static_cast<std::ptrdiff_t>(kept), work_.end(), history);

    float peak = 0.0f;
    switch (factor_) {
    case 4: peak = oversampled_peak<4>(work_, taps_); break;
    case 2: peak = oversampled_peak<2>(work_, taps_); break;
    default: peak = oversampled_peak<1>(work_, taps_); break;
    }
    last_peak_[channel] = peak;
    peak_[channel] = std::max(peak_[channel], double(peak));
}

} // namespace orv::audio::loudness
