#pragma once
/// The records the application object keeps besides the session: the
/// status line, the key of the uploaded picture, a held J or L key, a
/// seek-bar drag, the audio timeline's view, the SDI options and device
/// list, the jog controller's state, and the Export and Embed windows.
///
/// Plain data, used on the user-interface thread only.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orv-app/session/caption_choice.h"
#include "orv-app/session/session.h"
#include "orv-app/ui/controller/reader.h"
#include "orv-captions/embed/job.h"
#include "orv-captions/export/formats.h"
#include "orv-captions/export/job.h"
#include "orv-sdi/devices.h"
#include "orv-sdi/engine.h"

namespace orv::app {

/// The transient status line: one message, the newest wins. The video view
/// shows it fully for 1.2 s, fades it out over the next 0.4 s and drops it
/// once 1.6 s have passed.
struct StatusMessage {
    std::string text;
    Instant set_at;
};

inline constexpr std::chrono::milliseconds kStatusOpaque{1200};
inline constexpr std::chrono::milliseconds kStatusLifetime{1600};

/// Which picture the video texture holds.
struct TextureKey {
    /// `display` of a texture that holds no picture: the next one is always
    /// uploaded.
    static constexpr uint8_t kNone = 255;

    uint64_t frame = 0;
    uint64_t generation = 0;
    /// A `DisplayPart` (0 top field, 1 bottom field, 2 whole), or `kNone`.
    uint8_t display = kNone;
    friend bool operator==(const TextureKey&, const TextureKey&) = default;
};

/// A J or L key held down. After `kHoldToPlay` of holding, playback runs at
/// speed ±1 until the key is released or Shift, Alt or Command is pressed.
struct HeldKey {
    Instant since;
    int8_t direction = 1; ///< −1 for J, +1 for L.
    bool started = false; ///< This hold has started playback.
};

inline constexpr std::chrono::milliseconds kHoldToPlay{300};

/// A seek-bar drag in progress: the frame last dragged to and whether the
/// session was playing when it began (playback resumes on release).
struct ScrubDrag {
    uint64_t frame = 0;
    bool was_playing = false;
    friend bool operator==(const ScrubDrag&, const ScrubDrag&) = default;
};

namespace timeline {

/// The audio timeline's view state. `scale_db` outlives the opened file
/// (it comes from and goes back to the preferences); everything else
/// starts afresh whenever a file opens.
struct TimelineView {
    bool zoomed = false;         ///< False: the whole file fits the lanes.
    double frames_per_point = 0; ///< The zoom while `zoomed`.
    double scroll = 0;           ///< Frame at the lanes' left edge.
    uint64_t last_playhead = 0;
    bool follow = false;   ///< Keep the playhead in view while playing.
    bool scale_db = false; ///< Lane amplitude in dB instead of linear.
    bool was_playing = false;
    bool scrubbing = false;

    /// The initial view with this view's scale.
    TimelineView reset() const
    {
        TimelineView fresh;
        fresh.scale_db = scale_db;
        return fresh;
    }
};

} // namespace timeline

// ---------------------------------------------------------------------------
// SDI output and the jog controller

/// The options the SDI output runs with (the engine's record): the mode
/// choice and the captions and timecode flags come from the preferences,
/// the burn-in fields are kept up to date by the per-frame update.
using SdiOptions = sdi::SdiOptions;

/// The running SDI playout engine. The `App` holds the first handle; the
/// attached session holds a clone. `device_id()` names the device it drives.
using SdiEngineHandle = sdi::SdiEngine;

/// An SDI output that can play out, as the menus list it: the device as
/// enumerated, and its output modes that carry 10-bit 4:2:2 (v210), in the
/// driver's order.
struct SdiPlayoutDevice {
    sdi::SdiDevice device;
    std::vector<sdi::SdiMode> modes;
};

/// The playout devices, with the instant the list was taken (it is taken
/// again when older than `kSdiDeviceCacheAge`).
struct SdiDeviceCache {
    std::vector<SdiPlayoutDevice> devices;
    std::optional<Instant> taken;
};

inline constexpr std::chrono::seconds kSdiDeviceCacheAge{2};

/// The controller reader's handle: none while the controller is off.
using ControllerState = controller::Reader;

/// What the controller reader reports.
namespace controller_status {
struct Off {};
struct NoDevice {};
struct Connected {
    uint8_t model = 0; ///< 0 ShuttlePRO, 1 ShuttlePRO V2, 2 ShuttleXpress.
};
struct Error {
    std::string text;
};
} // namespace controller_status

using ControllerStatus = std::variant<controller_status::Off, controller_status::NoDevice,
                                      controller_status::Connected, controller_status::Error>;

/// "Off", "No controller connected", the model name and " connected", or
/// the error text itself.
std::string controller_status_text(const ControllerStatus& status);

// ---------------------------------------------------------------------------
// The Export and Embed windows

/// The option values of the Export window's profile, with the profile key
/// and the channel they were built for. `stale` forces the next build (set
/// when the window opens and by "Reset to defaults").
struct ExportOptionValues {
    std::map<std::string, captions::exporting::OptionValue> values;
    std::string profile;
    std::optional<CaptionChoice> channel;
    bool stale = true;
};

/// The Export captions window, kept for the whole run: the track and
/// channel to export, the format row (extension and conversion key), the
/// timing chosen in the window, the profile's option values, the shared
/// cache of profile options, the running job and the window's error text.
struct ExportWindowState {
    bool open = false;
    uint64_t track = 0;                   ///< 0 the media's own captions, k the k-th caption file.
    std::optional<CaptionChoice> channel; ///< None when the track has no channel.
    std::string ext = "srt";              ///< Lower case, without the dot.
    std::string profile = "subRip";       ///< The conversion program's format key.
    /// (profile key, starts at 00:00:00:00) as last chosen or looked up.
    std::optional<std::pair<std::string, bool>> timing;
    ExportOptionValues values;
    /// Never emptied: each profile's options are asked for once per run.
    std::shared_ptr<captions::exporting::OptionsCache> options =
        std::make_shared<captions::exporting::OptionsCache>();
    std::optional<captions::exporting::ExportJob> job;
    std::optional<std::string> last_error;
    /// The conversion program, looked up once per opening of the window.
    bool converter_checked = false;
    std::optional<std::filesystem::path> converter;
};

/// What the Embed window read from the disk: taken when it opens and again
/// when the media or the output changes, never every frame.
struct EmbedDiskFacts {
    std::filesystem::path media;
    /// What the media allows, or its refusal text.
    std::variant<captions::embedding::EmbedChoices, std::string> check;
    bool converter_found = false;
    std::optional<std::filesystem::path> output;
    bool output_exists = false;
};

/// The Embed captions window, kept for the whole run: the caption-file
/// track to embed (counted from 1, 0 for none), the output path, the
/// running job, the last result and the error text.
struct EmbedWindowState {
    bool open = false;
    std::optional<std::filesystem::path> output; ///< A folder for HLS media.
    std::optional<captions::embedding::EmbedJob> job;
    std::optional<captions::embedding::EmbedReport> report;
    std::optional<std::string> last_error;
    uint64_t track = 0;
    std::optional<EmbedDiskFacts> facts; ///< Dropped when the window opens.
    /// The outputs being written; one registry for every job of the run.
    std::shared_ptr<captions::embedding::EmbedOutputs> outputs =
        std::make_shared<captions::embedding::EmbedOutputs>();
};

} // namespace orv::app
