#pragma once
/// What the Export window hands to the export job: which captions are
/// exported, into which file and profile of the conversion program, with
/// which option values, and the time offset the program applies to every
/// caption. A request is a plain value that the job owns once started.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "lum-core/frame_rate.h"
#include "orv-captions/cue.h"
#include "orv-captions/loader.h"

namespace orv::captions::exporting {

/// The value of one profile option: any JSON value, passed to the
/// conversion program as it came from its option list.
using OptionValue = nlohmann::json;

/// The opened media's own 608/708 captions.
struct MediaCaptions {
    /// The media's caption source as the caption loader opens it.
    timeline::MediaSource source;
    /// The conversion program's name of the channel ("ch01", "programA").
    std::optional<std::string> channel;
};

/// A caption file loaded as a track; it is handed over unchanged.
struct CaptionFile {
    std::filesystem::path path;
    std::optional<std::string> channel;
};

/// The cues of one subtitle stream (DVB TTML), already in media time.
struct Cues {
    std::vector<Cue> cues;
    std::string language; ///< The stream's language text, written into the project.
};

using ExportSource = std::variant<MediaCaptions, CaptionFile, Cues>;

struct ExportRequest {
    ExportSource source;
    /// The output file, with the format's extension ensured.
    std::filesystem::path output_path;
    /// The conversion program's format key of the chosen profile.
    std::string profile;
    /// (option name, value), in ascending byte order of the names.
    std::vector<std::pair<std::string, OptionValue>> options;
    /// Frames added to every caption time (negative: subtracted).
    int64_t offset_frames = 0;
    /// Drop-frame counting of the media's start timecode (29.97, 59.94).
    bool drop_frame = false;
    lum::FrameRate rate = lum::FrameRate::Fps29_97;
};

/// The conversion program's name of a 608 channel (1 to 4): "ch01" … "ch04";
/// nothing for any other number.
std::optional<std::string> cc_channel_name(unsigned channel);
/// The conversion program's name of a 708 service: "programA" for service 1
/// up to "programE" for 5, "programF" for 6 and above; nothing for 0.
std::optional<std::string> service_channel_name(unsigned service);

} // namespace orv::captions::exporting
