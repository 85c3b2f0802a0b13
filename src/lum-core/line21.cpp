#include "lum-core/line21.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

namespace lum::line21 {
namespace {

// CEA-608 line 21 at 720 samples per row: 26.8125 samples per bit (the bit
// rate is 32 times the line rate, the row 53.33 µs at 13.5 MHz sampling).
constexpr float kSamplesPerBitAt720 = 26.8125f;
constexpr float kReferenceRow = 720.0f;
constexpr int kMinSwing = 24;           ///< Flatter rows hold no waveform.
constexpr size_t kRunInMaxSpacings = 6; ///< A 7-cycle run-in has 6 spacings.
constexpr size_t kRunInMinSpacings = 5;
constexpr float kSpacingLow = 0.8f;
constexpr float kSpacingHigh = 1.2f;
// From the run-in's last rising edge to the rising edge of the start bit
// (run-in, two zero start bits, a one): nominally two bit periods.
constexpr float kStartGapLow = 1.8f;
constexpr float kStartGapHigh = 3.2f;
constexpr int kDataBits = 16;

struct Row {
    std::span<const uint8_t> s;
    float threshold; ///< K, halfway between the row's extremes.
};

/// The level at a bit centre, over three samples; nothing outside the row.
std::optional<int> sample_bit(const Row& row, float position)
{
    const float index = std::round(position); // halves away from zero
    if (!(index >= 1.0f) || index + 1.0f >= float(row.s.size()))
        return std::nullopt;
    const auto i = size_t(index);
    const float mean = (float(row.s[i - 1]) + float(row.s[i]) + float(row.s[i + 1])) / 3.0f;
    return mean > row.threshold ? 1 : 0;
}

/// Sub-sample position where the rising edge detected at `i` crossed K.
float crossing(const Row& row, size_t i)
{
    const float k = row.threshold;
    size_t j = i;
    while (j > 0) {
        --j;
        if (float(row.s[j]) < k && float(row.s[j + 1]) >= k)
            break;
    }
    const float a = float(row.s[j]), b = float(row.s[j + 1]);
    const float f = b <= a ? 0.0f : std::clamp((k - a) / (b - a), 0.0f, 1.0f);
    return float(j) + f;
}

/// Rising edges, with hysteresis of h around K so that noise on a level does
/// not count as an edge.
std::vector<float> rising_edges(const Row& row, float hysteresis)
{
    std::vector<float> edges;
    const float k = row.threshold;
    bool high = float(row.s[0]) >= k;
    for (size_t i = 1; i < row.s.size(); ++i) {
        const float v = float(row.s[i]);
        if (high) {
            if (v <= k - hysteresis)
                high = false;
        } else if (v >= k + hysteresis) {
            edges.push_back(crossing(row, i));
            high = true;
        }
    }
    return edges;
}

struct RunIn {
    size_t last;  ///< Index of the run-in's last edge.
    float period; ///< Measured bit period P.
};

std::optional<RunIn> find_run_in(const std::vector<float>& edges, float expected_period)
{
    const auto good = [&](size_t i) {
        const float spacing = edges[i + 1] - edges[i];
        return spacing >= kSpacingLow * expected_period && spacing <= kSpacingHigh * expected_period;
    };
    size_t k = 0;
    while (edges.size() >= k + kRunInMaxSpacings) {
        size_t count = 0;
        while (count < kRunInMaxSpacings && k + count + 1 < edges.size() && good(k + count))
            ++count;
        if (count >= kRunInMinSpacings) {
            const size_t last = k + count;
            return RunIn{last, (edges[last] - edges[k]) / float(count)};
        }
        // Resume at the later edge of the first bad spacing.
        k += count + 1;
    }
    return std::nullopt;
}

/// The byte of data bits `first` to `first` + 7, least significant first;
/// data bit m is centred at O + (m + 1.5) P.
std::optional<uint8_t> read_byte(const Row& row, float o, float period, int first)
{
    unsigned value = 0;
    for (int bit = 0; bit < 8; ++bit) {
        const auto level = sample_bit(row, o + (float(first + bit) + 1.5f) * period);
        if (!level)
            return std::nullopt;
        value |= unsigned(*level) << bit;
    }
    return uint8_t(value);
}

} // namespace

std::optional<Line21Pair> decode_line(std::span<const uint8_t> samples)
{
    if (samples.size() < kMinRowSamples)
        return std::nullopt;
    const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end());
    const int swing = int(*hi) - int(*lo);
    if (swing < kMinSwing)
        return std::nullopt;

    const Row row{samples, (float(*hi) + float(*lo)) / 2.0f};
    const float hysteresis = float(swing) / 8.0f;
    const float expected_period = float(samples.size()) * kSamplesPerBitAt720 / kReferenceRow;

    const std::vector<float> edges = rising_edges(row, hysteresis);
    const auto run_in = find_run_in(edges, expected_period);
    if (!run_in || run_in->last + 1 >= edges.size())
        return std::nullopt;
    const float n = edges[run_in->last];
    const float o = edges[run_in->last + 1];
    const float p = run_in->period;
    if (o - n < kStartGapLow * p || o - n > kStartGapHigh * p)
        return std::nullopt;

    // Start bits 0, 0, 1: O is the rising edge into the third.
    if (sample_bit(row, o - 1.5f * p) != 0 || sample_bit(row, o - 0.5f * p) != 0 ||
        sample_bit(row, o + 0.5f * p) != 1)
        return std::nullopt;

    static_assert(kDataBits == 16);
    const auto byte1 = read_byte(row, o, p, 0);
    const auto byte2 = read_byte(row, o, p, 8);
    if (!byte1 || !byte2)
        return std::nullopt;
    return Line21Pair{*byte1, *byte2, std::popcount(*byte1) % 2 == 1, std::popcount(*byte2) % 2 == 1};
}

} // namespace lum::line21
