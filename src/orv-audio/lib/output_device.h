#pragma once
/// The platform's audio output, as the player uses it: the default output
/// device's own configuration, and one stream of 32-bit float samples at
/// that rate and channel count with the default buffer size, whose data
/// callback fills an interleaved buffer. The stream stops when it is closed
/// (destroyed).
///
/// `sdl_output` is the real one. Tests put their own backend in its place
/// and pull buffers through the data callback themselves, because SDL's
/// dummy and disk drivers keep time only to a few per cent.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "lum-base/result.h"

namespace orv::audio {

struct OutputConfig {
    uint32_t sample_rate = 48000; ///< Device frames per second.
    uint32_t channels = 2;        ///< Samples per device frame.
    bool operator==(const OutputConfig&) const = default;
};

/// Fills one whole device buffer; called on the platform's audio thread.
using DataCallback = std::function<void(std::span<float>)>;
/// Receives the text of an error the running stream reports.
using ErrorCallback = std::function<void(const std::string&)>;

class OutputStream {
public:
    virtual ~OutputStream() = default;
    /// Starts calling the data callback.
    virtual lum::Result<void, std::string> start() = 0;
};

class OutputBackend {
public:
    virtual ~OutputBackend() = default;
    /// The default output device's rate and channel count; "no audio output
    /// device" when there is none, or the platform's text when it refuses.
    virtual lum::Result<OutputConfig, std::string> default_config() = 0;
    /// The default output device's name as the system gives it; empty when
    /// the platform does not name it.
    virtual std::string default_device_name() { return {}; }
    /// A stopped stream with `config`; the callbacks live as long as it.
    virtual lum::Result<std::unique_ptr<OutputStream>, std::string>
    open_stream(const OutputConfig& config, DataCallback data, ErrorCallback error) = 0;
};

/// The system's audio output through SDL.
std::unique_ptr<OutputBackend> sdl_output();

/// Frees what SDL keeps for the calling thread (its error text). A thread
/// of ours that opened sound and is about to end calls it; SDL frees it by
/// itself only for threads it started.
void release_thread_audio_state();

} // namespace orv::audio
