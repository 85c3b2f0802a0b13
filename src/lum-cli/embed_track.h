#pragma once
/// The MOV/MP4 caption-track run: a new copy of the media with an added
/// closed-caption track (handler 'clcp', 'c708' samples) holding one CDP per
/// video frame. The media is probed, its existing caption tracks refused
/// unless replacing, the captions read twice (sizes, then samples), the plan
/// of the container layer streamed to the output, made durable, optionally
/// read back and verified, and committed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lum-cli/args.h"
#include "lum-cli/error.h"
#include "lum-cli/input.h"
#include "lum-cli/output.h"
#include "lum-containers/mp4/embed/analysis.h"
#include "lum-containers/mp4/embed/verify.h"
#include "lum-core/frame_rate.h"
#include "lum-core/timecode.h"

namespace lum::cli::embed {

/// What `write_and_verify_track` produced.
struct TrackWriteReport {
    std::vector<uint32_t> replaced_track_ids;
    uint64_t frames_written = 0;
    uint64_t output_bytes = 0;
    uint32_t track_id = 0;
    /// The plan's layout figures.
    uint64_t old_moov_size = 0;
    uint64_t new_moov_size = 0;
    int64_t largest_media_shift = 0;
    uint64_t promoted_tables = 0;
    bool moov_resized_in_place = false;
    /// Absent without verification.
    std::optional<mp4::embed::VerifyReport> verification;
};

struct Mp4TrackReport {
    RunSummary summary;
    std::string input;
    std::string captions;
    std::string output;
    /// The caption tracks the media already had.
    std::vector<uint32_t> replaced_tracks;
    uint64_t video_frames = 0;
    mp4::embed::Mp4Probe video;
    TrackWriteReport writer;
    std::string timecode_source;
    uint64_t skipped_lines = 0;
    /// The first pass's statistics.
    CaptionTimingStats timing;
    uint64_t elapsed_ms = 0;
    Timecode start_timecode;
    /// The start on the MCC timeline.
    Timecode captions_start;
    Timecode end_timecode;
    FrameRate mcc_rate = FrameRate::Fps29_97;
};

/// Runs the embed into `media` (addressed by absolute position) and commits
/// the output.
Result<Mp4TrackReport> run_mp4_track(const EmbedArgs& args, input::MediaInput media,
                                     output::Progress& progress, output::Clock::time_point started);

} // namespace lum::cli::embed
