#pragma once
/// The record that the audio player's three parties share: the user-interface
/// thread (control methods), the decoder thread (fills the ring) and the
/// platform's audio thread (the output callback, which consumes it).
///
/// Everything in `AudioState` is guarded by the one mutex of `SharedAudio`.
/// The functions below change or read a state whose mutex the caller holds;
/// none of them locks or blocks, and only `make_state` allocates.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "lum-base/ring_queue.h"
#include "orv-media/audio/channels.h"

namespace orv::audio {

using media::ChannelRole;
using media::audio::AudioChoice;

/// The player monitors at most this many channels of a file.
inline constexpr size_t kMaxChannels = 16;

/// One decoded frame: sample i belongs to entry i of the player's channel
/// list; samples at and beyond the channel count are 0. Full scale is ±1.0.
using AudioFrame = std::array<float, kMaxChannels>;

/// The recorded frames wait for the live meter up to this many frames (two
/// seconds at 48 kHz); later frames are not recorded until they are taken.
inline constexpr size_t kMaxPlayedFrames = 96000;

using SteadyClock = std::chrono::steady_clock;

/// One channel's share of the stereo mix.
struct Gains {
    float left = 0.0f;
    float right = 0.0f;
    bool operator==(const Gains&) const = default;
};

/// When the output last filled a buffer while playing, and the media time
/// (seconds) of the read head at that moment.
struct ClockAnchor {
    SteadyClock::time_point at;
    double media_seconds = 0.0;
};

struct AudioState {
    /// Decoded frames not yet consumed; the front frame is the read head.
    lum::RingQueue<AudioFrame> ring;
    /// Frames consumed while playing, `channel_count` samples each,
    /// interleaved; its storage is reserved for `kMaxPlayedFrames` up front so
    /// that the output never allocates.
    std::vector<float> played;
    std::optional<ClockAnchor> clock_anchor;
    std::array<bool, kMaxChannels> channel_mute{};
    std::array<bool, kMaxChannels> channel_solo{};
    std::array<ChannelRole, kMaxChannels> channel_role{};
    /// Channels in use: 1 to 16.
    uint64_t channel_count = 1;
    std::array<Gains, kMaxChannels> mix{};
    /// Media time (seconds) of the ring's front frame.
    double position = 0.0;
    /// How far the read head has moved past the front frame, in source
    /// frames; below 1 except while the ring is empty.
    double frac = 0.0;
    /// Duration of the last device buffer, seconds.
    double buffer_seconds = 0.0;
    /// Raised by every seek; blocks decoded for an older one are dropped.
    uint64_t generation = 0;
    std::array<float, kMaxChannels> peaks{};
    /// Raised by every seek and handed out with the played samples.
    uint64_t seek_count = 0;
    /// Source frames of the scrub snippet still to be played, its length
    /// and the length of its fades.
    uint64_t snippet_left = 0;
    uint64_t snippet_len = 0;
    uint64_t fade_len = 1;
    /// Playback rate, 0.1 to 4.0.
    double rate = 1.0;
    /// Linear, 0 to 1.
    float volume = 1.0f;
    bool playing = false;
    /// The decoder thread reached the end of the audio or failed.
    bool finished = false;
    bool muted = false;
    /// SDI output carries the sound, so the local output is silent.
    bool local_silenced = false;
};

/// The state and the mutex that guards it, held by the player, the decoder
/// thread and the output callback.
struct SharedAudio {
    std::mutex mutex;
    AudioState state;
};

/// A paused state at position 0 for the player's channel list (cut to 16
/// entries by the caller), with roles assigned from `monitored` and the mix
/// computed.
AudioState make_state(const AudioChoice& channels, const AudioChoice& monitored);

/// The channels in use, 1 to 16, as a count for indexing the per-channel arrays.
inline size_t channels_in_use(const AudioState& state)
{
    return size_t(std::clamp<uint64_t>(state.channel_count, 1, kMaxChannels));
}

/// Sets each channel's role from the first equal entry of `monitored`, or
/// `NotMonitored` when it has none; the mix is not recomputed.
void assign_roles(AudioState& state, const AudioChoice& channels, const AudioChoice& monitored);

/// Whether channel i (below the channel count) is heard: with any channel
/// soloed, when it is soloed and not muted; otherwise when it is not muted
/// and monitored.
bool audible(const AudioState& state, size_t channel);

/// Recomputes `mix` from the channel count, mute, solo and roles: one
/// audible channel is heard at full level on its own side or in both ears;
/// several are folded down with centre and surrounds 3 dB lower and the LFE
/// left out unless solo is in use.
void update_mix(AudioState& state);

/// The audio clock at `now`: the read head's media time at the last buffer,
/// less one buffer of output latency, advanced with the wall clock at the
/// playback rate for at most one buffer; absent without an anchor.
std::optional<double> audio_clock(const AudioState& state, SteadyClock::time_point now);

/// The state half of a seek: empties the ring and the played samples,
/// moves the read head to `seconds`, raises the generation and the seek
/// count and ends any snippet. Returns the new generation.
uint64_t apply_seek(AudioState& state, double seconds);

/// Arms a scrub snippet of `duration` seconds at `sample_rate` with its
/// fade length; does nothing while playing.
void arm_snippet(AudioState& state, double duration, uint32_t sample_rate);

/// Playback rate limited to 0.1 to 4.0; the clock restarts at the next buffer.
void apply_rate(AudioState& state, double rate);

/// Starts or stops playback; the clock restarts and any snippet ends.
void apply_playing(AudioState& state, bool playing);

} // namespace orv::audio
