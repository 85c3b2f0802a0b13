#pragma once
/// The HLS run: a new folder of playlists and captioned segments.

#include <cstdint>

#include "lum-cli/args.h"
#include "lum-cli/error.h"
#include "lum-cli/output.h"

namespace lum::cli::embed {

struct HlsReport {
    /// Frames written is the sum over all renditions.
    RunSummary summary;
    uint64_t renditions = 0;
};

/// Runs the embed of the playlist `args.input` into the folder `args.output`.
Result<HlsReport> run_hls(const EmbedArgs& args, output::Progress& progress, output::Clock::time_point started);

} // namespace lum::cli::embed
