/*
 * Converts linear amplitudes to bytes on a dB scale and back, and sample positions to media time
 * and back.
 */
#include "orv-audio/waveform/levels.h"

#include <algorithm>
#include <cmath>

namespace orv::audio::waveform {

namespace {

constexpr float kLevelSteps = 255.0f;

double effective_rate(uint32_t rate)
{
    return double(std::max<uint32_t>(rate, 1));
}

} // namespace

uint8_t amplitude_to_byte(float x)
{
    if (!(x > 0.0f))
        return 0;
    const float db = 20.0f * std::log10(x);
    if (db <= kLevelFloorDb)
        return 0;
    // 0.5 is about -6.02 dB, which gives 89.98 / 96 · 255, rounded to 239. The lower clamp keeps a
    // level just above the floor from rounding to 0, the byte for silence.
    const float scaled = ((std::min(db, 0.0f) - kLevelFloorDb) / -kLevelFloorDb) * kLevelSteps;
    return uint8_t(std::clamp(std::lround(scaled), 1L, 255L));
}

float byte_to_amplitude(uint8_t b)
{
    if (b == 0)
        return 0.0f;
    const float db = float(b) / kLevelSteps * -kLevelFloorDb + kLevelFloorDb;
    return std::pow(10.0f, db / 20.0f);
}

uint8_t merge_rms(uint8_t a, uint8_t b)
{
    // Bytes are logarithmic, so they are averaged as powers: 255 and 0 give amplitude 0.707, byte
    // 247.
    const double first = byte_to_amplitude(a);
    const double second = byte_to_amplitude(b);
    return amplitude_to_byte(float(std::sqrt(0.5 * (first * first + second * second))));
}

double position_to_seconds(uint64_t p, uint32_t rate, std::optional<double> start_time)
{
    return start_time.value_or(0.0) + double(p) / effective_rate(rate);
}

double seconds_to_position(double t, uint32_t rate, std::optional<double> start_time)
{
    return effective_rate(rate) * (t - start_time.value_or(0.0));
}

} // namespace orv::audio::waveform
