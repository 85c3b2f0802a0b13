/*
 * Turns channel roles, mute and solo into stereo gains, and changes the shared playback state for
 * seeks, rate changes, scrub snippets and starting or stopping. Gains depend on the order of
 * calls: `assign_roles` sets the roles, `audible` decides who is heard, and only `update_mix`
 * writes the result to `mix`. Seek, rate and play changes each drop the clock anchor, so
 * `audio_clock` has no value until a new anchor is set.
 */
#include "orv-audio/lib/state.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "lum-base/checked.h"

namespace orv::audio {

namespace {

/// 1/√2 as a 32-bit float: a channel folded into both sides, or a surround
/// into its side, is 3 dB down.
constexpr float kHalfPower = 0.70710677f;

constexpr double kMinRate = 0.1;
constexpr double kMaxRate = 4.0;

/// A scrub snippet fades in and out over 2 ms.
constexpr double kSnippetFadeSeconds = 0.002;

/// The clock never runs on for less than this after a buffer, seconds.
constexpr double kMinClockSpan = 0.001;

/// The gains of a channel that is the only one heard.
Gains solo_gains(ChannelRole role)
{
    switch (role) {
    case ChannelRole::Left:
    case ChannelRole::LeftSurround: return {1.0f, 0.0f};
    case ChannelRole::Right:
    case ChannelRole::RightSurround: return {0.0f, 1.0f};
    // Centre, LFE, mono and a soloed unmonitored channel have no side of their own, so they play
    // in both ears at full level.
    default: return {1.0f, 1.0f};
    }
}

/// The gains of one of several channels heard together.
Gains fold_down_gains(ChannelRole role, bool any_solo)
{
    switch (role) {
    case ChannelRole::Left: return {1.0f, 0.0f};
    case ChannelRole::Right: return {0.0f, 1.0f};
    case ChannelRole::Centre: return {kHalfPower, kHalfPower};
    case ChannelRole::Lfe: return any_solo ? Gains{kHalfPower, kHalfPower} : Gains{};
    case ChannelRole::LeftSurround: return {kHalfPower, 0.0f};
    case ChannelRole::RightSurround: return {0.0f, kHalfPower};
    case ChannelRole::Mono: return {1.0f, 1.0f};
    // Heard only through solo, since `audible` rejects an unmonitored channel otherwise.
    case ChannelRole::NotMonitored: return {kHalfPower, kHalfPower};
    }
    return {kHalfPower, kHalfPower};
}

bool any_solo(const AudioState& state)
{
    const auto solo = std::span(state.channel_solo).first(channels_in_use(state));
    return std::ranges::any_of(solo, [](bool soloed) { return soloed; });
}

} // namespace

AudioState make_state(const AudioChoice& channels, const AudioChoice& monitored)
{
    AudioState state;
    // An empty list still yields one channel; it matches no entry, so it stays unmonitored and
    // silent unless soloed.
    state.channel_count = std::clamp<uint64_t>(channels.channels.size(), 1, kMaxChannels);
    state.played.reserve(state.channel_count * kMaxPlayedFrames);
    assign_roles(state, channels, monitored);
    update_mix(state);
    return state;
}

void assign_roles(AudioState& state, const AudioChoice& channels, const AudioChoice& monitored)
{
    state.channel_role.fill(ChannelRole::NotMonitored);
    const size_t count = std::min(channels.channels.size(), kMaxChannels);
    for (size_t i = 0; i < count; ++i) {
        const auto& channel = channels.channels[i];
        const auto match = std::ranges::find_if(
            monitored.channels, [&](const auto& entry) { return entry.same_channel(channel); });
        if (match != monitored.channels.end())
            state.channel_role[i] = match->role;
    }
}

bool audible(const AudioState& state, size_t channel)
{
    if (channel >= channels_in_use(state))
        return false;
    // Mute is tested before solo: a channel both muted and soloed is silent, yet its solo still
    // silences the unsoloed ones.
    if (state.channel_mute[channel])
        return false;
    if (any_solo(state))
        return state.channel_solo[channel];
    return state.channel_role[channel] != ChannelRole::NotMonitored;
}

void update_mix(AudioState& state)
{
    const size_t count = channels_in_use(state);
    // An LFE counts as heard even when its gains are zero: centre plus LFE makes two, so the
    // centre plays at 0.707 rather than 1.0.
    size_t heard = 0;
    for (size_t i = 0; i < count; ++i)
        heard += audible(state, i) ? 1 : 0;
    const bool soloing = any_solo(state);
    state.mix.fill(Gains{});
    for (size_t i = 0; i < count; ++i) {
        if (!audible(state, i))
            continue;
        const ChannelRole role = state.channel_role[i];
        state.mix[i] = heard == 1 ? solo_gains(role) : fold_down_gains(role, soloing);
    }
}

std::optional<double> audio_clock(const AudioState& state, SteadyClock::time_point now)
{
    if (!state.clock_anchor)
        return std::nullopt;
    const double elapsed = std::max(0.0, std::chrono::duration<double>(now - state.clock_anchor->at).count());
    const double latency = state.buffer_seconds;
    // With a 0.02 s buffer, rate 2 and an anchor at 10.0 s, the clock reads 9.96 at the anchor,
    // 9.98 after 0.01 s, and holds at 10.0 from 0.02 s on.
    const double span = std::min(elapsed, std::max(latency, kMinClockSpan));
    return state.clock_anchor->media_seconds + (span - latency) * state.rate;
}

uint64_t apply_seek(AudioState& state, double seconds)
{
    state.ring.clear();
    // The read head is `position` plus `frac`, so a leftover fraction would shift the new
    // position.
    state.frac = 0.0;
    state.position = seconds;
    state.clock_anchor.reset();
    state.finished = false;
    state.generation += 1;
    state.played.clear();
    state.seek_count += 1;
    state.snippet_left = 0;
    return state.generation;
}

void arm_snippet(AudioState& state, double duration, uint32_t sample_rate)
{
    if (state.playing)
        return;
    const double rate = sample_rate == 0 ? 1.0 : double(sample_rate);
    const uint64_t length = std::max<uint64_t>(lum::saturating_round<uint64_t>(duration * rate), 1);
    state.snippet_len = length;
    state.snippet_left = length;
    const uint64_t fade = lum::saturating_cast<uint64_t>(rate * kSnippetFadeSeconds);
    // At 48 kHz the fade is 96 frames; a snippet of 100 frames cuts it to 51, about half its
    // length.
    state.fade_len = fade == 0 ? 1 : std::min(fade, length / 2 + 1);
}

void apply_rate(AudioState& state, double rate)
{
    // std::clamp would pass a NaN through; a rate that is not a number plays at 1.
    state.rate = std::isnan(rate) ? 1.0 : std::clamp(rate, kMinRate, kMaxRate);
    // `audio_clock` applies the current rate to the whole span since the anchor, so an old anchor
    // would make the clock jump.
    state.clock_anchor.reset();
}

void apply_playing(AudioState& state, bool playing)
{
    state.playing = playing;
    state.clock_anchor.reset();
    // Stopping also ends a snippet, so one must be armed after the call that pauses.
    state.snippet_left = 0;
}

} // namespace orv::audio
