#pragma once
// Media made at test time for the session tests, and the stand-ins around a
// session: an audio output whose buffers the test pulls itself, a picture
// whose pixels carry its frame number, and waits that let the decoder and
// the job threads catch up while the session's clock stays injected.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lum-platform/process.h"
#include "orv-app/session/session.h"
#include "orv-audio/lib/output_device.h"
#include "support/samples.h"

namespace orv::app::test {

/// An output device that never calls back on its own: the test pulls.
class PulledOutput final : public audio::OutputBackend {
public:
    lum::Result<audio::OutputConfig, std::string> default_config() override { return audio::OutputConfig{}; }
    std::string default_device_name() override { return device_name; }

    /// The name the device gives itself; empty: unnamed.
    std::string device_name;

    lum::Result<std::unique_ptr<audio::OutputStream>, std::string>
    open_stream(const audio::OutputConfig&, audio::DataCallback data, audio::ErrorCallback) override
    {
        data_ = std::move(data);
        return std::unique_ptr<audio::OutputStream>(std::make_unique<Stream>());
    }

    /// Plays `frames` device frames (stereo at 48 kHz) as the device would.
    void pull(size_t frames) const { pull_frames(frames); }

    /// The same, handing back what was played.
    std::vector<float> pull_frames(size_t frames) const
    {
        std::vector<float> buffer(frames * 2);
        if (data_)
            data_(buffer);
        return buffer;
    }

private:
    struct Stream final : audio::OutputStream {
        lum::Result<void, std::string> start() override { return {}; }
    };
    audio::DataCallback data_;
};

/// Runs ffmpeg with `args` (after "-y -loglevel error"); false with a test
/// failure when it fails.
bool run_ffmpeg(const std::vector<std::string>& args);

/// What a made clip holds.
struct ClipOptions {
    int frames = 50;
    std::string rate = "25";
    bool audio = false;
    /// The lavfi source of the sound, when there is sound.
    std::string audio_source = "sine=frequency=440:sample_rate=48000";
    /// Audio streams, each a copy of the sound.
    int audio_streams = 1;
    /// The stream's "timecode" tag, e.g. "01:00:00:00".
    std::optional<std::string> timecode;
    /// "tt" or "bb" to flag the pictures as interlaced.
    std::optional<std::string> field_order;
    /// The odd rows (the bottom field) carry blue `kBottomFieldBlue` instead
    /// of the counter's own, so that a field is told from the other.
    bool marked_fields = false;
    std::string name = "clip.mov";
};

/// A PNG-in-MOV clip of 32×24 pictures whose pixels spell their frame
/// number (`frame_number`), with a 440 Hz tone when asked. Empty path with a
/// test failure when ffmpeg fails.
std::filesystem::path make_counter_clip(const std::filesystem::path& dir, const ClipOptions& options);

/// Blue of the odd rows of a clip made with `marked_fields`.
inline constexpr uint8_t kBottomFieldBlue = 78;

/// The frame number a counter clip's picture carries (red + 256 × green of
/// its first pixel; blue is always 77). Nothing for another picture.
std::optional<uint64_t> frame_number(const media::DecodedFrame& picture);

/// Calls `present(now)` until `done` holds, letting real time pass for the
/// decoder (the session's clock stays at `now`). False after `timeout`.
bool present_until(Session& session, Instant now, const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

/// `present(now)` until the shown picture is `frame` of the current seek
/// generation.
bool settle_on(Session& session, Instant now, uint64_t frame);

/// Waits in real time until `done` holds; false after `timeout`.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));

/// Opens a plain media file with the pulled output.
lum::Result<Session, std::string> open_file(const std::filesystem::path& path, PulledOutput& output);

/// The number of threads of this process (Linux); nothing elsewhere.
std::optional<size_t> thread_count();

/// Odd parity in bit 7, as CEA-608 bytes carry it.
uint8_t odd_parity(uint8_t byte);

/// The CEA-608 byte pairs of a pop-on caption on CC1, one row at row 15
/// column 0: RCL, ENM, the preamble, the text, EOC, control codes doubled.
std::vector<std::array<uint8_t, 2>> pop_on_pairs(std::string_view text);

/// The index of the first pair of the end-of-caption command in `pairs`.
size_t end_of_caption_pair(std::span<const std::array<uint8_t, 2>> pairs);

/// The text of a 608 screen: its rows trimmed and joined by "\n".
std::string screen_text(const CaptionScreen& screen);

} // namespace orv::app::test
