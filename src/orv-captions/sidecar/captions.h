#pragma once
/// A loaded caption file: its captions, as a frame-indexed caption track of
/// cc_data (SCC and MCC) or as time-based cues (every other kind), with the
/// facts the inspector shows about it. The sidecar loader builds one record
/// per file on its job thread and publishes it behind a shared reference;
/// nobody changes it afterwards, so any thread may read it without a lock.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lum-core/frame_rate.h"
#include "orv-captions/cue.h"
#include "orv-captions/sidecar/kinds.h"
#include "orv-captions/track.h"

namespace orv::captions::sidecar {

/// cc_data of an SCC or MCC file. Frame indices count from 00:00:00:00 of
/// the file's own timecodes.
struct CcDataContent {
    CaptionTrack track;
    bool drop_frame = false;
    lum::FrameRate frame_rate = lum::FrameRate::Fps29_97;
};

/// Cues of any other file, sorted by start; seconds from the file's time
/// zero (timecode 00:00:00:00 for EBU STL).
struct CueContent {
    std::vector<Cue> cues;
};

using SidecarContent = std::variant<CcDataContent, CueContent>;

/// `SidecarCaptions::drop_frame` values.
inline constexpr uint8_t kDropFrameNo = 0;
inline constexpr uint8_t kDropFrameYes = 1;
inline constexpr uint8_t kDropFrameUnknown = 2;

struct SidecarCaptions {
    /// Seconds: the first captioned frame's time, or the first cue's start.
    std::optional<double> start;
    /// Seconds: the end of the last captioned frame, or the latest cue end.
    std::optional<double> end;
    SidecarContent content;
    std::filesystem::path path;
    std::string label; ///< The kind's display label, or "Spruce STL".
    /// Facts about the load for the inspector ("12 cues", "DFC STL25.01").
    std::vector<std::string> notes;
    std::optional<std::string> language;
    FormatFamily family = FormatFamily::Broadcast;
    uint8_t drop_frame = kDropFrameUnknown;            ///< `kDropFrameNo`, `kDropFrameYes` or unknown.
    uint8_t frame_rate = lum::FrameRate::kUnknownCode; ///< Declared `FrameRate` code.
};

/// The record for cue content: start and end from the cues, the note
/// "{n} cues" followed by `notes`.
SidecarCaptions cue_captions(std::vector<Cue> cues, std::filesystem::path path, std::string label,
                             FormatFamily family, std::optional<std::string> language, uint8_t frame_rate,
                             uint8_t drop_frame, std::vector<std::string> notes);

} // namespace orv::captions::sidecar
