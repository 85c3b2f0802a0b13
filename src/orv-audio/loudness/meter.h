#pragma once
/// The loudness measurement shared by the live meter and the whole-file scan:
/// one owned libebur128 state with its channel map (ITU-R BS.1770, EBU R128)
/// beside our own true-peak meter, and the loudness range of a list of
/// short-term values (EBU Tech 3342).
///
/// Units: loudness in LUFS, ranges in LU, peaks as linear amplitudes (1.0 is
/// full scale). Silence reads as minus infinity. A `MeterState` is used by one
/// thread at a time.

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lum-base/result.h"
#include "orv-audio/loudness/true_peak.h"
#include "orv-media/audio/channels.h"

namespace orv::audio::loudness {

/// Which measurements a state keeps. Each costs memory or time, so a state
/// enables only those its owner reads.
struct Measurements {
    bool momentary = false;  ///< 400 ms window.
    bool short_term = false; ///< 3 s window.
    bool integrated = false; ///< Gated, over everything added.
    bool sample_peak = false;
    bool true_peak = false;
    /// Integrated loudness from a 0.1 LU histogram instead of every block:
    /// constant memory, values quantised to about 0.1 LU.
    bool histogram = false;
};

/// Momentary and short-term readings with per-channel peaks; reset on seeks.
inline constexpr Measurements kFastMeasurements{
    .momentary = true, .short_term = true, .sample_peak = true, .true_peak = true};
/// Integrated loudness and the highest true peak; survives seeks.
inline constexpr Measurements kGatedMeasurements{
    .momentary = true, .integrated = true, .sample_peak = true, .true_peak = true, .histogram = true};
/// Everything the whole-file scan reads. Its short-term loudness is built
/// from 100 ms windows (`window_loudness`), so the 3 s window is not kept.
inline constexpr Measurements kScanMeasurements{
    .momentary = true, .integrated = true, .sample_peak = true, .true_peak = true, .histogram = true};

/// One measurement for a fixed channel count, rate, channel map and set of
/// measurements: loudness and sample peaks from libebur128, true peaks from
/// `TruePeak`. Movable, not copyable.
class MeterState {
public:
    MeterState(MeterState&&) noexcept;
    MeterState& operator=(MeterState&&) noexcept;
    ~MeterState();

    uint32_t channels() const { return static_cast<uint32_t>(roles_.size()); }
    uint32_t sample_rate() const { return sample_rate_; }

    /// Adds interleaved frames, `channels()` samples each; a trailing partial
    /// frame is ignored; a sample that is not finite counts as 0. Fails with
    /// the library's error text.
    lum::Result<void, std::string> add_frames(std::span<const float> interleaved);

    /// Starts the measurement afresh with the same settings. libebur128 has
    /// no reset, so the state is made anew; false when that fails (no
    /// memory), and the old state is then kept.
    bool reset();

    double momentary() const;
    double short_term() const;
    double integrated() const;
    /// Loudness of the last `milliseconds` added, at most the longest window
    /// enabled (400 ms with momentary, 3 s with short-term).
    double window_loudness(uint32_t milliseconds) const;
    /// True peak of `channel` since the state began; never below its sample peak.
    double true_peak(uint32_t channel) const;
    /// True peak of `channel` over the frames of the last `add_frames`.
    double last_true_peak(uint32_t channel) const;

private:
    struct Library; ///< Owns the library's state.
    using Handle = std::unique_ptr<Library>;

    MeterState(Handle state, uint32_t sample_rate, int mode, bool true_peak, std::vector<int> roles);
    static Handle make(uint32_t channels, uint32_t sample_rate, int mode, std::span<const int> roles);

    Handle state_;
    /// Our own oversampling (the library's is several times slower), beside
    /// the library's sample peak.
    std::optional<TruePeak> true_peak_;
    uint32_t sample_rate_;
    int mode_;
    std::vector<int> roles_; ///< libebur128 channel code per channel.
    /// The frames of one `add_frames` with their non-finite samples made 0,
    /// kept so that only such rare calls copy and the buffer is reused.
    std::vector<float> finite_;

    friend std::optional<MeterState> new_meter(std::span<const media::audio::ChoiceChannel>, uint32_t,
                                               Measurements);
};

/// A state for the channels of a choice (only their roles are used) at
/// `sample_rate` Hz. Absent when the library refuses the rate or channel
/// count, and for an empty channel list. LFE is left out of the loudness; a
/// mono ("All tracks") channel counts like a centre channel, not as dual mono.
std::optional<MeterState> new_meter(std::span<const media::audio::ChoiceChannel> channels,
                                    uint32_t sample_rate, Measurements measurements);

/// Loudness range in LU of short-term values (EBU Tech 3342): absolute gate
/// at -70 LUFS, relative gate 20 LU below the energy mean, then the spread
/// between the 10th and the 95th percentile, linearly interpolated. Absent
/// when no value passes the absolute gate.
std::optional<double> loudness_range(std::span<const double> short_term_values);

/// `value` when finite, else absent: how every reading becomes optional.
inline std::optional<double> present_if_finite(double value)
{
    return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

/// The channel-weighted mean square behind a loudness (ITU-R BS.1770:
/// L = -0.691 + 10 · log10 E), 0 for silence; and back.
double loudness_to_energy(double lufs);
double energy_to_loudness(double energy);

/// 20 · log10 of a linear peak; minus infinity for 0 and below.
double peak_to_db(double linear);

} // namespace orv::audio::loudness
