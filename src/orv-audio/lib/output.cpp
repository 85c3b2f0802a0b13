#include "orv-audio/lib/output.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orv::audio {

namespace {

/// A sample that is not a finite number plays as silence: it would
/// otherwise reach the device, and the loudness meter through the played
/// frames, and spread to the frames interpolated next to it.
float audible(float sample)
{
    return std::isfinite(sample) ? sample : 0.0f;
}

/// Removes the front frame: it has been played (or skipped) and the read
/// head moves on by one source frame.
void consume_front(AudioState& state, size_t channels, double period)
{
    const AudioFrame frame = state.ring.pop_front();
    if (!state.playing) {
        state.snippet_left -= state.snippet_left > 0 ? 1 : 0;
    } else if (state.played.size() < channels * kMaxPlayedFrames) {
        // Within the capacity reserved at open: no allocation.
        for (size_t c = 0; c < channels; ++c)
            state.played.push_back(audible(frame[c]));
    }
    state.position += period;
    state.frac -= 1.0;
}

/// Consumes every whole frame the read head has passed. After an underrun
/// the head may be many frames past the front; those frames are owed and
/// are consumed before anything is interpolated, so the fraction between
/// the two frames read is always below 1.
void settle(AudioState& state, size_t channels, double period)
{
    while (state.frac >= 1.0 && !state.ring.empty())
        consume_front(state, channels, period);
}

/// The raised-cosine envelope of a scrub snippet at the read head.
float snippet_gain(const AudioState& state)
{
    const double elapsed = double(state.snippet_len - state.snippet_left) + state.frac;
    const double left = double(state.snippet_left) - state.frac;
    const double distance = std::isnan(left) ? elapsed : std::min(elapsed, left);
    const double w = std::clamp(distance / double(state.fade_len), 0.0, 1.0);
    return float(0.5 - 0.5 * std::cos(std::numbers::pi * w));
}

/// The source frame at the read head, interpolated between the front frame
/// and the next one; silence when the ring is empty.
AudioFrame read_head(const AudioState& state, size_t channels)
{
    AudioFrame x{};
    if (state.ring.empty())
        return x;
    const AudioFrame& a = state.ring.front();
    if (state.ring.size() == 1) {
        for (size_t c = 0; c < channels; ++c)
            x[c] = audible(a[c]);
        return x;
    }
    const AudioFrame& b = state.ring[1];
    const float t = float(state.frac);
    for (size_t c = 0; c < channels; ++c) {
        const float from = audible(a[c]);
        x[c] = from + (audible(b[c]) - from) * t;
    }
    return x;
}

void write_frame(std::span<float> out, float left, float right, float gain)
{
    if (out.size() == 1) {
        out[0] = (left + right) * 0.5f * gain;
        return;
    }
    out[0] = left * gain;
    out[1] = right * gain;
    std::fill(out.begin() + 2, out.end(), 0.0f);
}

} // namespace

OutputContext make_output_context(std::shared_ptr<SharedAudio> shared, uint32_t sample_rate,
                                  uint32_t device_rate, uint32_t device_channels)
{
    return OutputContext{
        .shared = std::move(shared),
        .device_channels = device_channels,
        .ratio = double(sample_rate) / double(std::max<uint32_t>(device_rate, 1)),
        .period = 1.0 / double(std::max<uint32_t>(sample_rate, 1)),
        .device_rate = device_rate,
    };
}

void output_callback(const OutputContext& context, std::span<float> buffer, SteadyClock::time_point now)
{
    const size_t width = std::max<uint32_t>(context.device_channels, 1);
    const size_t frames = buffer.size() / width;
    std::lock_guard lock(context.shared->mutex);
    AudioState& state = context.shared->state;
    state.buffer_seconds = double(frames) / double(std::max<uint32_t>(context.device_rate, 1));

    double step = context.ratio;
    if (state.playing) {
        if (state.ring.empty()) {
            std::ranges::fill(buffer, 0.0f);
            return;
        }
        state.clock_anchor = ClockAnchor{now, state.position + state.frac * context.period};
        step *= state.rate;
    } else if (state.snippet_left == 0 || state.ring.empty()) {
        std::ranges::fill(buffer, 0.0f);
        return;
    }

    const size_t channels = channels_in_use(state);
    settle(state, channels, context.period);
    const float output_gain = state.muted || state.local_silenced ? 0.0f : state.volume;
    const auto mix = state.mix;

    size_t f = 0;
    for (; f < frames; ++f) {
        float gain = 1.0f;
        if (!state.playing) {
            if (state.snippet_left == 0)
                break;
            gain = snippet_gain(state);
        }
        const AudioFrame x = read_head(state, channels);
        float left = 0.0f;
        float right = 0.0f;
        for (size_t c = 0; c < channels; ++c) {
            left += x[c] * mix[c].left;
            right += x[c] * mix[c].right;
            if (state.playing && std::abs(x[c]) > state.peaks[c])
                state.peaks[c] = std::abs(x[c]);
        }
        left = std::clamp(left * gain, -1.0f, 1.0f);
        right = std::clamp(right * gain, -1.0f, 1.0f);
        write_frame(buffer.subspan(f * width, width), left, right, output_gain);

        state.frac += step;
        settle(state, channels, context.period);
    }
    // The rest after a snippet's end, and any samples short of a whole frame.
    std::fill(buffer.begin() + ptrdiff_t(f * width), buffer.end(), 0.0f);
}

} // namespace orv::audio
