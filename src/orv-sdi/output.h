#pragma once
/// One open output of either SDI library (`SdiOutput`) and the counters
/// its completion reports feed (`CompletionCounters`).
///
/// Every library failure becomes an `SdiError` with the library's code in
/// its text. Which frames are pushed and when is the playout thread's
/// business; this layer only turns one prepared frame, one audio slice,
/// start, stream time, stop and close into library calls.
///
/// Ownership: an `SdiOutput` owns its library handle; dropping it closes
/// the handle and only then releases the counters, so the library never
/// reports into freed memory. Threads: an output is used by one thread at
/// a time (the engine thread while opening and prerolling, then the
/// playout thread); the library's completion reports arrive on other
/// threads and touch only the atomic counters.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "lum-base/result.h"
#include "orv-media/v210.h"
#include "orv-sdi/devices.h"
#include "orv-sdi/error.h"
#include "orv-sdi/frame.h"

struct AjaOutput;
struct orv_dl_output;

namespace orv::sdi {

/// What the library reported of the pictures handed to it. Shared between
/// the library's completion thread, the output and the engine.
struct CompletionCounters {
    std::atomic<uint64_t> completed{0};
    std::atomic<uint64_t> late{0};
    std::atomic<uint64_t> dropped{0};
    std::atomic<uint64_t> flushed{0};
    /// The frame after the last one completed or shown late.
    std::atomic<uint64_t> next_frame{0};
};

namespace playout {
/// The completion function given to both libraries; `user` is the
/// output's `CompletionCounters`, `token` the output frame index.
extern "C" void on_frame_completed(void* user, uint64_t token, uint32_t status);
} // namespace playout

class SdiOutput {
public:
    SdiOutput(SdiOutput&& other) noexcept;
    SdiOutput& operator=(SdiOutput&& other) noexcept;
    SdiOutput(const SdiOutput&) = delete;
    SdiOutput& operator=(const SdiOutput&) = delete;
    /// Closes the library handle, then releases the counters.
    ~SdiOutput();

    DeviceKind kind() const { return kind_; }
    const SdiMode& mode() const { return mode_; }
    uint32_t channels() const { return channels_; }
    /// The library's bytes per picture row (at least 0).
    int32_t row_bytes() const { return row_bytes_; }
    const std::shared_ptr<CompletionCounters>& counters() const { return counters_; }

    /// One picture with its ancillary packets and optional RP188 value.
    /// DeckLink schedules it at frame `index`; AJA stages it.
    lum::Result<void, SdiError> push_picture(const PreparedFrame& frame, uint64_t index, uint64_t token);
    /// Interleaved samples for the output's channels; `first_sample` is the
    /// slice's position in 48 kHz sample frames since stream time 0. The
    /// sample frames the library took.
    lum::Result<int64_t, SdiError> push_audio(std::span<const int32_t> samples, uint64_t first_sample);
    lum::Result<void, SdiError> start(uint64_t start_frame);
    /// The card's stream time in frames; none when the library cannot tell.
    std::optional<double> stream_time();
    /// Stops playback; pictures still queued are reported as flushed.
    void stop();
    /// DeckLink audio preroll; nothing on AJA. Results are not used.
    void begin_preroll();
    void end_preroll();

private:
    friend lum::Result<SdiOutput, SdiError> open_output(const SdiDevice&, const SdiMode&, bool, bool,
                                                        uint32_t);
    SdiOutput() = default;
    void close();
    SdiError failure(std::string text) const;

    DeviceKind kind_ = DeviceKind::DeckLink;
    SdiMode mode_;
    std::string device_name_;
    std::shared_ptr<CompletionCounters> counters_;
    /// The share that stands for the library, released after close.
    std::shared_ptr<CompletionCounters> library_share_;
    orv_dl_output* decklink_ = nullptr;
    AjaOutput* aja_ = nullptr;
    int32_t row_bytes_ = 0;
    uint32_t channels_ = 0;
};

/// Opens `device` in `mode` with ancillary data (`captions`) and RP188
/// (`timecode`) enabled as asked and `channels` audio channels (0, 2, 8 or
/// 16). An AJA open plays the library's warm-up and may take a second or two.
lum::Result<SdiOutput, SdiError> open_output(const SdiDevice& device, const SdiMode& mode, bool captions,
                                             bool timecode, uint32_t channels);

/// The AJA video format id of a mode code "a" + three hexadecimal digits.
std::optional<uint32_t> aja_format_of_code(uint32_t code);

} // namespace orv::sdi
