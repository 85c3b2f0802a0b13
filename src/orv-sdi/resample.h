#pragma once
/// Sample-rate conversion of decoded audio to the 48 kHz of SDI embedded
/// audio: a polyphase windowed-sinc filter of 48 taps (Kaiser window,
/// β = 8.6) with L = 48000 / g phases, g = gcd(input rate, output rate).
/// Output frame n sits at input position M × n / L; each phase is
/// normalised to unit gain at DC. Equal rates pass samples through.
///
/// Samples are interleaved 32-bit floats, full scale ±1.0. The input buffer
/// starts with 24 frames of silence so that the first output frame lies on
/// input frame 0; consumed input is dropped after every call, so the buffer
/// never holds much more than the filter window and the last block.
///
/// Threads: a plain value, used by one thread (the playout thread).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orv::sdi::resample {

/// Filter taps per phase.
inline constexpr size_t kTaps = 48;
/// Kaiser window shape.
inline constexpr double kKaiserBeta = 8.6;
/// Passband edge as a fraction of the lower Nyquist frequency.
inline constexpr double kPassband = 0.94;

class Resampler {
public:
    /// A converter from `input_rate` to `output_rate` Hz for `channels`
    /// interleaved channels (taken as at least 1; a rate of 0 as 1).
    Resampler(uint32_t input_rate, uint32_t output_rate, size_t channels);

    /// Consumes `input` (whole frames; a trailing partial frame is ignored)
    /// and appends every output frame that can now be computed.
    void process(std::span<const float> input, std::vector<float>& output);
    /// At the end of the input: appends the remaining outputs (48 frames of
    /// silence pushed through the filter). Nothing in pass-through.
    void flush(std::vector<float>& output);

    bool pass_through() const { return pass_through_; }
    size_t channels() const { return channels_; }
    uint64_t phases() const { return l_; }     ///< L
    uint64_t decimation() const { return m_; } ///< M
    /// L × 48 coefficients, phase after phase; empty in pass-through.
    std::span<const float> table() const { return table_; }
    /// Output frames produced so far.
    uint64_t produced() const { return n_; }
    /// Input frames currently buffered.
    size_t buffered_frames() const { return buffer_.size() / channels_; }

private:
    std::vector<float> table_;
    std::vector<float> buffer_;
    size_t channels_ = 1;
    uint64_t l_ = 1;
    uint64_t m_ = 1;
    int64_t base_ = 0;
    uint64_t n_ = 0;
    bool pass_through_ = true;
};

/// The zeroth-order modified Bessel function of the first kind by its power
/// series (terms until one falls below 1e-12 of the running sum, at most 49).
double bessel_i0(double x);

/// The double-precision coefficients of one phase before normalisation, for
/// the ratio L / M.
std::vector<double> phase_coefficients(uint64_t l, uint64_t m, uint64_t phase);

} // namespace orv::sdi::resample
