#pragma once
/// How waveform levels are stored and where waveform samples lie in time.
///
/// A level (a peak or an RMS value, linear amplitude, 1.0 full scale) is kept
/// as one byte on a dB scale: 0 is silence (−96 dBFS or lower), 1 to 255
/// cover the range just above −96 dBFS up to 0 dBFS, and anything above full
/// scale reads 255. Positions are per-channel sample indexes counted from
/// the first sample of the first decoded block; gaps in the audio's time
/// stamps are not reflected, samples are counted one after the other.

#include <cstdint>
#include <optional>

namespace orv::audio::waveform {

/// The floor of the level scale, dBFS: byte 0 is this or lower.
inline constexpr float kLevelFloorDb = -96.0f;

/// The byte of a linear amplitude: 0 when `x` is not above 0 (NaN included)
/// or at most −96 dBFS, else 1 to 255 in equal dB steps.
uint8_t amplitude_to_byte(float x);

/// The amplitude a byte stands for: 0 for 0, 1.0 for 255, about 1.655e-5 for 1.
float byte_to_amplitude(uint8_t b);

/// The RMS byte of two equal stretches whose RMS bytes are `a` and `b`: the
/// power mean of their amplitudes.
uint8_t merge_rms(uint8_t a, uint8_t b);

/// Media time in seconds of position `p`: start_time + p / rate, with an
/// absent start time taken as 0 and a rate of 0 as 1.
double position_to_seconds(uint64_t p, uint32_t rate, std::optional<double> start_time);

/// The fractional position of media time `t`: rate × (t − start_time), with
/// the same conventions. Negative before the first sample.
double seconds_to_position(double t, uint32_t rate, std::optional<double> start_time);

} // namespace orv::audio::waveform
