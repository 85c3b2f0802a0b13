#pragma once
/// The output callback: fills one device buffer from the player's ring.
///
/// Under the state mutex, held for the whole buffer, it stamps the audio
/// clock, reads the ring at the playback rate with linear interpolation
/// (which also converts the file's sample rate to the device's, so the pitch
/// follows the rate), mixes the channels to left and right, applies the scrub
/// snippet's fades, volume and mute, consumes the source frames it has
/// passed, gathers per-channel peaks and keeps the frames it played for the
/// live meter. It neither allocates nor makes a system call.

#include <cstdint>
#include <memory>
#include <span>

#include "orv-audio/lib/state.h"

namespace orv::audio {

/// What the callback needs besides the state: the device's layout and the
/// conversion from device frames to source frames.
struct OutputContext {
    std::shared_ptr<SharedAudio> shared;
    uint32_t device_channels = 2;
    /// Source frames per device frame at rate 1: file rate / device rate.
    double ratio = 1.0;
    /// Seconds per source frame.
    double period = 1.0 / 48000.0;
    /// Device frames per second.
    uint32_t device_rate = 48000;
};

OutputContext make_output_context(std::shared_ptr<SharedAudio> shared, uint32_t sample_rate,
                                  uint32_t device_rate, uint32_t device_channels);

/// Fills `buffer` (interleaved, `device_channels` samples a device frame)
/// as the device would hear it at `now`.
void output_callback(const OutputContext& context, std::span<float> buffer, SteadyClock::time_point now);

} // namespace orv::audio
