#pragma once
/// True-peak measurement after ITU-R BS.1770-4 Annex 2: each channel is
/// oversampled by a polyphase interpolation filter and the largest absolute
/// value of the oversampled signal is its true peak.
///
/// The filter: 4× below 96 kHz (192 kHz for 48 kHz material, as the standard
/// asks), 2× below 192 kHz, none above; a Kaiser-windowed sinc (β = 6) with
/// its cut-off at the input's Nyquist frequency and 16 taps per phase, where
/// the standard's example has 12, for a flatter passband up to 20 kHz at
/// 48 kHz; each phase is scaled to unit gain at DC, and phase 0 passes the
/// samples themselves. The interpolated values run 8 input samples behind,
/// so those between the last 8 samples of an `add` are counted by the next.
/// Like any 4× meter it reads the peaks of energy near Nyquist low (clipped
/// full-band noise by a dB or more); on the EBU Tech 3341 true-peak signals
/// and on band-limited programme it agrees with libebur128's oversampler to
/// a few hundredths of a dB.
///
/// Units: linear amplitude, 1.0 is full scale. Owned by a `MeterState`; one
/// thread at a time. `add` allocates only while its pieces grow.

#include <cstdint>
#include <span>
#include <vector>

namespace orv::audio::loudness {

class TruePeak {
public:
    /// For `channels` interleaved channels at `sample_rate` Hz; every peak 0.
    TruePeak(uint32_t channels, uint32_t sample_rate);

    /// Adds interleaved frames; `last_peak` then covers these frames only.
    void add(std::span<const float> interleaved);

    /// Linear; since the start and over the last `add`.
    double peak(uint32_t channel) const { return peak_[channel]; }
    double last_peak(uint32_t channel) const { return last_peak_[channel]; }

private:
    void add_channel(std::span<const float> interleaved, uint32_t channel);

    uint32_t channels_;
    uint32_t factor_;            ///< Output samples per input sample.
    std::vector<float> taps_;    ///< Tap k of phase p at k · factor_ + p.
    std::vector<float> history_; ///< Per channel the last taps-per-phase − 1 inputs.
    std::vector<float> work_;    ///< History and the new samples of one channel.
    std::vector<double> peak_;
    std::vector<double> last_peak_;
};

} // namespace orv::audio::loudness
