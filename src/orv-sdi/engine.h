#pragma once
/// SDI playout as the application drives it: one `SdiEngine` handle per
/// output device. Creating it starts the engine thread "orv-sdi-engine";
/// everything else is a one-way stream of `SdiCommand` values into that
/// thread and a status snapshot (`SdiStatus`) that the thread keeps up to
/// date and the user interface copies once per drawn frame. No call on
/// the handle waits for the engine and no command is answered: every
/// outcome, failures included, is read from the status.
///
/// Lifetime: the handle is cloneable (the application keeps one, the
/// session it attaches to a clone). When the last clone goes, the engine
/// sees its channel closed, stops the playout thread, closes the output
/// and ends, and dropping that last clone waits for it. The status
/// outlives the thread.
///
/// Locks: the status lock may be held while taking the `PlayoutControl`
/// lock or a lock of `PlayoutShared`, never the reverse; the playout thread
/// never takes the status lock, and the completion callback only touches
/// atomic counters.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "lum-base/channel.h"
#include "lum-base/result.h"
#include "orv-captions/track_loader.h"
#include "orv-media/v210.h"
#include "orv-media/video.h"
#include "orv-sdi/devices.h"
#include "orv-sdi/error.h"
#include "orv-sdi/thread.h"

namespace orv::sdi {

/// A file to play out, built by the session when it is attached.
struct PlayoutConfig {
    /// A copy of the player's stream description.
    media::VideoInfo stream;
    /// The media the player decodes.
    std::filesystem::path media_path;
    /// The session's caption track; none when it has none.
    std::shared_ptr<const captions::timeline::SharedTrack> captions;
    /// The channel count of the session's audio, 0 without audio.
    uint64_t audio_channels = 0;
};

/// The operator's SDI settings.
struct SdiOptions {
    /// 1: the fixed mode `mode_code`; any other value: automatic choice.
    int32_t mode_kind = 0;
    uint32_t mode_code = 0;
    uint8_t captions = 0;        ///< Carry captions as ancillary packets.
    uint8_t timecode = 0;        ///< Carry RP188 timecode.
    uint8_t burn_captions = 0;   ///< Burn the chosen captions into the picture.
    uint8_t burn_center_cut = 0; ///< The centre-cut guide (0 unless guide burn-in is on).
    uint8_t burn_safe_area = 0;  ///< The safe-area choice (0 unless guide burn-in is on).
    bool operator==(const SdiOptions&) const = default;
};

/// Which captions the burn-in draws.
struct CaptionSourceChoice {
    enum Kind : uint8_t { Cea608 = 0, Cea708 = 1, None = 2 };
    uint8_t kind = None;
    /// A 708 service's layout flag as the session worked it out (0 when unknown).
    uint8_t layout = 0;
    /// The 608 channel 0–3 (CC1–CC4) or the 708 service number.
    uint64_t index = 0;
};

/// Two choices differ when they would draw differently: "none" equals
/// "none" whatever the other fields say.
bool same_caption_source(const CaptionSourceChoice& a, const CaptionSourceChoice& b);

/// The commands, in the order of their tags.
namespace command {
/// The application plays at exactly normal speed from its play anchor.
struct Play {
    uint64_t anchor_frame = 0;
    uint64_t anchor_stamp = 0;
};
/// The application shows one frame (paused, stepping, or another speed).
struct Show {
    uint64_t frame = 0;
};
/// The application stopped at the end of the segment played for its anchor.
struct Hold {};
struct Start {
    std::unique_ptr<PlayoutConfig> config;
};
/// Forget the file; the output keeps what it shows.
struct Stop {};
struct SetOptions {
    SdiOptions options;
};
struct SetCaptionSource {
    CaptionSourceChoice choice;
};
} // namespace command

using SdiCommand = std::variant<command::Play, command::Show, command::Hold, command::Start, command::Stop,
                                command::SetOptions, command::SetCaptionSource>;

/// The engine's state as the user interface shows it. Copied whole.
struct SdiStatus {
    /// The frame at the output's stream time belongs to a played segment,
    /// or the segment of the current anchor has ended on it.
    bool on_air = false;
    /// The anchor stamp of that segment.
    uint64_t segment_id = 0;
    bool position_valid = false;
    /// The source frame at the output's stream time (with its fraction while playing).
    double position = 0;
    /// The output shows a still of `still_frame` (not the anchored segment).
    bool still_valid = false;
    uint64_t still_frame = 0;
    /// "Blackmagic " or "AJA " and the device name.
    std::string device_label;
    /// How the file maps onto the output mode; empty until a start.
    std::string mode_label;
    std::optional<SdiMode> mode;
    /// The last failure of the engine or the playout thread.
    std::optional<std::string> error;
    uint64_t late_frames = 0;
    uint64_t dropped_frames = 0;
    /// Output frames the playout thread skipped to catch up.
    uint64_t skipped_frames = 0;
    int32_t audio_channels = 0;
    /// The captions option is on, the session has a caption track and a file is started.
    bool captions_carried = false;
    bool timecode_on = false;
    /// `on_air` and the segment `segment_id` has ended.
    bool segment_ended = false;
};

/// The stamp of one play anchor: 0x9E3779B97F4A7C15 × (nanoseconds of
/// `instant` since the process's reference instant, 0 before it) XOR the
/// anchor frame, in wrapping 64-bit arithmetic.
uint64_t anchor_stamp(std::chrono::steady_clock::time_point instant, uint64_t anchor_frame);
/// The fixed reference instant of the process.
std::chrono::steady_clock::time_point stamp_reference();

/// The status and its lock, shared by every handle and the engine thread.
struct EngineShared {
    mutable std::mutex lock;
    SdiStatus status;
};

class SdiEngine {
public:
    /// Creates the engine for the connected device `device_id` and starts its thread.
    static lum::Result<SdiEngine, SdiError> spawn(uint64_t device_id, const SdiOptions& options);

    void start(PlayoutConfig config);
    void stop();
    void set_options(const SdiOptions& options);
    void set_caption_source(const CaptionSourceChoice& choice);
    /// Any command; the application sends `Play`, `Show` and `Hold` this way.
    /// A command to an engine that has ended is dropped.
    void send(SdiCommand command);
    /// A copy of the whole status, taken under its lock.
    SdiStatus status() const;
    uint64_t device_id() const { return device_id_; }

private:
    struct ThreadHolder;
    SdiEngine() = default;
    // Declared first so that it goes last: the channel closes before the
    // last holder joins the thread.
    std::shared_ptr<ThreadHolder> thread_;
    std::shared_ptr<lum::Sender<SdiCommand>> sender_;
    std::shared_ptr<EngineShared> shared_;
    uint64_t device_id_ = 0;
};

/// The source as the mode choice sees it.
struct SourceFormat {
    int32_t width = 0;
    int32_t height = 0;
    int32_t rate_num = 0;
    int32_t rate_den = 1;
    bool interlaced = false;
    /// num / den, a denominator below 2 taken as 1.
    double fps() const;
};

/// The mode chosen for a file, with how the file maps onto it.
struct ChosenMode {
    SdiMode mode;
    std::string label;
    bool rate_converted = false;
    bool scaled = false;
};

namespace engine {

/// The source description of a stream: interlaced exactly when the field
/// order is "top field first" or "bottom field first".
SourceFormat source_format(const media::VideoInfo& stream);

/// Whether `mode` runs at the source's rate (within 0.03 %).
bool rate_matches(const SdiMode& mode, double fps);

/// The output mode for a source among a device's modes: a fixed mode when
/// `mode_kind` is 1 and the device lists it, else the automatic choice.
std::optional<ChosenMode> choose_mode(const SourceFormat& source, std::span<const SdiMode> modes,
                                      int32_t mode_kind, uint32_t mode_code);

/// The automatic choice among candidates (v210 modes, PsF last).
std::optional<SdiMode> pick_auto_mode(const SourceFormat& source, std::span<const SdiMode> candidates);

/// The output's audio channels (2, 8 or 16) for a file of `file_channels`
/// on a device with `device_max` channels.
uint32_t output_channels(uint64_t file_channels, uint32_t device_max);

/// The output raster's pixel aspect and the source's, by the SDI rules.
media::v210::Placement picture_placement(const media::VideoInfo& stream, const SdiMode& mode);

/// The FrameRate code of a mode (255 when it has none of the eight rates).
uint8_t mode_rate_code(const SdiMode& mode);

/// The engine thread's body; returns when every handle has gone.
void run(lum::Receiver<SdiCommand> receiver, SdiDevice device, SdiOptions options,
         std::shared_ptr<EngineShared> shared);

} // namespace engine
} // namespace orv::sdi
