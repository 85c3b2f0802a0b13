#pragma once
/// What one embed command is asked to do, and the summary every run reports.
/// Run headers include this one (not embed.h, which includes them).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lum-base/format.h"
#include "lum-core/frame_rate.h"
#include "lum-core/timecode.h"

namespace lum::cli::embed {

/// The arguments of one embed command, filled by its caller.
struct EmbedArgs {
    /// The media file to embed into; local files only.
    std::filesystem::path input;
    /// An MCC caption file, or EBU STL subtitles (which select OP-47 in MXF).
    std::filesystem::path captions;
    /// The new media file (for HLS the output folder); "-" is standard output.
    std::filesystem::path output;
    /// NAME of the HLS closed-caption rendition; absent means "English".
    std::optional<std::string> hls_name;
    /// LANGUAGE of that rendition; absent means "en".
    std::optional<std::string> hls_language;
    /// Teletext magazine of the OP-47 page (the application passes 8).
    uint8_t teletext_magazine = 8;
    /// Page number within the magazine, two hex digits (0x01: page 801).
    uint8_t teletext_page = 0x01;
    /// Replace captions the media already carries instead of refusing.
    bool replace = false;
    /// A/53 SEI in the H.264/HEVC video of a MOV/MP4 file instead of the
    /// container's own caption carriage.
    bool sei = false;
    /// Read the written file back and compare it with the input before it is
    /// moved into place.
    bool verify = false;
    /// The media's start timecode given by the user; used by every run.
    std::optional<Timecode> start_timecode;
    /// The MCC file's frame rate when it should not be taken from the file.
    std::optional<FrameRate> source_rate;
};

/// Where a run's start timecode came from.
enum class TimecodeSource : uint8_t {
    Default,     ///< "default": 00:00:00:00
    GopHeader,   ///< "MPEG-2 GOP header"
    UserOption,  ///< "user option"
    Video,       ///< "video" (only when a file is read back)
    TmcdTrack,   ///< "tmcd track"
    MxfTimecode, ///< "MXF timecode component"
    AncTimecode, ///< "ST 12-2 ancillary timecode" (only when read back)
};

std::string_view to_string(TimecodeSource source);

/// Statistics of the caption cadence over one pass (all counts).
struct CaptionTimingStats {
    uint64_t first_field_pairs = 0;    ///< CEA-608 field-1 pairs carried.
    uint64_t second_field_pairs = 0;   ///< CEA-608 field-2 pairs carried.
    uint64_t cdps_read = 0;            ///< CDPs taken from the MCC file.
    uint64_t frames = 0;               ///< CDPs produced (video frames).
    uint64_t dtvcc_triplets = 0;       ///< DTVCC triplets carried.
    uint64_t before_start = 0;         ///< CDPs timed before the start (left out).
    uint64_t out_of_order = 0;         ///< CDPs timed before one read earlier.
    uint64_t max_delay = 0;            ///< Largest delay of a carried item, 1/120000 s.
    uint64_t late = 0;                 ///< Items delayed by more than a frame.
    uint64_t after_end = 0;            ///< Items after the last video frame (left out).
    uint64_t second_field_dropped = 0; ///< Always 0 in the embed command.

    friend bool operator==(const CaptionTimingStats&, const CaptionTimingStats&) = default;
};

/// What every run's report holds, for the caller's summary.
struct RunSummary {
    /// Video frames written with caption data.
    uint64_t frames_written = 0;
    /// Size of the output in bytes.
    uint64_t output_bytes = 0;
    /// The statistics of the writing pass (all zero for OP-47).
    CaptionTimingStats stats;
    /// The start timecode the run used, and where it came from.
    Timecode start_timecode;
    TimecodeSource start_source = TimecodeSource::Default;
    /// The output was read back and compared with the input.
    bool verified = false;
};

/// The start timecode of a run and where it came from.
struct StartTimecode {
    Timecode timecode;
    TimecodeSource source = TimecodeSource::Default;
};

/// The start timecode of a run: the --start-timecode option when given, else
/// `found` (the media's own, read from `found_source`), else 00:00:00:00,
/// drop frame at 29.97 and 59.94 fps when `drop_by_default`.
StartTimecode choose_start(const EmbedArgs& args, const std::optional<Timecode>& found,
                           TimecodeSource found_source, FrameRate rate, bool drop_by_default = true);

} // namespace lum::cli::embed

LUM_FORMAT_AS_STRING(lum::cli::embed::TimecodeSource);
